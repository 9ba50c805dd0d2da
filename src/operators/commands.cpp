#include "operators/commands.h"

#include "json/read.h"
#include "operators/access.h"
#include "operators/operators.h"
#include "operators/settings.h"
#include "vehicle/store.h"

namespace operators {
namespace {

using kernel::Call;
using kernel::CommandResult;

// The `action` argument: the name of an ApprovalKind as a JSON string.
util::Result<ApprovalKind> read_action(const kernel::Args& args) {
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
  UTIL_ASSIGN_OR_RETURN(auto operators, call.state<Operators>("operators"));
  const auto session = (operators)->current();
  if (!session) return nullptr;
  return session->to_json();
}

CommandResult operator_activity(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto operators, call.state<Operators>("operators"));
  (operators)->touch();
  return nullptr;
}

CommandResult operator_sign_out(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto store, call.state<vehicle::Store>("store"));
  UTIL_ASSIGN_OR_RETURN(auto operators, call.state<Operators>("operators"));
  auto locked = (store)->lock();
  (void)(operators)->sign_out(locked.connection(), kSignOutManual);
  return nullptr;
}

CommandResult operator_settings(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto store, call.state<vehicle::Store>("store"));
  auto operators = call.state<Operators>("operators");
  if (!operators) return util::fail(operators.error());
  auto locked = (store)->lock();
  return settings_answer(locked.connection());
}

CommandResult approval_request_command(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto action, read_action(call.args));
  UTIL_ASSIGN_OR_RETURN(auto pin, call.args.text("pin"));
  UTIL_ASSIGN_OR_RETURN(auto store, call.state<vehicle::Store>("store"));
  UTIL_ASSIGN_OR_RETURN(auto operators, call.state<Operators>("operators"));
  auto id = approval_request(*store, *operators, action, pin);
  if (!id) return util::fail(id.error());
  return *id;
}

}  // namespace

nlohmann::ordered_json settings_answer(core::Connection& db) {
  nlohmann::ordered_json answer = Settings::load(db).to_value();
  answer["synced_at"] = nullptr;
  if (auto query = db.prepare("SELECT value FROM console_settings WHERE key = ?1", kSettingsSyncedAtKey)) {
    auto row = query->step();
    if (row && *row && query->column_type(0) == core::ValueType::text) answer["synced_at"] = query->column_text(0);
  }
  return answer;
}

void register_commands(kernel::Dispatcher& dispatcher) {
  dispatcher.add({"operator_current", {}, kernel::Mode::Inline, operator_current});
  dispatcher.add({"operator_sign_out", {}, kernel::Mode::Inline, operator_sign_out});
  dispatcher.add({"operator_activity", {}, kernel::Mode::Inline, operator_activity});
  dispatcher.add({"operator_settings", {}, kernel::Mode::Inline, operator_settings});
  dispatcher.add({"approval_request", {"action", "pin"}, kernel::Mode::Inline, approval_request_command});
}

}  // namespace operators
