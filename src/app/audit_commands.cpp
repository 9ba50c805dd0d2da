/*
 * Lists audit log entries, verifies the chain they form, and lets an operator acknowledge a tamper
 * warning. Each handler goes through check_caller, which finds the store and the operators among
 * the call's states and yields the store together with the checked actor. The handler then locks
 * that store and works on the locked connection. Listing and verifying ask for the audit_log need,
 * acknowledging for the acknowledge need.
 */
#include "app/audit_commands.h"

#include "audit/list.h"
#include "audit/log.h"
#include "core/product_config.h"
#include "json/read.h"
#include "operators/access.h"
#include "util/text.h"
#include "vehicle/store.h"

namespace audit {
namespace {

using kernel::Call;
using kernel::CommandResult;

constexpr std::int64_t kDefaultLimit = 100;

// An optional integer argument (missing or null: none).
util::Result<std::optional<std::int64_t>> optional_i64(const kernel::Args& args, std::string_view key) {
  // Missing is a success with no value, while a present value of the wrong type is an error naming
  // the key, so a mistyped limit does not quietly become the default.
  UTIL_ASSIGN_OR_RETURN(auto value, args.optional_value(key));
  if (!value) return std::optional<std::int64_t>{};
  auto number = json::read_value<std::int64_t>(*value);
  if (!number) return util::fail(args.invalid(key, number.error()));
  return std::optional<std::int64_t>(*number);
}

// The states every audit command takes, and the caller's check.
struct Checked {
  std::shared_ptr<vehicle::Store> store;
  operators::Actor actor;
};

util::Result<Checked> check_caller(Call& call, operators::Need need) {
  auto store = call.state<vehicle::Store>("store");
  if (!store) return util::fail(store.error());
  UTIL_ASSIGN_OR_RETURN(auto ops, call.state<operators::Operators>("operators"));
  // The store is still needed here to check the actor, so it is moved into the result afterwards.
  auto actor = operators::require_operator(**store, *ops, need);
  if (!actor) return util::fail(actor.error());
  return Checked{*std::move(store), *std::move(actor)};
}

CommandResult audit_list(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto prefix, call.args.optional_text("prefix"));
  UTIL_ASSIGN_OR_RETURN(auto before, optional_i64(call.args, "before"));
  UTIL_ASSIGN_OR_RETURN(auto limit, optional_i64(call.args, "limit"));
  UTIL_ASSIGN_OR_RETURN(auto checked, check_caller(call, operators::Need::audit_log));

  // Declared after `checked`, so the lock is released before the shared pointer that keeps the
  // store alive.
  auto locked = checked.store->lock();
  // An absent limit becomes 100; a given one is passed on as it is.
  const auto entries = list(locked.connection(), prefix, before, limit.value_or(kDefaultLimit));
  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  for (const auto& entry : entries) answer.push_back(entry.serialize());
  return answer;
}

// The saved-data check comes before the caller check, so its error is the one reported when both
// would fail. A broken chain is part of the returned report, not a command error.
CommandResult audit_verify(Call& call) {
  // The in-memory fallback's log is empty and intact, which says nothing about the saved one.
  if (const auto store = call.states.try_get<vehicle::Store>()) UTIL_RETURN_IF_ERROR(store->require_saved_data());
  UTIL_ASSIGN_OR_RETURN(auto checked, check_caller(call, operators::Need::audit_log));
  auto locked = checked.store->lock();
  return verify_chain(locked.connection()).serialize();
}

CommandResult audit_ack_tamper(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto reason, call.args.text("reason"));
  UTIL_ASSIGN_OR_RETURN(auto checked, check_caller(call, operators::Need::acknowledge));
  // Tested after the caller, so a refused caller hears the refusal and not this sentence.
  if (util::is_blank(reason)) return util::fail("Say what was found; it goes into the audit log.");

  // One lock spans reading the warning and appending, so the entry's target is the warning just
  // found.
  auto locked = checked.store->lock();
  UTIL_ASSIGN_OR_RETURN(const auto warning, tamper_warning(locked.connection()));
  if (!warning) return util::fail("There is no tamper warning to acknowledge.");
  auto stored = append(locked.connection(),
                       {.action = std::string(kTamperAcknowledged),
                        .actor = checked.actor,
                        .target = warning->id,
                        .reason = reason},
                       core::product_config().product_details.version);
  if (!stored) return util::fail(stored.error());
  return nullptr;
}

}  // namespace

void register_commands(kernel::Dispatcher& dispatcher) {
  dispatcher.add({"audit_list", {"prefix", "before", "limit"}, kernel::Mode::Inline, audit_list});
  dispatcher.add({"audit_verify", {}, kernel::Mode::Inline, audit_verify});
  dispatcher.add({"audit_ack_tamper", {"reason"}, kernel::Mode::Inline, kernel::recorded_change(audit_ack_tamper)});
}

}  // namespace audit
