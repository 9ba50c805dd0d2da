#include "devices/ticket_printer.h"

#include "printer/lookup.h"
#include "scale/devices_document.h"
#include "vehicle/store.h"

namespace devices {

using scale::config::DevicesConfig;

util::Status set_ticket_printer(const lib::App& app, const std::optional<std::string>& id,
                                const ChangeRequest& request) {
  auto change = approve_change(app, request);
  if (!change) return util::fail(change.error());

  std::optional<std::string> previous;
  UTIL_RETURN_IF_ERROR(scale::config::update_devices(app, [&](DevicesConfig& devices) -> util::Status {
    if (id) {
      auto found = printer::find_printer(devices, *id);
      if (!found) return util::fail(found.error());
    }
    previous = devices.ticket_printer;
    devices.ticket_printer = id;
    return util::ok();
  }));

  audit::NewAuditEntry entry{.action = "device.ticket_printer_changed",
                             .actor = change->actor(),
                             .approver_id = change->approver_id,
                             .target = id,
                             .reason = request.reason};
  if (previous) entry.old_value = nlohmann::json(*previous);
  app.states().get<vehicle::Store>().audit(entry);
  return util::ok();
}

util::Status set_auto_print(const lib::App& app, bool on, const ChangeRequest& request) {
  auto change = approve_change(app, request);
  if (!change) return util::fail(change.error());

  bool previous = false;
  UTIL_RETURN_IF_ERROR(scale::config::update_devices(app, [&](DevicesConfig& devices) -> util::Status {
    previous = devices.auto_print;
    devices.auto_print = on;
    return util::ok();
  }));

  app.states().get<vehicle::Store>().audit({.action = "device.auto_print_changed",
                                              .actor = change->actor(),
                                              .approver_id = change->approver_id,
                                              .reason = request.reason,
                                              .old_value = nlohmann::json(previous),
                                              .new_value = nlohmann::json(on)});
  return util::ok();
}

nlohmann::ordered_json ticket_printing(const core::AppHandle& app) {
  nlohmann::ordered_json answer;
  const auto chosen = printer::chosen_ticket_printer(app);
  answer["printer"] = chosen ? nlohmann::ordered_json(chosen->name) : nlohmann::ordered_json(nullptr);
  answer["auto"] = printer::saved_devices(app).auto_print;
  return answer;
}

}  // namespace devices
