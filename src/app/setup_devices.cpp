#include "app/setup_devices.h"

#include <array>
#include <cstdio>
#include <fmt/format.h>
#include <optional>
#include <utility>

#include "core/station_config.h"
#include "scale/config.h"
#include "scale/devices_document.h"
#include "scale/discovery.h"
#include "scale/profile_registry.h"
#include "scale/weigh_profiles.h"
#include "serial/reader.h"

namespace app {

namespace {

constexpr const char* kLocksKey = "scale-locks";

struct Rename {
  std::string_view from;
  std::string_view to;
};
constexpr std::array<Rename, 3> kRenames = {{
    {"Demo weighbridge", "Simulation - Weighbridge"},
    {"Demo weigh scale", "Simulation - Weigh Scale"},
    {"Demo printer", "Simulation - Printer"},
}};

std::optional<std::string> saved_locks(vehicle::Store& store) {
  auto locked = store.lock();
  auto query = locked->prepare("SELECT value FROM cache WHERE key = ?1", kLocksKey);
  if (!query) return std::nullopt;
  auto row = query->step();
  if (!row || !*row) return std::nullopt;
  return query->column_optional_text(0);
}

}  // namespace

void persist_scale_locks(const kernel::States& states, const std::string& text) {
  const auto store = states.try_get<vehicle::Store>();
  if (!store) return;
  auto locked = store->lock();
  auto statement = locked->prepare(
      "INSERT INTO cache (key, value, saved_at) VALUES (?1, ?2, datetime('now')) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, saved_at = excluded.saved_at",
      kLocksKey, text);
  if (statement) (void)statement->step();
}

void restore_weight_locks(const kernel::App& app, vehicle::Store& store) {
  const std::optional<std::string> saved = saved_locks(store);
  const kernel::States* states = &app.states();
  app.states().get<serial::Reader>().keep_locks_in(
      saved, [states](const std::string& text) { persist_scale_locks(*states, text); });
}

void migrate_old_scale_settings(const kernel::App& app) {
  core::StationConfig settings = core::StationConfig::load(app);
  if (!settings.devices.is_null() || (!settings.serial_port && !settings.baud_rate)) return;
  scale::config::DeviceConfig device =
      scale::config::migrated_device(settings.serial_port, settings.baud_rate.value_or(9600));
  if (settings.serial_port) {
    for (const auto& port : scale::discovery::list_ports(settings.extra_ports)) {
      if (port.path == *settings.serial_port || port.name == *settings.serial_port) {
        device.serial.fingerprint = port.fingerprint;
        break;
      }
    }
  }
  scale::config::DevicesConfig document;
  document.schema_version = 1;
  document.devices = {device};
  document.primary_scale = device.id;
  document.manual_ports = settings.extra_ports;
  settings.serial_port.reset();
  settings.baud_rate.reset();
  settings.extra_ports.clear();
  if (scale::config::save_devices(app, settings, document)) {
    app.states().get<vehicle::Store>().audit({.action = "device.migrated",
                                              .target = device.id,
                                              .reason = kMigratedReason,
                                              .new_value = device.protected_view()});
  }
  // Whether or not the save went through.
  serial::follow_configured_scales(app);
}

void rename_demo_hardware(const kernel::App& app) {
  core::StationConfig settings = core::StationConfig::load(app);
  auto document = scale::config::DevicesConfig::from_value(settings.devices);
  nlohmann::json renamed = nlohmann::json::array();
  for (auto& device : document.devices) {
    if (device.connection != scale::config::Connection::simulator) continue;
    for (const Rename& rename : kRenames) {
      if (device.name != rename.from) continue;
      device.name = std::string(rename.to);
      renamed.push_back({{"id", device.id}, {"from", rename.from}, {"to", rename.to}});
      break;
    }
  }
  if (renamed.empty()) return;
  if (scale::config::save_devices(app, settings, document)) {
    app.states().get<vehicle::Store>().audit(
        {.action = "device.renamed", .reason = kRenamedReason, .new_value = std::move(renamed)});
  }
}

void reload_imported_profiles(const kernel::App& app) {
  const auto bodies = app.states().get<vehicle::Store>().with_connection(scale::weigh_profiles::imported_bodies);
  for (const auto& refused : app.states().get<scale::driver::ProfileRegistry>().reload(bodies)) {
    fmt::print(stderr, "An imported protocol profile was left out: {}\n", refused);
  }
}

void start_enabled_devices(const kernel::App& app) {
  const core::StationConfig settings = core::StationConfig::load(app);
  const auto document = scale::config::DevicesConfig::from_value(settings.devices);
  for (const auto& device : document.devices) {
    if (device.enabled && device.device_type != scale::config::DeviceType::printer) serial::start_device(app, device);
  }
}

}  // namespace app
