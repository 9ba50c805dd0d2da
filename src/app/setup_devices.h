// File: app/setup_devices.h
//
// The device half of console setup: the weight locks handed back to the Reader, the old scale
// settings turned into a device, demo hardware renamed, the screens pointed at their scales, the
// imported protocol profiles reloaded and every enabled device started. Each step runs on the
// start-up thread and never fails: what cannot be done is dropped (the profiles left out are
// written to the error stream).
//
// Thread-safety: start-up only, in the order of setup_console; REQUIRES the `serial::Reader` state
// (its absence stops the program) and, from `migrate_old_scale_settings` on, `vehicle::Store`.
#pragma once

#include <string>

#include "kernel/app.h"
#include "serial/reader.h"
#include "vehicle/store.h"

namespace app {

// The reason of the migration's audit entry, and of the demo renames'.
inline constexpr const char* kMigratedReason = "Moved from the console's original scale settings.";
inline constexpr const char* kRenamedReason = "Demo hardware is now called Simulation.";

// The Reader's save callback, under the store's lock once `vehicle::Store` is registered (before
// that, nothing, and false): a whole list becomes the cache row "scale-locks" and empties the table
// `scale_lock_journal`; entries are added to that table, in order. One transaction either way;
// false when it failed. REQUIRES: the caller does not hold the store's lock.
bool persist_scale_locks(const kernel::States& states, const serial::LocksSave& save);

// Reads the saved "scale-locks" row and the journal after it from `store` and hands the list they
// make to Reader::keep_locks_in with persist_scale_locks as the save callback.
void restore_weight_locks(const kernel::App& app, vehicle::Store& store);

// A first device from the old `serial_port` / `baud_rate` settings when the settings hold no
// devices document; recorded as `device.migrated`; then, saved or not, follow_configured_scales.
// Nothing at all when there is nothing to move.
void migrate_old_scale_settings(const kernel::App& app);

// Simulator devices still named "Demo weighbridge", "Demo weigh scale" or "Demo printer" get
// their new names; recorded as one `device.renamed`.
void rename_demo_hardware(const kernel::App& app);

// Rebuilds the shared profile registry from the imported profiles; each one left out is reported
// on the error stream as "An imported protocol profile was left out: {}".
void reload_imported_profiles(const kernel::App& app);

// start_device for every enabled device that is not a printer, in saved order.
void start_enabled_devices(const kernel::App& app);

}  // namespace app
