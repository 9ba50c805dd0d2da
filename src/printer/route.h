// File: printer/route.h
//
// How a finished ESC/POS job reaches a printer, and how a printer is asked for its status. The
// printer's `connection` decides the route:
//
//   serial       the console's own serial port (scale/os_linux.h), opened for the job alone
//   tcp          a TCP connection to the device's host and port, bounded by the job timeout
//   os_printer   a raw job on the installed CUPS queue named by `target` (platform/print_spooler.h)
//   usb_printer  the USB printer device named by `target` (/dev/usb/lp*, platform/usb_printer.h)
//   simulator    the on-screen printer simulator, in-process (printer/simulator.h)
//
// Status requests (DLE EOT 1, 2, 4) go over serial and TCP; the other routes answer every flag
// false, a simulator its switches. Every job a real printer took is also shown on that printer's
// on-screen paper, with a `printer-paper` event.
//
// A job the simulator holds back (a fault switch on) is not on the paper yet: print_bytes answers
// Delivery::held. The simulator puts it onto the paper once the fault is put right, so callers
// record a held job as printed too (and any later print of that paper is a reprint).
//
// Thread-safety: print_job and probe_printer_status block and run on the blocking pool;
// print_bytes waits for that pool and must not itself run on it. Nothing serialises jobs: a second
// job on a serial printer in use fails with the port's in-use sentence.
//
//   UTIL_ASSIGN_OR_RETURN(auto route, printer::print_route(call));
//   UTIL_ASSIGN_OR_RETURN(auto delivery, printer::print_bytes(route, device, bytes));
//   if (delivery == printer::Delivery::printed || delivery == printer::Delivery::held)
//     store.audit({.action = "ticket.printed", ...});
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "kernel/dispatcher.h"
#include "platform/print_spooler.h"
#include "platform/tcp_client.h"
#include "printer/simulator.h"
#include "printer/status.h"
#include "scale/config.h"
#include "util/result.h"

namespace printer {

inline constexpr std::string_view kUsbThroughDevice = "{} is not a USB printer. Choose one from the list.";
inline constexpr std::string_view kUsbNotFound = "The USB printer {} was not found. Check it is plugged in and on.";
inline constexpr std::string_view kUsbBusy = "The USB printer {} is in use by another program.";
inline constexpr std::string_view kUsbDenied =
    "The USB printer {} may not be opened by this user. Add the user to the lp group, sign out and in again.";
inline constexpr std::string_view kUsbStopped = "The USB printer {} stopped taking the ticket.";
inline constexpr std::string_view kSimulatorOnScreen = "The printer simulator prints on screen only.";
inline constexpr std::string_view kEnterAddress = "Enter the printer's IP address.";
inline constexpr std::string_view kNoSuchAddress = "{} is not an address the console can find.";
inline constexpr std::string_view kDidNotAnswer = "The printer at {}:{} did not answer. Check it is on and on the network.";
inline constexpr std::string_view kStoppedTaking = "The printer stopped taking the ticket: {}.";
inline constexpr std::string_view kStoppedAnswering = "The printer stopped answering: {}.";
inline constexpr std::string_view kQueueNotOpened = "The printer \"{}\" could not be opened. Check it is installed.";
inline constexpr std::string_view kQueueRefused = "The printer \"{}\" refused the ticket.";
inline constexpr std::string_view kQueueStopped = "The printer \"{}\" stopped taking the ticket.";
inline constexpr std::string_view kJobEnded = "The print job ended before it finished.";
inline constexpr std::string_view kProbeEnded = "The printer status request ended before it finished.";

// The title of every spooler job.
inline constexpr std::string_view kJobTitle = "Dravenley ticket";

// How long a status reply may take.
inline constexpr std::chrono::milliseconds kReplyWait{600};
// The least job timeout, however small `timeout_ms` is.
inline constexpr std::chrono::milliseconds kLeastJobTimeout{500};

enum class Delivery : std::uint8_t {
  printed,  // the printer took the bytes
  held,     // a simulated printer holds the ticket back while a fault switch is on
};

// What the routes need of the application. The referenced objects outlive every job.
struct PrintRoute {
  simulator::Printers& printers;
  platform::PrintSpooler& spooler;
  kernel::EventHub& events;
  kernel::ThreadPool& blocking;
};

// The route of a command's call; fails with the dispatcher's "state not managed" sentence when the
// simulator or the spooler is not registered.
[[nodiscard]] util::Result<PrintRoute> print_route(const kernel::Call& call);

// The larger of `timeout_ms` and 500 ms; 3000 ms for a printer without printer settings.
std::chrono::milliseconds job_timeout(const scale::config::DeviceConfig& printer);

// One job on `printer`: a simulator takes it in-process; any other runs print_job on the blocking
// pool and, once it succeeded, shows the same bytes on that printer's on-screen paper. Emits
// `printer-paper` in both cases. Fails with the route's sentence unchanged.
[[nodiscard]] util::Result<Delivery> print_bytes(const PrintRoute& route, const scale::config::DeviceConfig& printer,
                                                 std::string bytes);

// The device route of one job (blocking).
[[nodiscard]] util::Status print_job(platform::PrintSpooler& spooler, const scale::config::DeviceConfig& printer,
                                     std::string_view bytes);

// A TCP connection to the printer's host (trimmed for the lookup) and port, connected within
// `timeout`, with that send time-out and a 600 ms receive time-out (blocking).
[[nodiscard]] util::Result<platform::TcpClient> connect_network_printer(const scale::config::DeviceConfig& printer,
                                                                        std::chrono::milliseconds timeout);

// The printer's status over serial or TCP; every flag false for the other routes (blocking).
[[nodiscard]] util::Result<PrinterStatus> probe_printer_status(const scale::config::DeviceConfig& printer);

// The status of `printer` for the printer_status command: a simulator's from its switches, any
// other's probed on the blocking pool.
[[nodiscard]] util::Result<PrinterStatus> printer_status(const PrintRoute& route,
                                                         const scale::config::DeviceConfig& printer);

// Emits `printer-paper` {device_id, name, outcome}; a failure to emit is ignored.
void emit_printer_paper(kernel::EventHub& events, const scale::config::DeviceConfig& printer,
                        const simulator::PrintOutcome& outcome);

}  // namespace printer
