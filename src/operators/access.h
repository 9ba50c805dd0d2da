// File: operators/access.h
//
// Who may act. Every command that records something for a person, administers hardware or changes
// a setting asks first:
//
//   require_operator          someone is signed in, and for needs 1 to 4 a Console Admin; answers
//                             the Actor the command writes into its records and audit entry.
//   require_settings_approval a Console Admin, a reason for the audit log and, when the console
//                             rules list `settings_change`, a single-use approval that another
//                             Console Admin granted less than 120 seconds ago (approval_request).
//
// Two answers steer the screens and are exact: "Sign in first." (ask for a PIN, sign in, call
// again) and "This needs a Console Admin's approval. Ask them to enter their PIN." (ask a second
// Console Admin for their PIN, call approval_request, call again with the approval id). In the
// hardware-test build every check passes as "hardware-test" (console_admin) and no approval is
// asked for; a settings change still needs a reason.
//
// Thread safety: each call takes the lock of vehicle::Store itself (require_settings_approval twice:
// the signed-in person may change in between, which the approval check notices).
//
//   auto actor = operators::require_operator(store, ops, operators::Need::any_person);
//   if (!actor) return util::fail(actor.error());
//   auto change = operators::require_settings_approval(store, ops, reason, approval);
//   if (!change) return util::fail(change.error());
//   audit_entry.actor = change->actor(); audit_entry.approver_id = change->approver_id;
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/states.h"
#include "operators/operators.h"
#include "operators/settings.h"
#include "util/result.h"
#include "vehicle/store.h"

namespace operators {

// Who a check admits. Needs 1 to 4 behave alike (a Console Admin); they name the duty that asks.
enum class Need : std::uint8_t {
  any_person = 0,   // choosing a scale, connecting devices, raw monitor export, printing, locking a weight
  data_export = 1,  // the console data export
  settings = 2,     // settings changes, profile import, device export, Find Settings, simulators, printer test
  acknowledge = 3,  // acknowledging a device seal or a tamper warning
  audit_log = 4,    // listing and verifying the audit log
};

inline constexpr std::string_view kNoOneCanSignIn =
    "No one can sign in on this console yet. Your org admin adds people under Settings \u2192 Consoles \u2192 "
    "People and PINs in Dravenley.";
inline constexpr std::string_view kSignInFirst = "Sign in first.";
inline constexpr std::string_view kOnlyConsoleAdmin = "Only a Console Admin can do this. Ask them to sign in.";
inline constexpr std::string_view kSayWhy = "Say why this setting is changing; the reason goes into the audit log.";
inline constexpr std::string_view kNeedsApproval =
    "This needs a Console Admin's approval. Ask them to enter their PIN.";
inline constexpr std::string_view kApproveSomeoneElse = "Someone other than the signed-in person must approve this.";
inline constexpr std::string_view kOnlyAdminApproves = "Only a Console Admin can approve this.";

// What a settings change writes into its audit entry beside its own action, target, values and
// the reason it passed.
struct ApprovedChange {
  std::string actor_id;
  std::string actor_role;
  std::optional<std::string> approver_id;

  Actor actor() const { return {actor_id, actor_role}; }
  bool operator==(const ApprovedChange&) const = default;
};

// Operators::require under the store lock.
[[nodiscard]] util::Result<Actor> require_operator(vehicle::Store& store, Operators& operators, Need need);
// The same with the registered states (their absence stops the program).
[[nodiscard]] util::Result<Actor> require_operator(const kernel::States& states, Need need);

// A Console Admin (need 2), a reason that is not blank ("Say why ..."), and, when the console rules
// list settings_change, the approval `approval_id` ("This needs a Console Admin's approval. ..."
// without one; "The approval has expired. Ask for it again." or "That approval was given for
// something else." for one that cannot be used; it is used up either way).
[[nodiscard]] util::Result<ApprovedChange> require_settings_approval(vehicle::Store& store, Operators& operators,
                                                                     std::string_view reason,
                                                                     const std::optional<std::string>& approval_id);
[[nodiscard]] util::Result<ApprovedChange> require_settings_approval(const kernel::States& states,
                                                                     std::string_view reason,
                                                                     const std::optional<std::string>& approval_id);

// A second Console Admin grants an approval of `action` by their PIN (find_by_pin: wrong PINs are
// counted here too). Fails with find_by_pin's sentence, "Someone other than the signed-in person
// must approve this." or "Only a Console Admin can approve this.". Records "approval.granted" and
// answers the new approval id.
[[nodiscard]] util::Result<std::string> approval_request(vehicle::Store& store, Operators& operators,
                                                         ApprovalKind action, std::string_view pin);

}  // namespace operators
