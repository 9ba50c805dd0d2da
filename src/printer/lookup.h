// File: printer/lookup.h
//
// Finding a saved printer: the device of an id when it is a printer, and the ticket printer that
// printing uses now (the saved `ticket_printer` when it still names a printer).
//
// Thread-safety: pure over a devices document, or reads `station.json` anew (no lock needed).
//
//   auto printer = printer::find_printer(devices, id);     // "That hardware entry is not a printer."
//   if (auto chosen = printer::chosen_ticket_printer(app)) print_on(*chosen);
#pragma once

#include <optional>
#include <string_view>

#include "core/app_handle.h"
#include "scale/config.h"
#include "util/result.h"

namespace printer {

inline constexpr std::string_view kEntryNotFound = "That hardware entry was not found.";
inline constexpr std::string_view kNotAPrinter = "That hardware entry is not a printer.";

// The first device of `devices` with exactly `id`, when it is of type printer.
[[nodiscard]] util::Result<scale::config::DeviceConfig> find_printer(const scale::config::DevicesConfig& devices,
                                                                     std::string_view id);
// The same over the station settings as saved now.
[[nodiscard]] util::Result<scale::config::DeviceConfig> find_printer(const core::AppHandle& app, std::string_view id);

// The printer `ticket_printer` names, when find_printer finds it; none otherwise.
std::optional<scale::config::DeviceConfig> chosen_ticket_printer(const scale::config::DevicesConfig& devices);
std::optional<scale::config::DeviceConfig> chosen_ticket_printer(const core::AppHandle& app);

// The devices document of the station settings as saved now.
scale::config::DevicesConfig saved_devices(const core::AppHandle& app);

}  // namespace printer
