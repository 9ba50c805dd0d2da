/*
 * Connects the profile commands to the functions that do the work. Each handler takes its states
 * from the call, passes the first error on as the command's failure and turns a success into JSON:
 * an array for the list, a row or null for the import, null for the other two. The commands that
 * change something are registered through lib::recorded_change, the list is not.
 */
#include "devices/profile_commands.h"

#include "databackup/exports_folder.h"
#include "devices/profile_admin.h"
#include "devices/profile_import.h"
#include "devices/profile_list.h"
#include "lib/app.h"
#include "operators/operators.h"
#include "vehicle/store.h"

namespace devices {
namespace {

using lib::Call;
using lib::CommandResult;

CommandResult weigh_profile_list(Call& call) {
  auto store = call.state<vehicle::Store>("store");
  if (!store) return util::fail(store.error());
  // Made as an array before the loop, so that no profiles are answered as [] and not as null.
  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  for (const auto& row : profile_list(call.states.get<lib::App>(), **store)) answer.push_back(row.to_json());
  return answer;
}

// The id and reason arguments, then the states of a changing profile command.
struct ChangeCall {
  std::string id;
  std::string reason;
  // Shared ownership keeps both states alive for as long as the handler holds the ChangeCall.
  std::shared_ptr<vehicle::Store> store;
  std::shared_ptr<operators::Operators> operators;
};

// Reads in the order id, reason, store, operators and stops at the first failure, so a call with
// neither argument is answered with the error for id. The reason is not tested for blank text
// here; remove_profile and confirm_profile do that after the sign-in check.
util::Result<ChangeCall> read_change(Call& call) {
  auto id = call.args.text("id");
  if (!id) return util::fail(id.error());
  auto reason = call.args.text("reason");
  if (!reason) return util::fail(reason.error());
  auto store = call.state<vehicle::Store>("store");
  if (!store) return util::fail(store.error());
  auto ops = call.state<operators::Operators>("operators");
  if (!ops) return util::fail(ops.error());
  return ChangeCall{*std::move(id), *std::move(reason), *std::move(store), *std::move(ops)};
}

CommandResult weigh_profile_remove(Call& call) {
  auto change = read_change(call);
  if (!change) return util::fail(change.error());
  UTIL_RETURN_IF_ERROR(
      remove_profile(call.states.get<lib::App>(), *change->store, *change->operators, change->id, change->reason));
  return nullptr;
}

CommandResult weigh_profile_confirm(Call& call) {
  auto change = read_change(call);
  if (!change) return util::fail(change.error());
  UTIL_RETURN_IF_ERROR(confirm_profile(*change->store, *change->operators, change->id, change->reason));
  return nullptr;
}

CommandResult weigh_profile_import(Call& call) {
  auto store = call.state<vehicle::Store>("store");
  if (!store) return util::fail(store.error());
  auto ops = call.state<operators::Operators>("operators");
  if (!ops) return util::fail(ops.error());
  auto chooser = call.states.try_get<platform::FileChooser>();
  if (!chooser) chooser = platform::environment_file_chooser();
  auto row = import_profile(call.states.get<lib::App>(), **store, **ops, *chooser, databackup::exports_folder);
  if (!row) return util::fail(row.error());
  // There are two layers to open: the Result carries a refusal, the optional inside it tells
  // whether a file was picked. A closed dialog is therefore a success with null, not an error.
  if (!*row) return nullptr;
  return (*row)->to_json();
}

}  // namespace

void register_profile_commands(lib::Dispatcher& dispatcher) {
  dispatcher.add({"weigh_profile_list", {}, lib::Mode::Inline, weigh_profile_list});
  // The names id and reason are the keys that read_change asks for, so renaming one means changing
  // both places.
  dispatcher.add({"weigh_profile_remove", {"id", "reason"}, lib::Mode::Inline, lib::recorded_change(weigh_profile_remove)});
  dispatcher.add({"weigh_profile_confirm", {"id", "reason"}, lib::Mode::Inline, lib::recorded_change(weigh_profile_confirm)});
  dispatcher.add({"weigh_profile_import", {}, lib::Mode::Task, lib::recorded_change(weigh_profile_import)});
}

}  // namespace devices
