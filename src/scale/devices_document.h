// File: scale/devices_document.h
//
// Loading and saving the devices document, the value of `devices` in `station.json`. Loading
// never fails: a device record that cannot be read, or that `validate_device` finds problems
// with, is set aside in `unreadable` exactly as found and written back unchanged with every save;
// every other device loads as usual. The document has no life between commands: each caller
// loads, changes its own copy and saves.
//
// Thread-safety: pure functions over values, except the saves, which write `station.json` under
// the station settings lock (core/station_config.h).
//
//   UTIL_RETURN_IF_ERROR(scale::config::update_devices(app, [&](scale::config::DevicesConfig& doc) {
//     doc.devices.push_back(device);
//     return util::ok();
//   }));
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "core/station_config.h"
#include "scale/config.h"
#include "util/result.h"

namespace scale::config {

// The document as a JSON value: every key (keys sorted), `unreadable` only when it holds entries.
nlohmann::json to_value(const DevicesConfig& document);

// Puts the document in place of `settings.devices` (the caller's settings change) and saves the
// station settings with their token. Fails only with the station settings' own sentence.
[[nodiscard]] util::Status save_devices(const core::AppHandle& app, core::StationConfig& settings,
                                        const DevicesConfig& document);

// Load, change and save as one step under the station settings lock, so two changes never
// overwrite each other. A failure of `change` is given back and nothing is saved.
// REQUIRES: `change` does not load or save the station settings itself.
[[nodiscard]] util::Status update_devices(const core::AppHandle& app,
                                          const std::function<util::Status(DevicesConfig&)>& change);

}  // namespace scale::config
