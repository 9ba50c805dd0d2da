// File: printer/slips_commands.h
//
// The commands that print the papers of the console's records on its ticket printer:
//
//   print_slip         task; anyone signed in; the gate pass, weighment slip, unit label or the
//                      unit labels of a run (printer/slips.h) as one job. With `auto` set it is a
//                      print by itself: it prints only when automatic printing is on and a ticket
//                      printer is chosen, and answers null otherwise.
//   print_trace_label  task; anyone signed in; the QR trace label of a batch (printer/trace_label.h)
//
// Both answer the printer's name once the job is handed over. A paper counts as printed only
// through the audit log: once a printer took the job, `ticket.printed` is recorded with the
// record's reference (the upper-cased code for trace labels) and the paper's title, and every
// later print of that pair carries the banner "REPRINT". A job a simulated printer holds back, or
// one that failed, records nothing, so the next print is still a first print.
//
// Thread-safety: the store lock is taken for one statement at a time; none is held while the job
// prints. The reprint check and the entry are not one step: two prints started together can both
// be first prints.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "audit/entry.h"
#include "kernel/dispatcher.h"
#include "vehicle/store.h"

namespace printer::tickets {

inline constexpr std::string_view kNoTicketPrinter =
    "No ticket printer is set. A Console Admin chooses one in Settings \u2192 Hardware & Legal (row menu \u2192 Use "
    "for Tickets).";
inline constexpr std::string_view kNoTraceCode =
    "This batch has no QR yet; it gets one once its first process reaches Dravenley.";

// True when the audit log holds a `ticket.printed` entry for `target` whose new value has this
// `title`. A failing query counts as false.
bool ticket_printed_before(vehicle::Store& store, std::string_view target, std::string_view title);

// Appends the `ticket.printed` entry; a failure is dropped.
void record_ticket_printed(vehicle::Store& store, const audit::Actor& actor, std::string_view target,
                           nlohmann::json new_value);

void register_slip_commands(kernel::Dispatcher& dispatcher);

}  // namespace printer::tickets
