/*
 * Turns each screen command into calls on the shared application states and their result into
 * JSON. A handler reads its arguments first, then fetches the states it needs, and returns early
 * with the error of the step that failed. Handlers that work on a connection themselves lock the
 * store only after those checks, while sign-in, approval and sync receive the store itself. The
 * people commands share one helper for fetching states and listing, so a refresh answers in the
 * same form as a plain list. register_commands ties the handlers to their names, arguments and
 * modes.
 */
#include "operators/commands.h"

#include "json/read.h"
#include "lib/app.h"
#include "operators/access.h"
#include "operators/operators.h"
#include "operators/people.h"
#include "operators/settings.h"
#include "operators/sign_in.h"
#include "operators/sync.h"
#include "vehicle/store.h"

namespace operators {
namespace {

using lib::Call;
using lib::CommandResult;

// The `action` argument: the name of an ApprovalKind as a JSON string.
util::Result<ApprovalKind> read_action(const lib::Args& args) {
  // The position found in kApprovalKindNames is cast straight to the enum, so that table must keep
  // the order of the enumerators' values. Reordering only one of them would turn a request into a
  // different kind without any error.
  return args.read<ApprovalKind>("action", [](const nlohmann::json& value) -> util::Result<ApprovalKind> {
    std::size_t index = 0;
    auto read = json::read_value(value, [&index](json::Input in) {
      return json::read_enum(in, "enum ApprovalKind", kApprovalKindNames, index);
    });
    if (!read) return util::fail(read.error());
    return static_cast<ApprovalKind>(index);
  });
}

CommandResult operator_current(Call& call) {
  auto operators = call.state<Operators>("operators");
  if (!operators) return util::fail(operators.error());
  const auto session = (*operators)->current();
  // Nobody signed in is a successful null answer, not a failure.
  if (!session) return nullptr;
  return session->to_json();
}

CommandResult operator_activity(Call& call) {
  auto operators = call.state<Operators>("operators");
  if (!operators) return util::fail(operators.error());
  (*operators)->touch();
  return nullptr;
}

CommandResult operator_sign_out(Call& call) {
  auto store = call.state<vehicle::Store>("store");
  if (!store) return util::fail(store.error());
  auto operators = call.state<Operators>("operators");
  if (!operators) return util::fail(operators.error());
  // sign_out deletes the stored copy and may write an audit entry, so the store lock has to live
  // until it returns. Its answer is dropped: signing out with no session also gives null.
  auto locked = (*store)->lock();
  (void)(*operators)->sign_out(locked.connection(), kSignOutManual);
  return nullptr;
}

CommandResult operator_settings(Call& call) {
  auto store = call.state<vehicle::Store>("store");
  if (!store) return util::fail(store.error());
  auto operators = call.state<Operators>("operators");
  if (!operators) return util::fail(operators.error());
  auto locked = (*store)->lock();
  return settings_answer(locked.connection());
}

// The two states the people commands take.
struct People {
  // Shared ownership keeps both states alive for as long as a handler works with them, on the task
  // pool as well.
  std::shared_ptr<vehicle::Store> store;
  std::shared_ptr<Operators> operators;

  // As the screens list them. Takes the store lock.
  nlohmann::ordered_json listed() const {
    auto locked = store->lock();
    return operator_rows_json(list_operators(locked.connection(), operators->now_seconds()));
  }
};

util::Result<People> people_states(const Call& call) {
  auto store = call.state<vehicle::Store>("store");
  if (!store) return util::fail(store.error());
  auto operators = call.state<Operators>("operators");
  if (!operators) return util::fail(operators.error());
  return People{*std::move(store), *std::move(operators)};
}

CommandResult operator_list(Call& call) {
  auto people = people_states(call);
  if (!people) return util::fail(people.error());
  return people->listed();
}

// No store lock is held here during the sync, which may wait for the server. listed() takes the
// lock only once the sync has returned, so the answer includes whatever it stored.
CommandResult operator_refresh(Call& call) {
  auto people = people_states(call);
  if (!people) return util::fail(people.error());
  // A sync that fails is not reported: the list as stored is the answer.
  (void)sync_operators(call.states.get<lib::App>(), *people->store, *people->operators, call.events);
  return people->listed();
}

CommandResult operator_sign_in_command(Call& call) {
  auto pin = call.args.text("pin");
  if (!pin) return util::fail(pin.error());
  auto people = people_states(call);
  if (!people) return util::fail(people.error());
  return operator_sign_in(call.states.get<lib::App>(), *people->store, *people->operators, *pin);
}

CommandResult approval_request_command(Call& call) {
  // Arguments are read before any state is fetched, so a bad action is reported ahead of a missing
  // PIN, and both ahead of an unregistered state.
  auto action = read_action(call.args);
  if (!action) return util::fail(action.error());
  auto pin = call.args.text("pin");
  if (!pin) return util::fail(pin.error());
  auto store = call.state<vehicle::Store>("store");
  if (!store) return util::fail(store.error());
  auto operators = call.state<Operators>("operators");
  if (!operators) return util::fail(operators.error());
  auto id = approval_request(**store, **operators, *action, *pin);
  if (!id) return util::fail(id.error());
  return *id;
}

}  // namespace

nlohmann::ordered_json operator_rows_json(const std::vector<OperatorRow>& people) {
  // An explicit array keeps an empty list as []; a default-constructed JSON value would come out
  // as null.
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& person : people) {
    nlohmann::ordered_json row;
    row["id"] = person.id;
    row["name"] = person.name;
    row["role"] = role_text(person.role);
    row["active"] = person.active;
    row["needs_new_pin"] = person.must_change;
    // The test is for presence, not for zero: a stored 0 is sent as 0, and only a missing time
    // becomes null.
    row["locked_until"] = person.locked_until ? nlohmann::ordered_json(*person.locked_until) : nullptr;
    rows.push_back(std::move(row));
  }
  return rows;
}

nlohmann::ordered_json settings_answer(core::Connection& db) {
  nlohmann::ordered_json answer = Settings::load(db).to_value();
  // Set before the query so that the key is present even when preparing or stepping fails, no row
  // exists or the value is not text. ordered_json keeps insertion order, which places it after the
  // rules.
  answer["synced_at"] = nullptr;
  if (auto query = db.prepare("SELECT value FROM console_settings WHERE key = ?1", kSettingsSyncedAtKey)) {
    auto row = query->step();
    if (row && *row && query->column_type(0) == core::ValueType::text) answer["synced_at"] = query->column_text(0);
  }
  return answer;
}

// The two commands that may wait for the server use Task, so that they do not hold up the
// dispatcher. The names in braces are the arguments the handlers read.
void register_commands(lib::Dispatcher& dispatcher) {
  dispatcher.add({"operator_current", {}, lib::Mode::Inline, operator_current});
  dispatcher.add({"operator_sign_out", {}, lib::Mode::Inline, operator_sign_out});
  dispatcher.add({"operator_activity", {}, lib::Mode::Inline, operator_activity});
  dispatcher.add({"operator_settings", {}, lib::Mode::Inline, operator_settings});
  dispatcher.add({"approval_request", {"action", "pin"}, lib::Mode::Inline, lib::recorded_change(approval_request_command)});
  dispatcher.add({"operator_list", {}, lib::Mode::Inline, operator_list});
  dispatcher.add({"operator_refresh", {}, lib::Mode::Task, lib::recorded_change(operator_refresh)});
  dispatcher.add({"operator_sign_in", {"pin"}, lib::Mode::Task, operator_sign_in_command});
}

}  // namespace operators
