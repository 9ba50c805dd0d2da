// File: devices/change.h
//
// A settings change asked for by a Hardware & Legal command: the reason (kept untrimmed for the
// audit log) and the optional id of a second Console Admin's approval, checked by
// require_settings_approval over the application's states.
//
// Thread-safety: plain values; approve_change takes the vehicle::Store lock inside the check,
// change_devices also the station settings lock for its update (not both at once).
//
//   auto change = devices::approve_change(app, {reason, approval});
//   if (!change) return util::fail(change.error());
//   UTIL_RETURN_IF_ERROR(devices::change_devices(app, request, {.action = "device.auto_print_changed"},
//                                                [&](DevicesConfig& devices, audit::NewAuditEntry& entry) {...}));
#pragma once

#include <optional>
#include <string>

#include <functional>

#include "audit/entry.h"
#include "kernel/app.h"
#include "operators/access.h"
#include "scale/config.h"
#include "util/result.h"

namespace devices {

struct ChangeRequest {
  std::string reason;
  std::optional<std::string> approval;
};

[[nodiscard]] inline util::Result<operators::ApprovedChange> approve_change(const kernel::App& app,
                                                                            const ChangeRequest& request) {
  return operators::require_settings_approval(app.states(), request.reason, request.approval);
}

// One approved change of the saved devices document: approves `request`, runs `update` on the
// document as one step under the settings lock (it may fill `entry`'s target and values as it
// goes), then records `entry` with the actor, the approver and the reason of the change. A refused
// approval or a failing update is given back; nothing is saved or recorded then.
using DevicesUpdate = std::function<util::Status(scale::config::DevicesConfig&, audit::NewAuditEntry&)>;
[[nodiscard]] util::Status change_devices(const kernel::App& app, const ChangeRequest& request,
                                          audit::NewAuditEntry entry, const DevicesUpdate& update);

}  // namespace devices
