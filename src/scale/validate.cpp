/*
 * Checks a device's settings and gathers a sentence for each problem found, so an empty list means
 * nothing was found. validate_device looks at the ID and name, then sends a printer to
 * printer::validate and checks the connection of other devices itself. The serial, decimals and
 * display step checks after that apply to both. join_problems makes one text of such a list.
 */
#include "scale/validate.h"

#include "scale/network.h"
#include "scale/settings.h"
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
      // The test for a missing tcp comes first, so the host and port are read only when it is
      // there; port 0 counts as not entered.
      if (!device.tcp || util::is_blank(device.tcp->host) || device.tcp->port == 0) {
        problems.emplace_back("Enter the printer's IP address and port (usually 9100).");
      }
      break;
    case Connection::usb_printer:
      problems.emplace_back(
          "On Linux a USB printer is used through its CUPS queue. Choose Installed printer.");
      break;
    case Connection::os_printer:
      if (!device.printer || util::is_blank(device.printer->target)) {
        problems.emplace_back("Choose the installed printer.");
      }
      break;
  }
  // Stands outside the switch, so it applies whatever the connection.
  if (device.legal.legal_for_trade) problems.emplace_back("Legal for trade applies to scales, not printers.");
  return problems;
}

}  // namespace printer

namespace scale::config {

std::vector<std::string> validate_device(const DeviceConfig& device) {
  std::vector<std::string> problems;
  const auto append = [&problems](std::vector<std::string> more) {
    for (std::string& problem : more) problems.push_back(std::move(problem));
  };
  if (util::is_blank(device.id)) problems.emplace_back("This hardware entry has no ID.");
  if (util::is_blank(device.name)) problems.emplace_back("Give it a name, such as Weighbridge scale.");

  if (device.device_type == DeviceType::printer) {
    // The leading :: starts the lookup at the global namespace, where printer is declared beside
    // scale.
    append(::printer::validate(device));
  } else if (device.connection == Connection::usb_printer || device.connection == Connection::os_printer) {
    problems.emplace_back("Only printers can use a USB printer or installed printer connection.");
  } else if (device.connection == Connection::tcp) {
    append(network::validate(device.tcp));
  }

  // Not part of the branches above, so a serial printer gets these checks as well as its port
  // check.
  if (device.connection == Connection::serial) {
    for (settings::Issue& issue : settings::validate(device.serial)) problems.push_back(std::move(issue.message));
  }
  // Unset passes, 6 passes and 7 is reported.
  if (device.implied_decimals && *device.implied_decimals > 6) {
    problems.emplace_back("Implied decimals can be at most 6.");
  }
  if (device.normalize.resolution && *device.normalize.resolution <= brv_weigh::Decimal()) {
    problems.emplace_back("The display step must be more than zero.");
  }
  return problems;
}

std::string join_problems(const std::vector<std::string>& problems) {
  std::string joined;
  for (const std::string& problem : problems) {
    // The space goes before every sentence but the first: "A." and "B." give "A. B.", and an empty
    // list gives an empty text.
    if (!joined.empty()) joined += ' ';
    joined += problem;
  }
  return joined;
}

}  // namespace scale::config
