/*
 * Exposes the unit-wall setup, outbox and kept weights as dispatcher commands. A handler reads its
 * arguments first, then asks for the states it needs, and the first failure ends the call before
 * anything is stored. Weighing takes two commands: keep_prep_weights turns scale locks into a
 * weighed id, and a later save_unit_wall_action names that id in its payload. The saved action
 * then shows in unit_wall_actions, and can be dropped from there once its upload has failed.
 */
#include "unitwall/commands.h"

#include <string>
#include <utility>
#include <vector>

#include "kernel/app.h"
#include "operators/operators.h"
#include "serial/reader.h"
#include "station/upload_run.h"
#include "unitwall/outbox.h"
#include "unitwall/prep_weights.h"
#include "unitwall/setup.h"
#include "vehicle/store.h"

namespace unitwall {
namespace {

using kernel::Call;
using kernel::CommandResult;
using nlohmann::json;

CommandResult unit_wall_setup(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto store, call.state<vehicle::Store>("store"));
  UTIL_ASSIGN_OR_RETURN(auto setup, fetch_setup(call.states.get<kernel::App>(), *store));
  return setup.to_json();
}

CommandResult save_unit_wall_action(Call& call) {
  UTIL_ASSIGN_OR_RETURN(const auto kind, call.args.text("kind"));
  UTIL_ASSIGN_OR_RETURN(const auto lot, call.args.text("lot"));
  UTIL_ASSIGN_OR_RETURN(const auto payload, call.args.value("payload"));
  UTIL_ASSIGN_OR_RETURN(auto taken, (call.states_of<vehicle::Store, operators::Operators, PrepWeights>(
                                        "store", "operators", "prep")));
  auto& [store, people, prep] = taken;
  // No sign-in is needed: the action names whoever is signed in, or nobody.
  const auto session = people.current();
  const std::optional<std::string> operator_id =
      session ? std::optional<std::string>(session->operator_id) : std::nullopt;
  // Called without holding the store or the kept weights, since save_action locks both itself. A
  // refusal returns here, so the upload below is started only for a stored action.
  UTIL_ASSIGN_OR_RETURN(auto client_ref, save_action(store, prep, kind, lot, payload, operator_id));
  station::kick_upload(call.states);
  return json(std::move(client_ref));
}

// Reads the optional list of deduction locks. A missing argument means no deductions, while a
// value that is not an array, or a single unreadable element, refuses the whole call.
util::Result<std::vector<PrepLock>> deductions_arg(const kernel::Args& args) {
  UTIL_ASSIGN_OR_RETURN(const auto value, args.optional_value("deductions"));
  std::vector<PrepLock> deductions;
  if (!value) return deductions;
  if (!value->is_array())
    return util::fail(args.invalid("deductions", "invalid type: " + std::string(value->type_name()) +
                                                     ", expected a sequence"));
  for (const auto& element : *value) {
    auto lock = prep_lock_from_json(element);
    if (!lock) return util::fail(args.invalid("deductions", lock.error()));
    // The order of the list is kept because take_weights later pairs kept deductions with the
    // payload's scale deductions by position.
    deductions.push_back(std::move(*lock));
  }
  return deductions;
}

CommandResult keep_prep_weights(Call& call) {
  UTIL_ASSIGN_OR_RETURN(const auto gross, call.args.read<PrepLock>("gross", prep_lock_from_json));
  UTIL_ASSIGN_OR_RETURN(const auto tare, call.args.read<PrepLock>("tare", prep_lock_from_json));
  // An empty list is valid here: the weighing then has just a gross and a tare.
  UTIL_ASSIGN_OR_RETURN(const auto deductions, deductions_arg(call.args));
  UTIL_ASSIGN_OR_RETURN(auto taken, (call.states_of<serial::Reader, PrepWeights, vehicle::Store>(
                                        "reader", "prep", "store")));
  auto& [reader, prep, store] = taken;
  UTIL_ASSIGN_OR_RETURN(auto weighed_id, keep_weights(reader, prep, store, gross, tare, deductions));
  return json(std::move(weighed_id));
}

CommandResult unit_wall_actions(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto store, call.state<vehicle::Store>("store"));
  // list_ops needs the store lock, which with_connection holds for the call. The rows come back as
  // copies, so the JSON is built after the lock is released.
  const auto ops = store->with_connection([](core::Connection& db) { return list_ops(db, false); });
  return to_json(ops);
}

CommandResult drop_unit_wall_action(Call& call) {
  UTIL_ASSIGN_OR_RETURN(const auto client_ref, call.args.text("clientRef"));
  UTIL_ASSIGN_OR_RETURN(auto store, call.state<vehicle::Store>("store"));
  // No sign-in and no audit entry: only a row the server refused goes, and the answer is null
  // whether one did or not.
  store->with_connection([&](core::Connection& db) { drop_action(db, client_ref); });
  return nullptr;
}

}  // namespace

void register_commands(kernel::Dispatcher& dispatcher) {
  dispatcher.add({"unit_wall_setup", {}, kernel::Mode::Task, unit_wall_setup});
  // The names listed here must match, letter for letter, those the handler reads from its
  // arguments.
  dispatcher.add({"save_unit_wall_action", {"kind", "lot", "payload"}, kernel::Mode::Inline, save_unit_wall_action});
  dispatcher.add({"keep_prep_weights", {"gross", "tare", "deductions"}, kernel::Mode::Inline, keep_prep_weights});
  dispatcher.add({"unit_wall_actions", {}, kernel::Mode::Inline, unit_wall_actions});
  dispatcher.add({"drop_unit_wall_action", {"clientRef"}, kernel::Mode::Inline, drop_unit_wall_action});
}

}  // namespace unitwall
