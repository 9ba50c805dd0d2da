// File: platform/print_spooler.h
//
// The system's print queues for raw ESC/POS jobs: CUPS in place of the Windows print spooler
// (EnumPrinters, OpenPrinter/StartDocPrinter/WritePrinter). A job goes to a queue as one raw
// document ("application/vnd.cups-raw"), never through a shell `lp`.
//
// The CUPS spooler talks to the server libcups is pointed at (the CUPS_SERVER variable, the
// client.conf, else the local scheduler).
//
// Thread-safety: a spooler may be used from several threads at once (libcups keeps its default
// connection per thread).
//
//   auto spooler = platform::cups_spooler();
//   for (const std::string& queue : spooler->installed_printers()) ...
//   if (auto sent = spooler->print_raw("TM-T20", "Dravenley ticket", bytes); !sent) ...
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Which step of a raw job failed.
enum class SpoolFault : std::uint8_t {
  not_installed,  // no queue of that name (nothing was started)
  refused,        // the job or its document could not be started
  stopped,        // the bytes were not all taken, or the document could not be finished
};

class PrintSpooler {
 public:
  virtual ~PrintSpooler() = default;

  // The names of the queues, in the order the spooler lists them; empty when it cannot be asked.
  virtual std::vector<std::string> installed_printers() = 0;

  // One raw job of `bytes` titled `title` on the queue named exactly `queue`.
  [[nodiscard]] virtual std::expected<void, SpoolFault> print_raw(const std::string& queue, std::string_view title,
                                                                  std::string_view bytes) = 0;
};

std::shared_ptr<PrintSpooler> cups_spooler();

}  // namespace platform
