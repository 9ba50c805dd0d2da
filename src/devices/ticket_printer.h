// File: devices/ticket_printer.h
//
// The ticket printer role and automatic printing: which saved printer slips, tickets and labels
// print on, and whether slips print by themselves when a record is saved. Both live in the devices
// document (`ticket_printer`, `auto_print`); changing either is a settings change (a reason, and a
// second Console Admin's approval when the console rules ask for it) recorded in the audit log.
//
// Thread-safety: any thread; the changes are read-modify-writes under the station settings lock.
//
//   UTIL_RETURN_IF_ERROR(devices::set_ticket_printer(app, printer_id, {reason, approval}));
//   nlohmann::ordered_json now = devices::ticket_printing(app);   // {"printer":"Gate","auto":false}
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "devices/change.h"

namespace devices {

// Chooses the printer of `id` (it must be a saved printer, enabled or not) or, with none, clears
// the choice; appends `device.ticket_printer_changed`. Saves even when nothing changes.
[[nodiscard]] util::Status set_ticket_printer(const kernel::App& app, const std::optional<std::string>& id,
                                              const ChangeRequest& request);

// Switches automatic printing; appends `device.auto_print_changed` with the old and new values.
[[nodiscard]] util::Status set_auto_print(const kernel::App& app, bool on, const ChangeRequest& request);

// {"printer": the chosen ticket printer's name or null, "auto": the saved auto_print}. No sign-in.
nlohmann::ordered_json ticket_printing(const core::AppHandle& app);

}  // namespace devices
