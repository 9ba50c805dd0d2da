/*
 * Connects the front end's command names to the functions that do the work. A handler reads its
 * arguments, then fetches the shared states it needs, and the first failure among them is returned
 * before the work starts. It then passes the states on by reference and turns the result into a
 * command result. The handlers hold no state and check no access themselves; device_export and
 * monitor_export, for example, call require_operator on their own.
 */
#include "devices/legal_commands.h"

#include "core/key_store.h"
#include "core/signing_key.h"
#include "devices/about_legal.h"
#include "devices/device_import.h"
#include "devices/hardware_export.h"
#include "devices/monitor_export.h"
#include "devices/seal_ack.h"
#include "lib/app.h"
#include "operators/operators.h"
#include "serial/reader.h"
#include "vehicle/store.h"

namespace devices {
namespace {

using lib::Call;
using lib::CommandResult;

// Takes no arguments. The storage problem is fetched like the other states and handed on, and the
// answer of about_legal is returned as it comes.
CommandResult about_legal_command(Call& call) {
  auto store = call.state<vehicle::Store>("store");
  if (!store) return util::fail(store.error());
  auto keys = call.state<core::KeyStore>("keystore");
  if (!keys) return util::fail(keys.error());
  auto problem = call.state<lib::StorageProblem>("storage_problem");
  if (!problem) return util::fail(problem.error());
  return about_legal(call.states.get<lib::App>(), **store, **keys, **problem);
}

// The answer is the acknowledged seal in serialized form, not a bare confirmation.
CommandResult device_seal_ack_command(Call& call) {
  auto id = call.args.text("id");
  if (!id) return util::fail(id.error());
  auto reason = call.args.text("reason");
  if (!reason) return util::fail(reason.error());
  auto store = call.state<vehicle::Store>("store");
  if (!store) return util::fail(store.error());
  auto ops = call.state<operators::Operators>("operators");
  if (!ops) return util::fail(ops.error());
  auto seal = acknowledge_seal(call.states.get<lib::App>(), **store, **ops, *id, *reason);
  if (!seal) return util::fail(seal.error());
  return seal->serialize();
}

// The list goes on unchanged, so an empty one exports every saved device. The front end gets the
// full path of the file.
CommandResult device_export_command(Call& call) {
  auto ids = call.args.texts("ids");
  if (!ids) return util::fail(ids.error());
  auto store = call.state<vehicle::Store>("store");
  if (!store) return util::fail(store.error());
  auto key = call.state<core::ConsoleSigningKey>("key");
  if (!key) return util::fail(key.error());
  auto ops = call.state<operators::Operators>("operators");
  if (!ops) return util::fail(ops.error());
  auto path = device_export(call.states.get<lib::App>(), **store, **ops, **key, *ids);
  if (!path) return util::fail(path.error());
  return *path;
}

// Arguments and states are all fetched before device_import::read is called, so a failure here
// does not use up the approval. A call without an approval is no error at this point: the empty
// optional goes on to read, which decides whether one is needed. The answer is the number of
// devices added.
CommandResult device_import_command(Call& call) {
  auto file = call.args.text("file");
  if (!file) return util::fail(file.error());
  auto reason = call.args.text("reason");
  if (!reason) return util::fail(reason.error());
  auto approval = call.args.optional_text("approval");
  if (!approval) return util::fail(approval.error());
  auto store = call.state<vehicle::Store>("store");
  if (!store) return util::fail(store.error());
  auto key = call.state<core::ConsoleSigningKey>("key");
  if (!key) return util::fail(key.error());
  auto ops = call.state<operators::Operators>("operators");
  if (!ops) return util::fail(ops.error());
  auto added = device_import::read(call.states.get<lib::App>(), **store, **ops, **key, *file, *reason, *approval);
  if (!added) return util::fail(added.error());
  return *added;
}

// An unreadable redact flag ends the command instead of falling back to a default, so a log is not
// written with the operator's name by mistake.
CommandResult monitor_export_command(Call& call) {
  auto id = call.args.text("id");
  if (!id) return util::fail(id.error());
  auto redact = call.args.boolean("redact");
  if (!redact) return util::fail(redact.error());
  auto store = call.state<vehicle::Store>("store");
  if (!store) return util::fail(store.error());
  auto ops = call.state<operators::Operators>("operators");
  if (!ops) return util::fail(ops.error());
  auto reader = call.state<serial::Reader>("reader");
  if (!reader) return util::fail(reader.error());
  auto path = monitor_export(call.states.get<lib::App>(), **store, **ops, **reader, *id, *redact);
  if (!path) return util::fail(path.error());
  return *path;
}

}  // namespace

// The keys listed with a command must match those its handler reads. The four commands that write
// something are wrapped in recorded_change; about_legal is registered bare.
void register_legal_commands(lib::Dispatcher& dispatcher) {
  dispatcher.add({"about_legal", {}, lib::Mode::Inline, about_legal_command});
  dispatcher.add({"device_seal_ack", {"id", "reason"}, lib::Mode::Inline, lib::recorded_change(device_seal_ack_command)});
  dispatcher.add({"device_export", {"ids"}, lib::Mode::Inline, lib::recorded_change(device_export_command)});
  dispatcher.add({"monitor_export", {"id", "redact"}, lib::Mode::Inline, lib::recorded_change(monitor_export_command)});
  dispatcher.add({"device_import", {"file", "reason", "approval"}, lib::Mode::Inline, lib::recorded_change(device_import_command)});
}

}  // namespace devices
