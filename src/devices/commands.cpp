/*
 * Turns dispatcher calls into calls of the device functions and their results into JSON answers. A
 * handler typically reads its arguments first, then asks app_of for the application, then runs the
 * operation; the first failure ends the call and becomes its error. Handlers for changes that need
 * a reason collect it with the optional approval through change_request and pass both on, leaving
 * the approval check to the function they call. Handlers keep no state between calls: what they
 * work on comes from the call's arguments and registered states. register_commands ties the
 * command names to the handlers.
 */
#include "devices/commands.h"

#include "devices/connect.h"
#include "devices/demo_hardware.h"
#include "devices/roles.h"
#include "devices/rows.h"
#include "devices/save.h"
#include "devices/ticket_printer.h"
#include "json/read.h"
#include "lib/app.h"
#include "scale/config_json.h"
#include "serial/reader.h"
#include "vehicle/store.h"

namespace devices {
namespace {

using lib::Call;
using lib::CommandResult;

// The application of a call, once the states the command names are registered (else the
// dispatcher's "state not managed" sentence).
util::Result<const lib::App*> app_of(Call& call, bool store, bool reader) {
  // The store is looked for before the reader, so when both are absent the caller gets the store's
  // sentence. The found values only prove registration; the functions called later fetch the
  // states again from the application.
  if (store) {
    auto found = call.state<vehicle::Store>("store");
    if (!found) return util::fail(found.error());
  }
  if (reader) {
    auto found = call.state<serial::Reader>("reader");
    if (!found) return util::fail(found.error());
  }
  // The result points at the application held in the call's states, so it must not be kept beyond
  // them.
  return &call.states.get<lib::App>();
}

// Reads a required argument into T through json::read_value, so T needs a JSON reader; a value
// that does not fit comes back as an error instead of a half-filled record.
template <class T>
util::Result<T> typed_arg(const lib::Args& args, std::string_view key) {
  return args.read<T>(key, [](const nlohmann::json& value) { return json::read_value<T>(value); });
}

util::Result<serial::Role> role_arg(const lib::Args& args) {
  return args.read<serial::Role>("role", serial::role_from_json);
}

// The reason is required, while a missing approval is no error here and travels on as an empty
// optional. Whether a second person's approval is needed is decided later, in the settings check.
util::Result<ChangeRequest> change_request(const lib::Args& args) {
  auto reason = args.text("reason");
  if (!reason) return util::fail(reason.error());
  auto approval = args.optional_text("approval");
  if (!approval) return util::fail(approval.error());
  return ChangeRequest{*std::move(reason), *std::move(approval)};
}

// Commands without data of their own answer JSON null on success, which nullptr becomes here; a
// failed status keeps its error.
CommandResult done(const util::Status& status) {
  if (!status) return util::fail(status.error());
  return nullptr;
}

CommandResult demo_hardware_add_command(Call& call) {
  auto request = change_request(call.args);
  if (!request) return util::fail(request.error());
  auto app = app_of(call, true, true);
  if (!app) return util::fail(app.error());
  // `app` is a result holding a pointer, hence the double dereference: the first opens the result,
  // the second follows the pointer.
  auto names = demo_hardware_add(**app, *request);
  if (!names) return util::fail(names.error());
  return *names;
}

CommandResult device_list_command(Call& call) {
  auto app = app_of(call, true, true);
  if (!app) return util::fail(app.error());
  return device_list(**app);
}

CommandResult device_save_command(Call& call) {
  // The whole device record is parsed before the reason is read, so a malformed record is reported
  // even when the reason is missing too.
  auto device = typed_arg<scale::config::DeviceConfig>(call.args, "device");
  if (!device) return util::fail(device.error());
  auto request = change_request(call.args);
  if (!request) return util::fail(request.error());
  auto app = app_of(call, true, true);
  if (!app) return util::fail(app.error());
  // The record is moved into device_save, so `device` must not be read after this line; the answer
  // is built from the returned row.
  auto row = device_save(**app, *std::move(device), *request);
  if (!row) return util::fail(row.error());
  return row->serialize();
}

CommandResult device_delete_command(Call& call) {
  auto id = call.args.text("id");
  if (!id) return util::fail(id.error());
  auto request = change_request(call.args);
  if (!request) return util::fail(request.error());
  auto app = app_of(call, true, true);
  if (!app) return util::fail(app.error());
  return done(device_delete(**app, *id, *request));
}

CommandResult device_set_primary_command(Call& call) {
  // The id is optional and is handed on as such, so set_scale_for_role must deal with a call that
  // names no device.
  auto id = call.args.optional_text("id");
  if (!id) return util::fail(id.error());
  auto raw_role = call.args.optional_value("role");
  if (!raw_role) return util::fail(raw_role.error());
  // A call without a role means the weighbridge. A role that is present but unreadable is refused
  // below and does not fall back to this default.
  serial::Role role = serial::Role::weighbridge;
  if (*raw_role) {
    auto read = serial::role_from_json(**raw_role);
    // The role is read by hand here because it may be absent, so args.invalid is needed to tie the
    // reader's error to the "role" argument.
    if (!read) return util::fail(call.args.invalid("role", read.error()));
    role = *read;
  }
  auto request = change_request(call.args);
  if (!request) return util::fail(request.error());
  auto app = app_of(call, true, true);
  if (!app) return util::fail(app.error());
  return done(set_scale_for_role(**app, *id, role, *request));
}

CommandResult device_set_ticket_printer_command(Call& call) {
  auto id = call.args.optional_text("id");
  if (!id) return util::fail(id.error());
  auto request = change_request(call.args);
  if (!request) return util::fail(request.error());
  // Only the store is required: the ticket printer can be set with no serial reader registered.
  auto app = app_of(call, true, false);
  if (!app) return util::fail(app.error());
  return done(set_ticket_printer(**app, *id, *request));
}

CommandResult device_set_auto_print_command(Call& call) {
  // `on` is a result holding a boolean: the test below asks whether it was read, and only *on
  // gives the setting. Without the dereference, a valid "off" would count as true.
  auto on = call.args.boolean("on");
  if (!on) return util::fail(on.error());
  auto request = change_request(call.args);
  if (!request) return util::fail(request.error());
  auto app = app_of(call, true, false);
  if (!app) return util::fail(app.error());
  return done(set_auto_print(**app, *on, *request));
}

// Takes the application directly, without the registration checks of app_of, and needs no
// arguments.
CommandResult ticket_printing_command(Call& call) { return ticket_printing(call.states.get<lib::App>()); }

CommandResult device_connect_command(Call& call) {
  auto id = call.args.text("id");
  if (!id) return util::fail(id.error());
  auto app = app_of(call, true, true);
  if (!app) return util::fail(app.error());
  return done(device_connect(**app, *id));
}

CommandResult device_disconnect_command(Call& call) {
  auto id = call.args.text("id");
  if (!id) return util::fail(id.error());
  auto app = app_of(call, true, true);
  if (!app) return util::fail(app.error());
  return done(device_disconnect(**app, *id));
}

CommandResult device_monitor_command(Call& call) {
  auto id = call.args.text("id");
  if (!id) return util::fail(id.error());
  // `since` is the last sequence number the caller has seen: passing 40 asks for entries from 41
  // on, and passing the newest number gives an empty list.
  auto since = call.args.u64("since");
  if (!since) return util::fail(since.error());
  // The monitor lives in the reader, so the store is not asked for.
  auto app = app_of(call, false, true);
  if (!app) return util::fail(app.error());
  return device_monitor(**app, *id, *since);
}

CommandResult device_monitor_clear_command(Call& call) {
  auto id = call.args.text("id");
  if (!id) return util::fail(id.error());
  auto app = app_of(call, false, true);
  if (!app) return util::fail(app.error());
  device_monitor_clear(**app, *id);
  return nullptr;
}

// Needs no application state. Settings with issues are still a successful answer, a list of them;
// only a config that cannot be read as SerialConfig is an error.
CommandResult validate_serial_command(Call& call) {
  auto serial = typed_arg<scale::config::SerialConfig>(call.args, "config");
  if (!serial) return util::fail(serial.error());
  return validate_serial(*serial);
}

CommandResult ports_list_command(Call& call) {
  auto app = app_of(call, false, false);
  if (!app) return util::fail(app.error());
  return ports_list(**app);
}

CommandResult scale_choices_command(Call& call) {
  auto role = role_arg(call.args);
  if (!role) return util::fail(role.error());
  auto app = app_of(call, false, true);
  if (!app) return util::fail(app.error());
  nlohmann::ordered_json choices = nlohmann::ordered_json::array();
  // The choices keep the order in which scale_choices_for gives them; with none, the answer is an
  // empty array and not null.
  for (const ScaleChoice& choice : scale_choices_for(**app, *role)) choices.push_back(choice.serialize());
  return choices;
}

CommandResult choose_scale_command(Call& call) {
  auto role = role_arg(call.args);
  if (!role) return util::fail(role.error());
  auto id = call.args.text("id");
  if (!id) return util::fail(id.error());
  // No reason or approval is read for this command, although its registration is wrapped in
  // recorded_change like the settings changes.
  auto app = app_of(call, true, true);
  if (!app) return util::fail(app.error());
  return done(choose_scale(**app, *role, *id));
}

}  // namespace

// Defines the function declared in the header with kernel::Dispatcher, so lib::Dispatcher has to
// name that same type; otherwise this would be a separate overload.
void register_commands(lib::Dispatcher& dispatcher) {
  using lib::Mode;
  // Each entry gives the command name, the argument keys, the mode and the handler. The keys
  // repeat the ones the handler reads, so change both together when an argument is added or
  // renamed.
  dispatcher.add({"device_list", {}, Mode::Inline, device_list_command});
  dispatcher.add({"demo_hardware_add", {"reason", "approval"}, Mode::Inline, lib::recorded_change(demo_hardware_add_command)});
  dispatcher.add({"device_save", {"device", "reason", "approval"}, Mode::Inline, lib::recorded_change(device_save_command)});
  dispatcher.add({"device_delete", {"id", "reason", "approval"}, Mode::Inline, lib::recorded_change(device_delete_command)});
  dispatcher.add({"device_set_primary", {"id", "role", "reason", "approval"}, Mode::Inline, lib::recorded_change(device_set_primary_command)});
  dispatcher.add({"device_set_ticket_printer", {"id", "reason", "approval"}, Mode::Inline,
                  lib::recorded_change(device_set_ticket_printer_command)});
  dispatcher.add({"device_set_auto_print", {"on", "reason", "approval"}, Mode::Inline, lib::recorded_change(device_set_auto_print_command)});
  dispatcher.add({"ticket_printing", {}, Mode::Inline, ticket_printing_command});
  // Connecting and disconnecting are registered without recorded_change, since they leave the
  // saved settings and the audit log as they are.
  dispatcher.add({"device_connect", {"id"}, Mode::Inline, device_connect_command});
  dispatcher.add({"device_disconnect", {"id"}, Mode::Inline, device_disconnect_command});
  dispatcher.add({"device_monitor", {"id", "since"}, Mode::Inline, device_monitor_command});
  dispatcher.add({"device_monitor_clear", {"id"}, Mode::Inline, device_monitor_clear_command});
  dispatcher.add({"validate_serial", {"config"}, Mode::Inline, validate_serial_command});
  dispatcher.add({"ports_list", {}, Mode::Inline, ports_list_command});
  dispatcher.add({"scale_choices", {"role"}, Mode::Inline, scale_choices_command});
  dispatcher.add({"choose_scale", {"role", "id"}, Mode::Inline, lib::recorded_change(choose_scale_command)});
}

}  // namespace devices
