// File: app/app_version.h
//
// The software-version check of console setup: the `console_settings` row `app-version` keeps the
// version of the program that last started on this database; a different (or first) version is
// recorded as "software.version_changed" with the old and new version texts, then kept.
//
// Thread safety: takes the lock of vehicle::Store itself.
//
//   app::check_app_version(*store);   // setup, when the database opened without a storage problem
#pragma once

#include <string_view>

#include "util/clock.h"
#include "vehicle/store.h"

namespace app {

// Compares the kept version with `running_version` and records a change; every failure inside is
// dropped. The one-argument form uses the product configuration's version.
void check_app_version(vehicle::Store& store);
void check_app_version(vehicle::Store& store, std::string_view running_version,
                       const util::Clock& clock = util::system_clock());

}  // namespace app
