#include "devices/legal_commands.h"

#include "core/key_store.h"
#include "core/signing_key.h"
#include "devices/about_legal.h"
#include "devices/device_import.h"
#include "devices/hardware_export.h"
#include "devices/monitor_export.h"
#include "devices/seal_ack.h"
#include "kernel/app.h"
#include "operators/operators.h"
#include "serial/reader.h"
#include "vehicle/store.h"

namespace devices {
namespace {

using kernel::Call;
using kernel::CommandResult;

CommandResult about_legal_command(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto store, call.state<vehicle::Store>("store"));
  UTIL_ASSIGN_OR_RETURN(auto keys, call.state<core::KeyStore>("keystore"));
  UTIL_ASSIGN_OR_RETURN(auto problem, call.state<kernel::StorageProblem>("storage_problem"));
  return about_legal(call.states.get<kernel::App>(), *store, *keys, *problem,
                     call.states.get<scale::driver::ProfileRegistry>());
}

CommandResult device_seal_ack_command(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto id, call.args.text("id"));
  UTIL_ASSIGN_OR_RETURN(auto reason, call.args.text("reason"));
  UTIL_ASSIGN_OR_RETURN(auto store, call.state<vehicle::Store>("store"));
  UTIL_ASSIGN_OR_RETURN(auto ops, call.state<operators::Operators>("operators"));
  UTIL_ASSIGN_OR_RETURN(auto seal, acknowledge_seal(call.states.get<kernel::App>(), *store, *ops, call.states.get<scale::driver::ProfileRegistry>(), id, reason));
  return seal.serialize();
}

CommandResult device_export_command(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto ids, call.args.texts("ids"));
  UTIL_ASSIGN_OR_RETURN(auto store, call.state<vehicle::Store>("store"));
  UTIL_ASSIGN_OR_RETURN(auto key, call.state<core::ConsoleSigningKey>("key"));
  UTIL_ASSIGN_OR_RETURN(auto ops, call.state<operators::Operators>("operators"));
  auto path = device_export(call.states.get<kernel::App>(), *store, *ops, *key, ids);
  if (!path) return util::fail(path.error());
  return *path;
}

CommandResult device_import_command(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto file, call.args.text("file"));
  UTIL_ASSIGN_OR_RETURN(auto reason, call.args.text("reason"));
  UTIL_ASSIGN_OR_RETURN(auto approval, call.args.optional_text("approval"));
  UTIL_ASSIGN_OR_RETURN(auto store, call.state<vehicle::Store>("store"));
  UTIL_ASSIGN_OR_RETURN(auto key, call.state<core::ConsoleSigningKey>("key"));
  UTIL_ASSIGN_OR_RETURN(auto ops, call.state<operators::Operators>("operators"));
  auto added = device_import::read(call.states.get<kernel::App>(), *store, *ops, *key, file, reason, approval);
  if (!added) return util::fail(added.error());
  return *added;
}

CommandResult monitor_export_command(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto id, call.args.text("id"));
  UTIL_ASSIGN_OR_RETURN(auto redact, call.args.boolean("redact"));
  UTIL_ASSIGN_OR_RETURN(auto store, call.state<vehicle::Store>("store"));
  UTIL_ASSIGN_OR_RETURN(auto ops, call.state<operators::Operators>("operators"));
  UTIL_ASSIGN_OR_RETURN(auto reader, call.state<serial::Reader>("reader"));
  auto path = monitor_export(call.states.get<kernel::App>(), *store, *ops, *reader, id, redact);
  if (!path) return util::fail(path.error());
  return *path;
}

}  // namespace

void register_legal_commands(kernel::Dispatcher& dispatcher) {
  dispatcher.add({"about_legal", {}, kernel::Mode::Inline, about_legal_command});
  dispatcher.add({"device_seal_ack", {"id", "reason"}, kernel::Mode::Inline, kernel::recorded_change(device_seal_ack_command)});
  dispatcher.add({"device_export", {"ids"}, kernel::Mode::Inline, kernel::recorded_change(device_export_command)});
  dispatcher.add({"monitor_export", {"id", "redact"}, kernel::Mode::Inline, kernel::recorded_change(monitor_export_command)});
  dispatcher.add({"device_import", {"file", "reason", "approval"}, kernel::Mode::Inline, kernel::recorded_change(device_import_command)});
}

}  // namespace devices
