/*
 * Carries saved scale state from one run of the console to the next. The weight locks are kept as
 * a whole list plus a journal of later entries: restore_weight_locks folds the two into one list
 * for the Reader and gives it persist_scale_locks for writing later changes. The other steps share
 * no data in memory; each loads the station settings or the imported profiles afresh, so a later
 * step works from what an earlier one saved. Settings are changed on a loaded copy and written by
 * save_devices, and an audit entry follows only when that save succeeded.
 */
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
#include "util/log.h"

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

// The kept list and the journal entries after it, in order.
struct SavedLocks {
  std::optional<std::string> list;
  std::vector<std::string> entries;
};

// Reads both parts under one hold of the store's lock, so that no save through persist_scale_locks
// can fall between them. The lock ends with the return, before the Reader gets its callback, which
// takes the same lock.
SavedLocks saved_locks(vehicle::Store& store) {
  SavedLocks saved;
  auto locked = store.lock();
  if (auto query = locked->prepare("SELECT value FROM cache WHERE key = ?1", kLocksKey)) {
    auto row = query->step();
    // No row, a failed read and a NULL value all leave the list unset.
    if (row && *row) saved.list = query->column_optional_text(0);
  }
  if (auto query = locked->prepare("SELECT entry FROM scale_lock_journal ORDER BY seq")) {
    for (auto row = query->step(); row && *row; row = query->step()) saved.entries.push_back(query->column_text(0));
  }
  return saved;
}

util::Status keep_locks(core::Connection& db, const serial::LocksSave& save) {
  UTIL_ASSIGN_OR_RETURN(auto tx, core::Transaction::begin(db, core::Transaction::Mode::immediate));
  if (save.list) {
    UTIL_RETURN_IF_ERROR(db.execute(
        "INSERT INTO cache (key, value, saved_at) VALUES (?1, ?2, datetime('now')) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value, saved_at = excluded.saved_at",
        kLocksKey, *save.list));
    // Entries left behind here would be replayed over the newer list at the next start, so they go
    // in the same transaction that stores it.
    UTIL_RETURN_IF_ERROR(db.execute("DELETE FROM scale_lock_journal"));
  } else {
    // The insert leaves seq to the table, and saved_locks reads the entries back in that order.
    for (const std::string& entry : save.entries)
      UTIL_RETURN_IF_ERROR(db.execute("INSERT INTO scale_lock_journal (entry) VALUES (?1)", entry));
  }
  return tx.commit();
}

}  // namespace

bool persist_scale_locks(const kernel::States& states, const serial::LocksSave& save) {
  const auto store = states.try_get<vehicle::Store>();
  if (!store) return false;
  auto locked = store->lock();
  return keep_locks(locked.connection(), save).has_value();
}

// With no list saved and two journal entries, the replay starts from nullopt and applies the two.
// Only when both parts are empty is nullopt handed to the Reader.
void restore_weight_locks(const kernel::App& app, vehicle::Store& store) {
  const SavedLocks saved = saved_locks(store);
  // Any saved list reads back as a list text, so the restore needs no second form.
  const std::optional<std::string> list =
      saved.list || !saved.entries.empty()
          ? std::optional<std::string>(serial::issued_locks_text(serial::issued_locks_replayed(saved.list, saved.entries)))
          : std::nullopt;
  // The callback outlives this call, so it holds a pointer to the app's states, which must live as
  // long as the Reader can save. The store is looked up at each save, not captured.
  const kernel::States* states = &app.states();
  app.states().get<serial::Reader>().keep_locks_in(
      list, [states](const serial::LocksSave& save) { return persist_scale_locks(*states, save); });
}

void migrate_old_scale_settings(const kernel::App& app) {
  core::StationConfig settings = core::StationConfig::load(app);
  // Settings that already hold a devices document are left alone, and either old field is enough
  // to start the move. With only a port saved, the device gets 9600 baud; with only a rate saved,
  // the port search below is skipped.
  if (!settings.devices.is_null() || (!settings.serial_port && !settings.baud_rate)) return;
  scale::config::DeviceConfig device =
      scale::config::migrated_device(settings.serial_port, settings.baud_rate.value_or(9600));
  if (settings.serial_port) {
    for (const auto& port : scale::discovery::list_ports(settings.extra_ports)) {
      // The old setting may match a port by path or by name, and the first match gives its
      // fingerprint. No match leaves the device as migrated_device made it.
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
  // The old fields are cleared after their values were taken over and before save_devices, so that
  // one save brings in the document and drops them.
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
  // Doubles as the change flag: while it is empty nothing is saved or recorded, as on a start
  // after the renames were saved.
  nlohmann::json renamed = nlohmann::json::array();
  for (auto& device : document.devices) {
    if (device.connection != scale::config::Connection::simulator) continue;
    for (const Rename& rename : kRenames) {
      // The whole name must match: "Demo printer" is renamed, "Demo printer 2" is not.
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
    util::log_line("An imported protocol profile was left out: {}", refused);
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
