/*
 * Connects the console's canvas commands to the code that answers them. register_commands gives
 * the dispatcher each command's name, argument names, mode and handler. A handler takes its
 * arguments and the store from the Call, returns early when one of them can't be had, and hands
 * the result back as JSON.
 */
#include "canvas/commands.h"

#include <optional>
#include <string>

#include "canvas/bundle.h"
#include "canvas/failed.h"
#include "canvas/router.h"
#include "kernel/app.h"
#include "operators/operators.h"
#include "station/upload_run.h"
#include "vehicle/store.h"

namespace canvas {
namespace {

using kernel::Call;
using kernel::CommandResult;

// Gives no id both when there is no Operators state and when there is no current session; the
// caller can't tell the two apart.
std::optional<std::string> signed_in(const kernel::States& states) {
  const auto people = states.try_get<operators::Operators>();
  if (!people) return std::nullopt;
  const auto session = people->current();
  if (!session) return std::nullopt;
  return session->operator_id;
}

CommandResult canvas_request(Call& call) {
  UTIL_ASSIGN_OR_RETURN(const auto method, call.args.text("method"));
  UTIL_ASSIGN_OR_RETURN(const auto path, call.args.text("path"));
  UTIL_ASSIGN_OR_RETURN(const auto body, call.args.optional_value("body"));
  UTIL_ASSIGN_OR_RETURN(auto store, call.state<vehicle::Store>("store"));
  const kernel::States& states = call.states;
  // Both upload callbacks hold a reference to call.states, so the context must not be used once
  // those states are gone.
  const RequestContext context{
      .app = states.get<kernel::App>(),
      .store = *store,
      .operator_id = signed_in(states),
      .clock = util::system_clock(),
      .start_upload = [&states] { station::kick_upload(states); },
      .await_upload =
          [&states] {
            // Without an Uploader state this does nothing; the result of sync() is dropped, so a
            // failure doesn't show here.
            if (auto uploader = states.try_get<station::Uploader>()) (void)uploader->sync();
          },
  };
  return nlohmann::ordered_json(handle_request(context, method, path, body));
}

CommandResult canvas_bundle(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto store, call.state<vehicle::Store>("store"));
  return fetch_bundle(call.states.get<kernel::App>(), *store);
}

CommandResult canvas_lot_keys(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto store, call.state<vehicle::Store>("store"));
  // The lambda returns by value, and the JSON is built after with_connection has returned.
  return nlohmann::ordered_json(store->with_connection([](core::Connection& db) { return lot_keys(db); }));
}

CommandResult canvas_failed_changes(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto store, call.state<vehicle::Store>("store"));
  return nlohmann::ordered_json(store->with_connection([](core::Connection& db) { return failed_changes(db); }));
}

CommandResult drop_canvas_change(Call& call) {
  UTIL_ASSIGN_OR_RETURN(const auto id, call.args.i64("id"));
  UTIL_ASSIGN_OR_RETURN(auto store, call.state<vehicle::Store>("store"));
  store->with_connection([&](core::Connection& db) { drop_change(db, id); });
  return nullptr;
}

}  // namespace

void register_commands(kernel::Dispatcher& dispatcher) {
  // The names listed here must match those the handler reads from call.args.
  dispatcher.add({"canvas_request", {"method", "path", "body"}, kernel::Mode::Task, canvas_request});
  dispatcher.add({"canvas_bundle", {}, kernel::Mode::Task, canvas_bundle});
  dispatcher.add({"canvas_lot_keys", {}, kernel::Mode::Inline, canvas_lot_keys});
  dispatcher.add({"canvas_failed_changes", {}, kernel::Mode::Inline, canvas_failed_changes});
  dispatcher.add({"drop_canvas_change", {"id"}, kernel::Mode::Inline, drop_canvas_change});
}

}  // namespace canvas
