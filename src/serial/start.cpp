// start_device and follow_configured_scales (serial/reader.h).
#include "core/station_config.h"
#include "kernel/app.h"
#include "scale/profile_registry.h"
#include "serial/reader.h"

namespace serial {

void start_device(const kernel::App& app, const scale::config::DeviceConfig& device) {
  Reader& reader = app.states().get<Reader>();
  const auto& profiles = app.states().get<scale::driver::ProfileRegistry>();
  // The hash goes in with the registry it describes; lock_weight later copies the running device's
  // hash into each lock.
  reader.start(device, scale::config::device_config_hash(device, profiles), profiles.current());
}

// Repeating this with unchanged settings keeps the latest readings and the platform story.
void follow_configured_scales(const kernel::App& app) {
  const core::StationConfig settings = core::StationConfig::load(app);
  const auto devices = scale::config::DevicesConfig::from_value(settings.devices);
  Reader& reader = app.states().get<Reader>();
  reader.set_followed(Role::weighbridge, devices.primary_scale);
  // With primary_scale A and no prep_scale both roles follow A; with neither set, prep follows
  // nothing.
  reader.set_followed(Role::prep, devices.prep_scale ? devices.prep_scale : devices.primary_scale);
}

}  // namespace serial
