// File: devices/change.h
//
// A settings change asked for by a Hardware & Legal command: the reason (kept untrimmed for the
// audit log) and the optional id of a second Console Admin's approval, checked by
// require_settings_approval over the application's states.
//
// Thread-safety: plain values; approve_change takes the vehicle::Store lock inside the check.
//
//   auto change = devices::approve_change(app, {reason, approval});
//   if (!change) return util::fail(change.error());
#pragma once

#include <optional>
#include <string>

#include "lib/app.h"
#include "operators/access.h"
#include "util/result.h"

namespace devices {

struct ChangeRequest {
  std::string reason;
  std::optional<std::string> approval;
};

[[nodiscard]] inline util::Result<operators::ApprovedChange> approve_change(const lib::App& app,
                                                                            const ChangeRequest& request) {
  return operators::require_settings_approval(app.states(), request.reason, request.approval);
}

}  // namespace devices
