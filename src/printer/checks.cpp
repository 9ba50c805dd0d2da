/*
 * Turns a printer's settings into a list of sentences for the user, where an empty list means no
 * problem was found. The connection kind picks one check, which adds at most one sentence; the
 * legal setting is then checked whatever the connection.
 */
#include "printer/checks.h"

#include "util/text.h"

namespace printer {

std::vector<std::string> validate(const scale::config::DeviceConfig& device) {
  using scale::config::Connection;
  std::vector<std::string> problems;
  switch (device.connection) {
    case Connection::serial:
      if (util::is_blank(device.serial.port)) problems.emplace_back("Choose the printer's port.");
      break;
    case Connection::simulator:
      break;
    case Connection::tcp:
      // Tests that the TCP settings exist before reading them; a blank host and port 0 give the
      // same sentence.
      if (!device.tcp || util::is_blank(device.tcp->host) || device.tcp->port == 0) {
        problems.emplace_back("Enter the printer's IP address and port (usually 9100).");
      }
      break;
    case Connection::usb_printer:
      // This kind is reported whatever its other settings hold, so it cannot pass validation.
      problems.emplace_back(
          "On Linux a USB printer is used through its CUPS queue. Choose Installed printer.");
      break;
    case Connection::os_printer:
      if (!device.printer || util::is_blank(device.printer->target)) {
        problems.emplace_back("Choose the installed printer.");
      }
      break;
  }
  if (device.legal.legal_for_trade) problems.emplace_back("Legal for trade applies to scales, not printers.");
  return problems;
}

}  // namespace printer
