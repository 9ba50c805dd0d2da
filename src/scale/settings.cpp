/*
 * Checks serial settings against fixed ranges and against each other, going on after a failed
 * check so that several fields can be reported at once.
 */
#include "scale/settings.h"

namespace scale::settings {

std::vector<Issue> validate(const config::SerialConfig& serial) {
  using config::FlowControl;
  using config::StopBits;
  std::vector<Issue> issues;
  if (serial.data_bits < 5 || serial.data_bits > 8) {
    issues.push_back({"data_bits", "Data bits must be 5, 6, 7 or 8."});
  }
  if (serial.baud == 0 || serial.baud > 4'000'000) {
    issues.push_back({"baud", "Enter a baud rate between 1 and 4,000,000."});
  }
  if (serial.stop_bits == StopBits::one_and_half && serial.data_bits != 5) {
    issues.push_back({"stop_bits", "1.5 stop bits can only be used with 5 data bits."});
  } else if (serial.stop_bits == StopBits::two && serial.data_bits == 5) {
    issues.push_back({"stop_bits", "2 stop bits can't be used with 5 data bits. Use 1.5 stop bits."});
  }
  // Equal characters matter only under XON/XOFF flow control, so other modes may carry them.
  if (serial.flow == FlowControl::xon_xoff && serial.xon_char == serial.xoff_char) {
    issues.push_back({"xon_char", "The XON and XOFF characters must be different."});
  }
  // One issue covers both time-outs, so a zero write time-out is also reported under
  // read_timeout_ms.
  if (serial.read_timeout_ms == 0 || serial.write_timeout_ms == 0) {
    issues.push_back({"read_timeout_ms", "Timeouts must be at least 1 ms."});
  }
  return issues;
}

}  // namespace scale::settings
