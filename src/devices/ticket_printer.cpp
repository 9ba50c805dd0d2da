/*
 * Changes the two printing settings of the devices document through change_devices and answers
 * their present state. Each setter passes a partly filled audit entry and a callback; the callback
 * edits the document and adds the old value, which is known only once the document is loaded.
 */
#include "devices/ticket_printer.h"

#include "printer/lookup.h"
#include "scale/devices_document.h"
#include "vehicle/store.h"

namespace devices {

using scale::config::DevicesConfig;

util::Status set_ticket_printer(const kernel::App& app, const std::optional<std::string>& id,
                                const ChangeRequest& request) {
  return change_devices(app, request, {.action = "device.ticket_printer_changed", .target = id},
                        [&](DevicesConfig& devices, audit::NewAuditEntry& entry) -> util::Status {
                          // Refusing here, ahead of the assignment, leaves the role as it was.
                          // Clearing the choice needs no lookup.
                          if (id) UTIL_RETURN_IF_ERROR(printer::find_printer(devices, *id));
                          // Must be read before the assignment below. With no earlier choice
                          // old_value stays unset; the new choice is recorded as the entry's
                          // target.
                          if (devices.ticket_printer) entry.old_value = nlohmann::json(*devices.ticket_printer);
                          devices.ticket_printer = id;
                          return util::ok();
                        });
}

util::Status set_auto_print(const kernel::App& app, bool on, const ChangeRequest& request) {
  return change_devices(app, request, {.action = "device.auto_print_changed", .new_value = nlohmann::json(on)},
                        [&](DevicesConfig& devices, audit::NewAuditEntry& entry) -> util::Status {
                          entry.old_value = nlohmann::json(devices.auto_print);
                          devices.auto_print = on;
                          return util::ok();
                        });
}

nlohmann::ordered_json ticket_printing(const core::AppHandle& app) {
  nlohmann::ordered_json answer;
  const auto chosen = printer::chosen_ticket_printer(app);
  answer["printer"] = chosen ? nlohmann::ordered_json(chosen->name) : nlohmann::ordered_json(nullptr);
  answer["auto"] = printer::saved_devices(app).auto_print;
  return answer;
}

}  // namespace devices
