/*
 * Connects the dispatcher's named commands to the refinery functions. Each handler reads its
 * arguments, fetches the shared states it needs, calls one function that does the work and turns
 * the outcome into JSON; a failing step returns its error at once, so later steps don't run.
 * Handlers keep nothing between calls: what lasts lives in the store, the scale reader and the
 * operators state. Saving is the one command that also starts the upload run.
 */
#include "refinery/commands.h"

#include <string>
#include <utility>
#include <vector>

#include "kernel/app.h"
#include "operators/operators.h"
#include "refinery/actions.h"
#include "refinery/online.h"
#include "refinery/outbox.h"
#include "refinery/setup.h"
#include "serial/reader.h"
#include "station/upload_run.h"
#include "vehicle/store.h"

namespace refinery {
namespace {

using kernel::Call;
using kernel::CommandResult;
using nlohmann::json;

// The signed-in person's id, or the empty text when nobody is signed in: the server's calls name
// whoever works the screen and need no sign-in.
util::Result<std::string> person_or_nobody(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto people, call.state<operators::Operators>("operators"));
  const auto session = people->current();
  // The empty text stands for nobody here, while save_refinery_action passes an absent id instead,
  // which save_action refuses.
  return session ? session->operator_id : std::string();
}

// An absent argument gives an empty list, so an action without weights needs no "weighed" at all.
// One bad element fails the whole list, and the cause is reported under the argument's name.
util::Result<std::vector<Weighed>> weighed_arg(const kernel::Args& args) {
  UTIL_ASSIGN_OR_RETURN(const auto value, args.optional_value("weighed"));
  std::vector<Weighed> weighed;
  if (!value) return weighed;
  if (!value->is_array())
    return util::fail(
        args.invalid("weighed", "invalid type: " + std::string(value->type_name()) + ", expected a sequence"));
  for (const auto& element : *value) {
    auto weight = weighed_from_json(element);
    if (!weight) return util::fail(args.invalid("weighed", weight.error()));
    weighed.push_back(std::move(*weight));
  }
  return weighed;
}

CommandResult refinery_setup(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto store, call.state<vehicle::Store>("store"));
  UTIL_ASSIGN_OR_RETURN(const std::string operator_id, person_or_nobody(call));
  UTIL_ASSIGN_OR_RETURN(auto setup, fetch_setup(call.states.get<kernel::App>(), *store, operator_id));
  return setup.to_json();
}

CommandResult save_refinery_action(Call& call) {
  UTIL_ASSIGN_OR_RETURN(const auto kind, call.args.text("kind"));
  UTIL_ASSIGN_OR_RETURN(const auto lot, call.args.text("lot"));
  UTIL_ASSIGN_OR_RETURN(const auto run, call.args.optional_text("run"));
  UTIL_ASSIGN_OR_RETURN(const auto stage, call.args.optional_text("stage"));
  UTIL_ASSIGN_OR_RETURN(const auto payload, call.args.optional_value("payload"));
  UTIL_ASSIGN_OR_RETURN(const auto weighed, weighed_arg(call.args));
  UTIL_ASSIGN_OR_RETURN(auto taken, (call.states_of<vehicle::Store, serial::Reader, operators::Operators>(
                                        "store", "reader", "operators")));
  // The names are bound into `taken`, which must therefore outlive their use below.
  auto& [store, reader, people] = taken;
  const auto session = people.current();
  // Absent rather than empty when nobody is signed in: save_action tests only whether there is an
  // id, so an empty text would pass as a person.
  const std::optional<std::string> operator_id =
      session ? std::optional<std::string>(session->operator_id) : std::nullopt;
  // An absent payload goes in as null, which save_action turns into an empty record when there are
  // no weights to place.
  UTIL_ASSIGN_OR_RETURN(auto client_ref, save_action(store, reader, operator_id, kind, lot, run, stage,
                                                     payload.value_or(json(nullptr)), weighed));
  // Reached only after a successful save, so the new row is already in the store when the upload
  // run is kicked.
  station::kick_upload(call.states);
  return json(std::move(client_ref));
}

CommandResult refinery_actions(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto store, call.state<vehicle::Store>("store"));
  // Only the reading happens inside with_connection; the rows are turned into JSON after it
  // returns.
  const auto ops = store->with_connection([](core::Connection& db) { return list_ops(db, false); });
  return to_json(ops);
}

CommandResult drop_refinery_action(Call& call) {
  UTIL_ASSIGN_OR_RETURN(const auto client_ref, call.args.text("clientRef"));
  UTIL_ASSIGN_OR_RETURN(auto taken, (call.states_of<vehicle::Store, serial::Reader>("store", "reader")));
  // Both states are fetched before anything is dropped, so a missing reader can't leave an action
  // deleted with its locks still used up.
  auto& [store, reader] = taken;
  // No sign-in and no audit entry: only an action the server refused goes, with its locks.
  drop_action(store, reader, client_ref);
  return nullptr;
}

CommandResult refinery_incoming(Call& call) {
  UTIL_ASSIGN_OR_RETURN(const std::string operator_id, person_or_nobody(call));
  // No store is involved: the list comes straight from the call and is not kept here.
  UTIL_ASSIGN_OR_RETURN(auto list, incoming(call.states.get<kernel::App>(), operator_id));
  return list;
}

CommandResult refinery_incoming_step(Call& call) {
  // This `store` is a text argument passed on to incoming_step, not the vehicle::Store that other
  // handlers give the same name.
  UTIL_ASSIGN_OR_RETURN(const auto store, call.args.text("store"));
  UTIL_ASSIGN_OR_RETURN(const auto output, call.args.text("output"));
  UTIL_ASSIGN_OR_RETURN(const auto step, call.args.text("step"));
  // An absent reason is not refused here; it is handed on as absent, whatever the step.
  UTIL_ASSIGN_OR_RETURN(const auto reason, call.args.optional_text("reason"));
  UTIL_ASSIGN_OR_RETURN(const std::string operator_id, person_or_nobody(call));
  UTIL_RETURN_IF_ERROR(incoming_step(call.states.get<kernel::App>(), operator_id, store, output, step, reason));
  return nullptr;
}

CommandResult refinery_card_signing(Call& call) {
  UTIL_ASSIGN_OR_RETURN(const auto lot, call.args.text("lot"));
  UTIL_ASSIGN_OR_RETURN(const auto card, call.args.text("card"));
  UTIL_ASSIGN_OR_RETURN(const auto label, call.args.text("label"));
  UTIL_ASSIGN_OR_RETURN(const std::string operator_id, person_or_nobody(call));
  UTIL_ASSIGN_OR_RETURN(auto data, card_signing(call.states.get<kernel::App>(), operator_id, lot, card, label));
  return data;
}

}  // namespace

// The listed argument names must match those the handlers read, such as "clientRef". The four
// handlers that pass the App on to a server call run as tasks; the three that work on local state
// run inline.
void register_commands(kernel::Dispatcher& dispatcher) {
  dispatcher.add({"refinery_setup", {}, kernel::Mode::Task, refinery_setup});
  dispatcher.add({"save_refinery_action", {"kind", "lot", "run", "stage", "payload", "weighed"}, kernel::Mode::Inline,
                  save_refinery_action});
  dispatcher.add({"refinery_actions", {}, kernel::Mode::Inline, refinery_actions});
  dispatcher.add({"drop_refinery_action", {"clientRef"}, kernel::Mode::Inline, drop_refinery_action});
  dispatcher.add({"refinery_incoming", {}, kernel::Mode::Task, refinery_incoming});
  dispatcher.add({"refinery_incoming_step", {"store", "output", "step", "reason"}, kernel::Mode::Task,
                  refinery_incoming_step});
  dispatcher.add({"refinery_card_signing", {"lot", "card", "label"}, kernel::Mode::Task, refinery_card_signing});
}

}  // namespace refinery
