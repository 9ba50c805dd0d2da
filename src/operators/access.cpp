/*
 * Decides whether the current person may act and, for settings changes, whether a second person
 * has agreed. Requests pass through Operators::require, which answers the Actor to record or the
 * sentence to show. approval_request turns another admin's PIN into an approval id, and a later
 * require_settings_approval call spends that id. People and rules are read from the database under
 * the store lock, while sessions and approvals are handled by Operators.
 */
#include "operators/access.h"

#include "operators/people.h"
#include "operators/pin_check.h"
#include "util/text.h"

namespace operators {

util::Result<Actor> Operators::require(core::Connection& db, Need need) {
  // A built-in operator passes for every need, before the database is asked or a session is looked
  // for.
  if (built_in_) return Actor{built_in_->operator_id, std::string(role_text(built_in_->role))};
  if (!any_active_operator(db)) return util::fail(std::string(kNoOneCanSignIn));
  const auto person = current();
  if (!person) return util::fail(std::string(kSignInFirst));
  // Every need except any_person takes this path, so a signed-in person with another role is
  // refused for audit_log just as for settings.
  if (need != Need::any_person && person->role != OperatorRole::console_admin)
    return util::fail(std::string(kOnlyConsoleAdmin));
  // Reached only when the check passes; a refused request does not count as a touch.
  touch();
  return Actor{person->operator_id, std::string(role_text(person->role))};
}

util::Result<Actor> require_operator(vehicle::Store& store, Operators& operators, Need need) {
  auto locked = store.lock();
  return operators.require(locked.connection(), need);
}

util::Result<Actor> require_operator(const lib::States& states, Need need) {
  return require_operator(states.get<vehicle::Store>(), states.get<Operators>(), need);
}

util::Result<ApprovedChange> require_settings_approval(vehicle::Store& store, Operators& operators,
                                                       std::string_view reason,
                                                       const std::optional<std::string>& approval_id) {
  auto actor = require_operator(store, operators, Need::settings);
  if (!actor) return util::fail(actor.error());
  // Checked before the approval is looked at, so a forgotten reason does not use up a single-use
  // approval.
  if (util::is_blank(reason)) return util::fail(std::string(kSayWhy));
  ApprovedChange change{actor->id, actor->role, std::nullopt};

  auto locked = store.lock();
  if (operators.built_in()) return change;
  // The rules are loaded on each call, so a changed rule applies to the next request. When no
  // approval is needed, a given `approval_id` is left unused and `approver_id` stays empty.
  if (!Settings::load(locked.connection()).needs_approval(ApprovalKind::settings_change)) return change;
  if (!approval_id) return util::fail(std::string(kNeedsApproval));
  auto approver = operators.use_approval(*approval_id, ApprovalKind::settings_change);
  if (!approver) return util::fail(approver.error());
  change.approver_id = *std::move(approver);
  return change;
}

util::Result<ApprovedChange> require_settings_approval(const lib::States& states, std::string_view reason,
                                                       const std::optional<std::string>& approval_id) {
  return require_settings_approval(states.get<vehicle::Store>(), states.get<Operators>(), reason, approval_id);
}

util::Result<std::string> approval_request(vehicle::Store& store, Operators& operators, ApprovalKind action,
                                           std::string_view pin) {
  const auto current = operators.current();
  const std::optional<std::string> requested_by =
      current ? std::optional(current->operator_id) : std::nullopt;

  auto approver = find_by_pin(operators, store, pin);  // takes the store lock itself
  if (!approver) return util::fail(approver.error());
  // Comes before the role check, so a signed-in admin who enters their own PIN is told that
  // someone else must approve. With nobody signed in there is no requester to compare, and the
  // audit entry's target is empty.
  if (requested_by && approver->id == *requested_by) return util::fail(std::string(kApproveSomeoneElse));
  if (approver->role != OperatorRole::console_admin) return util::fail(std::string(kOnlyAdminApproves));

  // The grant time is a monotonic reading, so setting the wall clock does not change an approval's
  // age.
  std::string id = operators.grant_approval({.approver_id = approver->id,
                                             .requested_by = requested_by,
                                             .granted_at = operators.clock().monotonic(),
                                             .action = action});
  // Locked only now, because find_by_pin above takes the same lock and must not be called while it
  // is held here.
  auto locked = store.lock();
  operators.audit(locked.connection(), {.action = "approval.granted",
                                        .approver_id = approver->id,
                                        .target = requested_by.value_or(""),
                                        .new_value = nlohmann::json(std::string(as_str(action)))});
  return id;
}

}  // namespace operators
