/*
 * Connects the two data commands to the dispatcher. Each handler takes its arguments and then the
 * states it needs out of the call, hands them to the export or import, and answers with the
 * summary as JSON. A step that fails ends the handler there with its error, so bad arguments stop
 * an import before any state is fetched.
 */
#include "databackup/commands.h"

#include "core/signing_key.h"
#include "databackup/export.h"
#include "databackup/import.h"
#include "kernel/app.h"
#include "operators/operators.h"
#include "station/upload_run.h"
#include "vehicle/store.h"

namespace databackup {
namespace {

using kernel::Call;
using kernel::CommandResult;

CommandResult export_console_data(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto states, (call.states_of<vehicle::Store, core::ConsoleSigningKey, operators::Operators>(
                                         "store", "key", "operators")));
  auto& [store, key, ops] = states;
  UTIL_ASSIGN_OR_RETURN(const ExportSummary summary,
                        export_data(call.states.get<kernel::App>(), store, ops, key));
  return summary.to_json();
}

CommandResult import_console_data(Call& call) {
  UTIL_ASSIGN_OR_RETURN(const auto file, call.args.text("file"));
  UTIL_ASSIGN_OR_RETURN(const auto reason, call.args.text("reason"));
  UTIL_ASSIGN_OR_RETURN(const auto approval, call.args.optional_text("approval"));
  UTIL_ASSIGN_OR_RETURN(auto states, (call.states_of<vehicle::Store, core::ConsoleSigningKey, operators::Operators>(
                                         "store", "key", "operators")));
  auto& [store, key, ops] = states;
  // The upload kick goes in as a callback that holds call.states by reference, so the import must
  // not keep it beyond this command.
  UTIL_ASSIGN_OR_RETURN(const ImportSummary summary,
                        databackup::import(call.states.get<kernel::App>(), store, ops, key, file, reason, approval,
                                           [&states = call.states] { station::kick_upload(states); }));
  return summary.to_json();
}

}  // namespace

void register_commands(kernel::Dispatcher& dispatcher) {
  dispatcher.add({"export_console_data", {}, kernel::Mode::Inline, kernel::recorded_change(export_console_data)});
  // These names must match the ones import_console_data reads from call.args; approval is listed
  // too, although it may be absent.
  dispatcher.add({"import_console_data", {"file", "reason", "approval"}, kernel::Mode::Inline,
                  kernel::recorded_change(import_console_data)});
}

}  // namespace databackup
