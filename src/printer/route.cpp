/*
 * Carries finished jobs and status requests to a printer and turns failures into sentences for the
 * user. print_bytes and printer_status first split simulators, answered in-process, from real
 * devices, whose blocking work runs on the pool through print_job and probe_printer_status. Those
 * two pick the route from the device's connection. A real printer's job reaches the on-screen
 * paper only after the device route succeeded, so the screen shows no copy of a failed job.
 */
#include "printer/route.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "platform/usb_printer.h"
#include "printer/slip_text.h"
#include "scale/line_plan.h"
#include "scale/os_linux.h"
#include "util/text.h"

namespace printer {
namespace {

using scale::config::Connection;
using scale::config::DeviceConfig;

using kernel::on_blocking_pool;

// An entry without printer settings is shown on 80 mm paper.
scale::config::Paper paper_of(const DeviceConfig& printer) {
  return printer.printer ? printer.printer->paper : scale::config::Paper::mm80;
}

// The job on the on-screen paper of `printer` (its own as a simulator, or the copies of a real
// printer), announced to the screens; the simulator's refusal of a job past its held bound.
util::Result<simulator::PrintOutcome> show_on_screen(const PrintRoute& route, const DeviceConfig& printer,
                                                     std::string_view bytes) {
  UTIL_ASSIGN_OR_RETURN(auto outcome,
                        route.printers.receive(printer.id, printer.name, paper_of(printer), bytes, printed_at_text(),
                                               simulator::source_of(printer)));
  // Reached only when the job was accepted; a refusal returns above without an event.
  emit_printer_paper(route.events, printer, outcome);
  return outcome;
}

util::Status print_serial(const DeviceConfig& printer, std::string_view bytes) {
  auto port = scale::os_linux::SerialPort::open(printer.serial.port, scale::settings::line_plan(printer.serial));
  if (!port) return util::fail(port.error().message);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (auto sent = port->write({data, bytes.size()}); !sent) return util::fail(sent.error().message);
  return util::ok();
}

util::Status print_tcp(const DeviceConfig& printer, std::string_view bytes) {
  UTIL_ASSIGN_OR_RETURN(auto link, connect_network_printer(printer, job_timeout(printer)));
  if (auto sent = link.send_all(bytes); !sent) return util::fail(fmt::format(kStoppedTaking, sent.error()));
  return util::ok();
}

util::Status print_spooled(platform::PrintSpooler& spooler, const DeviceConfig& printer, std::string_view bytes) {
  // Without printer settings the name is empty and still goes to the spooler, whose answer decides
  // the result.
  const std::string target = printer.printer ? printer.printer->target : std::string();
  auto sent = spooler.print_raw(target, kJobTitle, bytes);
  if (sent) return util::ok();
  switch (sent.error()) {
    case platform::SpoolFault::not_installed: return util::fail(fmt::format(kQueueNotOpened, target));
    case platform::SpoolFault::refused: return util::fail(fmt::format(kQueueRefused, target));
    // Any other fault reads as a queue that stopped partway.
    default: return util::fail(fmt::format(kQueueStopped, target));
  }
}

util::Status print_usb(const DeviceConfig& printer, std::string_view bytes) {
  const std::string target = printer.printer ? printer.printer->target : std::string();
  auto sent = platform::write_usb_printer(target, bytes, job_timeout(printer));
  if (sent) return util::ok();
  // Each listed fault gets a sentence telling the user what to check; the rest are reported as a
  // printer that stopped.
  switch (sent.error().fault) {
    case platform::DeviceFault::not_a_printer: return util::fail(fmt::format(kUsbThroughDevice, target));
    case platform::DeviceFault::not_found: return util::fail(fmt::format(kUsbNotFound, target));
    case platform::DeviceFault::busy: return util::fail(fmt::format(kUsbBusy, target));
    case platform::DeviceFault::denied: return util::fail(fmt::format(kUsbDenied, target));
    default: return util::fail(fmt::format(kUsbStopped, target));
  }
}

util::Result<PrinterStatus> probe_serial(const DeviceConfig& printer) {
  auto port = scale::os_linux::SerialPort::open(printer.serial.port, scale::settings::line_plan(printer.serial));
  if (!port) return util::fail(port.error().message);
  // One slot for each request, empty until its reply arrives, so silence stays distinct from a
  // reply byte of 0.
  std::optional<std::uint8_t> replies[std::size(kStatusRequests)];
  for (std::size_t k = 0; k < std::size(kStatusRequests); ++k) {
    const std::uint8_t request[] = {0x10, 0x04, kStatusRequests[k]};
    if (auto sent = port->write(request); !sent) return util::fail(sent.error().message);
    std::uint8_t reply = 0;
    // Each reply is awaited before the next request goes out, which ties it to its slot. A silent
    // printer uses up the 600 ms wait for every request.
    auto got = port->read({&reply, 1}, kReplyWait);
    if (!got) return util::fail(got.error().message);
    // A read that brings no byte is not an error: the slot stays empty and status_from_replies
    // judges it.
    if (*got == 1) replies[k] = reply;
  }
  // The arguments go by position, so they depend on the order of kStatusRequests.
  return status_from_replies(replies[0], replies[1], replies[2]);
}

util::Result<PrinterStatus> probe_tcp(const DeviceConfig& printer) {
  UTIL_ASSIGN_OR_RETURN(auto link, connect_network_printer(printer, job_timeout(printer)));
  std::optional<std::uint8_t> replies[std::size(kStatusRequests)];
  for (std::size_t k = 0; k < std::size(kStatusRequests); ++k) {
    const char request[] = {0x10, 0x04, static_cast<char>(kStatusRequests[k])};
    if (auto sent = link.send_all({request, sizeof request}); !sent) {
      return util::fail(fmt::format(kStoppedAnswering, sent.error()));
    }
    // The wait is bounded by the receive time-out that connect_network_printer set on the link.
    replies[k] = link.receive_byte();
  }
  return status_from_replies(replies[0], replies[1], replies[2]);
}

}  // namespace

// The route only refers to the shared simulator and spooler states, so making one for each call is
// cheap. The first state that cannot be had ends the function with its own error.
util::Result<PrintRoute> print_route(const kernel::Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto printers, call.state<simulator::Printers>("printers"));
  UTIL_ASSIGN_OR_RETURN(auto spooler, call.state<platform::PrintSpooler>("spooler"));
  return PrintRoute{*printers, *spooler, call.events, call.blocking};
}

std::chrono::milliseconds job_timeout(const DeviceConfig& printer) {
  if (!printer.printer) return std::chrono::milliseconds(3000);
  // A saved 200 becomes 500, while a saved 8000 stays 8000.
  return std::max(std::chrono::milliseconds(printer.printer->timeout_ms), kLeastJobTimeout);
}

util::Result<Delivery> print_bytes(const PrintRoute& route, const DeviceConfig& printer, std::string bytes) {
  if (printer.connection == Connection::simulator) {
    UTIL_ASSIGN_OR_RETURN(const auto outcome, show_on_screen(route, printer, bytes));
    // A held job is a success with a different answer, not an error, so callers have to look at
    // the value to tell the two apart.
    return outcome.problem ? Delivery::held : Delivery::printed;
  }
  // Named separately so the task refers to the spooler itself and not to `route`. The printer and
  // the bytes are copied into the task; the bytes are needed here again afterwards for the
  // on-screen copy.
  platform::PrintSpooler& spooler = route.spooler;
  auto job = on_blocking_pool<bool>(
      route.blocking,
      [&spooler, printer, bytes]() -> util::Result<bool> {
        UTIL_RETURN_IF_ERROR(print_job(spooler, printer, bytes));
        // The value carries no meaning; below, only success or failure is tested.
        return true;
      },
      kJobEnded);
  if (!job) return util::fail(job.error());
  (void)show_on_screen(route, printer, bytes);  // a copy is never refused
  return Delivery::printed;
}

util::Status print_job(platform::PrintSpooler& spooler, const DeviceConfig& printer, std::string_view bytes) {
  switch (printer.connection) {
    case Connection::serial: return print_serial(printer, bytes);
    case Connection::tcp: return print_tcp(printer, bytes);
    case Connection::os_printer: return print_spooled(spooler, printer, bytes);
    case Connection::usb_printer: return print_usb(printer, bytes);
    // print_bytes handles simulators before it gets here, so this answers direct callers only.
    case Connection::simulator: return util::fail(std::string(kSimulatorOnScreen));
  }
  // Reached only if `connection` holds a value outside the cases above.
  return util::fail(std::string(kSimulatorOnScreen));
}

util::Result<platform::TcpClient> connect_network_printer(const DeviceConfig& printer,
                                                          std::chrono::milliseconds timeout) {
  if (!printer.tcp) return util::fail(std::string(kEnterAddress));
  const auto& tcp = *printer.tcp;
  const auto address = platform::resolve_first(std::string(util::trim_white_space(tcp.host)), tcp.port);
  // The lookup uses the trimmed host, but the sentence shows it as saved.
  if (!address) return util::fail(fmt::format(kNoSuchAddress, tcp.host));
  // The same limit applies twice: to connecting here and to sending afterwards.
  auto link = platform::TcpClient::connect(*address, timeout);
  if (!link) return util::fail(fmt::format(kDidNotAnswer, tcp.host, tcp.port));
  (void)link->set_timeouts(timeout, kReplyWait);  // a time-out that cannot be set is not a failure
  return *std::move(link);
}

util::Result<PrinterStatus> probe_printer_status(const DeviceConfig& printer) {
  switch (printer.connection) {
    case Connection::serial: return probe_serial(printer);
    case Connection::tcp: return probe_tcp(printer);
    // These routes are not asked anything, so a successful result with no flag set does not show
    // that the printer is ready.
    default: return PrinterStatus{};
  }
}

util::Result<PrinterStatus> printer_status(const PrintRoute& route, const DeviceConfig& printer) {
  if (printer.connection == Connection::simulator) return simulator::status_of(route.printers.switches(printer.id));
  // The task holds its own copy of the printer entry.
  return on_blocking_pool<PrinterStatus>(
      route.blocking, [printer] { return probe_printer_status(printer); }, kProbeEnded);
}

void emit_printer_paper(kernel::EventHub& events, const DeviceConfig& printer, const simulator::PrintOutcome& outcome) {
  // The paper has already taken the job by now. An exception escaping from building or emitting
  // the payload would make a finished print look failed and invite a second one.
  try {
    nlohmann::ordered_json payload;
    payload["device_id"] = printer.id;
    payload["name"] = printer.name;
    payload["outcome"] = outcome.to_json();
    events.emit("printer-paper", payload);
  } catch (const std::exception&) {
    // The screens miss one update; the print itself stands.
  }
}

}  // namespace printer
