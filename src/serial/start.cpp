// start_device and follow_configured_scales (serial/reader.h).
#include "core/station_config.h"
#include "lib/app.h"
#include "scale/profile_registry.h"
#include "serial/reader.h"

namespace serial {

void start_device(const lib::App& app, const scale::config::DeviceConfig& device) {
  Reader& reader = app.states().get<Reader>();
  reader.start(device, scale::config::device_config_hash(device));
}

void follow_configured_scales(const lib::App& app) {
  const core::StationConfig settings = core::StationConfig::load(app);
  const auto devices = scale::config::DevicesConfig::from_value(settings.devices);
  Reader& reader = app.states().get<Reader>();
  reader.set_followed(Role::weighbridge, devices.primary_scale);
  reader.set_followed(Role::prep, devices.prep_scale ? devices.prep_scale : devices.primary_scale);
}

}  // namespace serial
