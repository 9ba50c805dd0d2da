/*
 * Turns stored records and batch codes into jobs for the console's chosen ticket printer. Both
 * commands first require an operator, then look up a printer, ask the audit log whether the same
 * target and title were printed before, lay the slips out as bytes and hand them to the print
 * route. After delivery they write the audit entry which that same question finds next time, so
 * the check must come before the entry and both must use identical target and title strings.
 */
#include "printer/slips_commands.h"

#include <optional>
#include <string>

#include "core/data_folders.h"
#include "kernel/app.h"
#include "operators/access.h"
#include "printer/escpos.h"
#include "printer/lookup.h"
#include "printer/route.h"
#include "printer/slip_text.h"
#include "printer/slips.h"
#include "printer/trace_label.h"
#include "util/text.h"

namespace printer::tickets {
namespace {

using kernel::Call;
using kernel::CommandResult;
using nlohmann::json;
using scale::config::DeviceConfig;

// ?1 is the target and ?2 the title, compared with the `title` member of the entry's new value.
// Both commands put that member into the value they record; an entry without it would never match
// here.
constexpr std::string_view kPrintedBefore =
    "SELECT 1 FROM audit_log WHERE action = 'ticket.printed' AND target = ?1 AND json_extract(new_value, '$.title') = "
    "?2 LIMIT 1";

// The console's own names: its identity's `console` text (else "Console") and organisation name.
struct Identity {
  std::string console;
  std::string organization;
};

// A missing or non-text `console` leaves "Console" in place, but an empty text is taken as it
// stands. Only the organisation name is trimmed.
Identity identity_of(const core::AppHandle& app) {
  const json identity = core::console_identity(app);
  Identity out{"Console", ""};
  if (const auto c = identity.find("console"); c != identity.end() && c->is_string()) out.console = c->get<std::string>();
  if (const auto o = identity.find("organization_name"); o != identity.end() && o->is_string()) {
    out.organization = std::string(util::trim_white_space(o->get_ref<const std::string&>()));
  }
  return out;
}

std::string operator_name(const operators::Operators& people) {
  const auto session = people.current();
  return session ? session->name : std::string();
}

// One job of every slip laid out for `printer` (80 mm paper and a cut when it has no settings).
std::string job_of(const std::vector<escpos::Slip>& slips, const DeviceConfig& printer) {
  const auto settings = printer.printer.value_or(scale::config::PrinterSettings{});
  std::string job;
  // Slips are joined in order with the same paper and cutter settings, so the labels of a run
  // travel as one job with one delivery result and one audit entry.
  for (const auto& slip : slips) job += escpos::render_slip(slip, settings.paper, settings.cutter);
  return job;
}

CommandResult print_slip(Call& call) {
  UTIL_ASSIGN_OR_RETURN(const auto kind, call.args.read<SlipKind>("kind", [](const json& value) {
    return ::json::read_value<SlipKind>(value);
  }));
  UTIL_ASSIGN_OR_RETURN(const auto client_ref, call.args.text("clientRef"));
  UTIL_ASSIGN_OR_RETURN(const bool by_itself, call.args.boolean("auto"));
  UTIL_ASSIGN_OR_RETURN(const auto context, call.args.optional_value("context"));
  UTIL_ASSIGN_OR_RETURN(auto taken, (call.states_of<kernel::App, vehicle::Store, operators::Operators>(
                                        "app", "store", "operators")));
  auto& [app, store, people] = taken;
  // Comes before the automatic-printing test, so an automatic print without a permitted operator
  // ends in an error, not in null, even when automatic printing is switched off.
  UTIL_ASSIGN_OR_RETURN(const auto actor, operators::require_operator(store, people, operators::Need::any_person));

  const auto devices = saved_devices(app);
  // An automatic print stays quiet: switched off, or without a printer, it answers null. The same
  // missing printer gives a print asked for by hand an error with a message.
  if (by_itself && !devices.auto_print) return nullptr;
  const auto printer = chosen_ticket_printer(devices);
  if (!printer) {
    if (by_itself) return nullptr;
    return util::fail(std::string(kNoTicketPrinter));
  }

  const Identity identity = identity_of(app);
  // The clock is read once, so a slip rebuilt with the banner bears the same printed time as the
  // first build.
  const PaperSource source{.company = identity.organization,
                           .console = identity.console,
                           .operator_name = operator_name(people),
                           .printed = printed_at_text(people.clock().now())};
  // The conditional makes a temporary, which the const reference keeps alive to the end of the
  // function. An absent context becomes JSON null.
  const json& record_context = context ? *context : json();
  // Built without the banner first, because the title needed for the reprint check is only known
  // from the finished slip. If the check says yes, the slips are built again with the banner.
  UTIL_ASSIGN_OR_RETURN(auto slips, build_slips(store, source, kind, client_ref, false, record_context));
  const std::string title = slips.empty() ? std::string() : slips.front().title;
  // The title is part of the key: a weighment printed as "GROSS WEIGHT" and later as "WEIGHMENT
  // TICKET" is a first print both times. For a run, the first label's title stands for all.
  const bool reprint = ticket_printed_before(store, client_ref, title);
  if (reprint) {
    UTIL_ASSIGN_OR_RETURN(slips, build_slips(store, source, kind, client_ref, true, record_context));
  }

  UTIL_ASSIGN_OR_RETURN(const auto route, print_route(call));
  // A ticket the printer holds back comes out once the fault is put right: it counts as printed
  // now, so that any later print of the record is a reprint.
  UTIL_ASSIGN_OR_RETURN(const auto delivery, print_bytes(route, *printer, job_of(slips, *printer)));
  // A failed route or delivery has already returned above, so it leaves no entry and the next
  // print still goes out without the banner.
  if (delivery == Delivery::printed || delivery == Delivery::held) {
    record_ticket_printed(store, actor, client_ref,
                          {{"slip", std::string(kind_name(kind))},
                           {"title", title},
                           {"reprint", reprint},
                           {"auto", by_itself},
                           {"printer", printer->name}});
  }
  return json(printer->name);
}

// The paper is drawn from the `label` argument, not from a stored record; the store serves only
// the operator check and the audit log.
CommandResult print_trace_label(Call& call) {
  UTIL_ASSIGN_OR_RETURN(const auto raw, call.args.optional_value("label"));
  UTIL_ASSIGN_OR_RETURN(auto taken, (call.states_of<kernel::App, vehicle::Store, operators::Operators>(
                                        "app", "store", "operators")));
  auto& [app, store, people] = taken;
  UTIL_ASSIGN_OR_RETURN(const auto actor, operators::require_operator(store, people, operators::Need::any_person));
  const TraceLabel label = trace_label_of(raw ? *raw : json());
  // Tested before the printer lookup, so a batch without a code gets this message even on a
  // console with no ticket printer.
  if (label.code.empty()) return util::fail(std::string(kNoTraceCode));
  const auto printer = chosen_ticket_printer(app);
  if (!printer) return util::fail(std::string(kNoTicketPrinter));

  const Identity identity = identity_of(app);
  // The title is a constant here, so the answer is known before the slip is built and one build is
  // enough.
  const bool reprint = ticket_printed_before(store, label.code, kTraceTitle);
  const auto slip = trace_label(identity.organization, identity.console, label, operator_name(people), reprint);
  UTIL_ASSIGN_OR_RETURN(const auto route, print_route(call));
  UTIL_ASSIGN_OR_RETURN(const auto delivery, print_bytes(route, *printer, job_of({slip}, *printer)));
  if (delivery == Delivery::printed || delivery == Delivery::held) {
    record_ticket_printed(store, actor, label.code,
                          {{"slip", "trace"},
                           {"title", std::string(kTraceTitle)},
                           {"reprint", reprint},
                           {"auto", false},
                           {"printer", printer->name}});
  }
  return json(printer->name);
}

}  // namespace

bool ticket_printed_before(vehicle::Store& store, std::string_view target, std::string_view title) {
  return store.with_connection([&](core::Connection& db) {
    auto query = db.prepare(kPrintedBefore, target, title);
    // A query that cannot be prepared or stepped answers false, so a database error costs the
    // paper its banner but does not stop the print.
    if (!query) return false;
    const auto row = query->step();
    return row.has_value() && *row;
  });
}

void record_ticket_printed(vehicle::Store& store, const audit::Actor& actor, std::string_view target,
                           nlohmann::json new_value) {
  store.audit({.action = "ticket.printed",
               .actor = actor,
               .target = std::string(target),
               .new_value = std::move(new_value)});
}

void register_slip_commands(kernel::Dispatcher& dispatcher) {
  // The argument names listed here are the ones the handlers read from `call.args`; change both
  // together.
  dispatcher.add({"print_slip", {"kind", "clientRef", "auto", "context"}, kernel::Mode::Task, print_slip});
  dispatcher.add({"print_trace_label", {"label"}, kernel::Mode::Task, print_trace_label});
}

}  // namespace printer::tickets
