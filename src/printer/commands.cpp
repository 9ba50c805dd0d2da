/*
 * Handlers for the printer commands, and the table that registers them with the dispatcher. A
 * handler reads its arguments, looks up what it needs from the call's shared state, and answers
 * with JSON or null; the first step that fails ends it with that step's error. Status and test
 * work through a print route, while the simulator commands act on the shared simulator state.
 * Handlers that check the operator do so before they look up the printer.
 */
#include "printer/commands.h"

#include "json/read.h"
#include "kernel/app.h"
#include "core/data_folders.h"
#include "operators/access.h"
#include "platform/usb_printer.h"
#include "printer/escpos.h"
#include "printer/lookup.h"
#include "printer/route.h"
#include "printer/slip_text.h"
#include "vehicle/store.h"

namespace printer {
namespace {

using kernel::Call;
using kernel::CommandResult;
using scale::config::Connection;

inline constexpr std::string_view kNotASimulator = "That printer is not a simulator.";

// The console's name as its identity gives it, else "Console".
std::string console_name(const core::AppHandle& app) {
  const auto identity = core::console_identity(app);
  const auto found = identity.find("console");
  // A missing entry and one that is not text both fall back to the fixed name, so get is only
  // called on a string.
  return found != identity.end() && found->is_string() ? found->get<std::string>() : std::string("Console");
}

CommandResult printer_targets_command(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto spooler, call.state<platform::PrintSpooler>("spooler"));
  nlohmann::ordered_json answer;
  // Lists the default folder; on a machine without it, "usb" is an empty list and the command
  // still answers.
  answer["usb"] = platform::usb_printer_paths();
  answer["installed"] = spooler->installed_printers();
  return answer;
}

CommandResult printer_status_command(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto id, call.args.text("id"));
  // Asked before the printer is looked up, so a caller without an operator gets that error whether
  // or not the id exists.
  UTIL_RETURN_IF_ERROR(operators::require_operator(call.states, operators::Need::any_person));
  UTIL_ASSIGN_OR_RETURN(auto device, find_printer(call.states.get<kernel::App>(), id));
  UTIL_ASSIGN_OR_RETURN(auto route, print_route(call));
  UTIL_ASSIGN_OR_RETURN(auto status, printer_status(route, device));
  return status.to_json();
}

CommandResult printer_test_command(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto id, call.args.text("id"));
  UTIL_ASSIGN_OR_RETURN(auto sample, call.args.boolean("sample"));
  // The actor is kept, not just checked, because the audit entry below records its id and role.
  UTIL_ASSIGN_OR_RETURN(auto actor, operators::require_operator(call.states, operators::Need::settings));
  const auto& app = call.states.get<kernel::App>();
  UTIL_ASSIGN_OR_RETURN(auto device, find_printer(app, id));
  UTIL_ASSIGN_OR_RETURN(auto route, print_route(call));
  // A printer without settings of its own is printed to with the default paper and cutter.
  const auto settings = device.printer.value_or(scale::config::PrinterSettings{});
  const std::string console = console_name(app);
  std::string bytes = sample ? escpos::sample_ticket(settings.paper, settings.cutter, console, printed_at_text())
                             : escpos::test_page(settings.paper, settings.cutter, console, device.name, printed_at_text());
  // A page a simulated printer holds back was taken all the same, as a held ticket is.
  UTIL_ASSIGN_OR_RETURN(auto delivery, print_bytes(route, device, std::move(bytes)));
  // Written only after delivery, so a page that failed or ended in another state leaves no audit
  // entry. The action tells the two pages apart: "printer.sample_ticket" or "printer.test_print".
  if (delivery == Delivery::printed || delivery == Delivery::held) {
    call.states.get<vehicle::Store>().audit({.action = sample ? "printer.sample_ticket" : "printer.test_print",
                                             .actor = audit::Actor{actor.id, actor.role},
                                             .target = device.id});
  }
  return nullptr;
}

CommandResult printer_sim_set_command(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto id, call.args.text("id"));
  // The switches are parsed here, so a value that cannot be read ends the command before the
  // simulator is touched.
  UTIL_ASSIGN_OR_RETURN(auto switches, call.args.read<simulator::Switches>("switches", [](const nlohmann::json& value) {
    return json::read_value<simulator::Switches>(value);
  }));
  UTIL_RETURN_IF_ERROR(operators::require_operator(call.states, operators::Need::settings));
  UTIL_ASSIGN_OR_RETURN(auto device, find_printer(call.states.get<kernel::App>(), id));
  // Checked before the switches are applied, so a real printer's id never reaches set_switches.
  if (device.connection != Connection::simulator) return util::fail(std::string(kNotASimulator));
  UTIL_ASSIGN_OR_RETURN(auto printers, call.state<simulator::Printers>("printers"));
  const auto outcome = printers->set_switches(device.id, switches);
  // Changing the switches can bring out paper, and the event goes out only when something was
  // printed.
  if (!outcome.printed.empty()) emit_printer_paper(call.events, device, outcome);
  return nullptr;
}

CommandResult printer_sim_view_command(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto id, call.args.text("id"));
  UTIL_ASSIGN_OR_RETURN(auto device, find_printer(call.states.get<kernel::App>(), id));
  UTIL_ASSIGN_OR_RETURN(auto printers, call.state<simulator::Printers>("printers"));
  // A simulator shows its own paper; any other printer the copies of the jobs it took.
  return printers->view(device.id, simulator::source_of(device)).to_json();
}

}  // namespace

// Each entry gives the command's name, its argument names, its mode and its handler. The argument
// names must match those the handler reads from call.args, so change both together. The two
// commands that use a print route run as Mode::Task, the others as Mode::Inline.
void register_commands(kernel::Dispatcher& dispatcher) {
  using kernel::Mode;
  dispatcher.add({"printer_targets", {}, Mode::Inline, printer_targets_command});
  dispatcher.add({"printer_status", {"id"}, Mode::Task, printer_status_command});
  dispatcher.add({"printer_test", {"id", "sample"}, Mode::Task, printer_test_command});
  dispatcher.add({"printer_sim_set", {"id", "switches"}, Mode::Inline, printer_sim_set_command});
  dispatcher.add({"printer_sim_view", {"id"}, Mode::Inline, printer_sim_view_command});
}

}  // namespace printer
