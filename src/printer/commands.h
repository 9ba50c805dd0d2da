// File: printer/commands.h
//
// The printer commands of the Hardware & Legal screen and the printer simulator window:
//
//   printer_targets   inline; the USB printer devices and the installed CUPS queues; no sign-in
//   printer_status    task; anyone signed in; the printer's PrinterStatus
//   printer_test      task; a Console Admin; the test page or the sample ticket, recorded as
//                     printer.test_print / printer.sample_ticket once printed
//   printer_sim_set   inline; a Console Admin; a simulator's fault switches
//   printer_sim_view  inline; no sign-in; a printer's on-screen paper
//
// They take the states `printers` (printer::simulator::Printers) and `spooler`
// (platform::PrintSpooler) besides the App, the Store and the Operators.
#pragma once

#include "kernel/dispatcher.h"

namespace printer {

void register_commands(kernel::Dispatcher& dispatcher);

}  // namespace printer
