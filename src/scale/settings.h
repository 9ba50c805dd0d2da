// File: scale/settings.h
//
// The serial line checks: combinations of serial settings that a port can't take, checked before
// anything is applied to a port. Only reads the settings; never fails.
//
//   for (const scale::settings::Issue& issue : scale::settings::validate(device.serial))
//     show(issue.field, issue.message);
#pragma once

#include <string>
#include <vector>

#include "scale/serial_config.h"

namespace scale::settings {

// One problem of the serial settings.
struct Issue {
  std::string field;    // the setting's key: data_bits, baud, stop_bits, xon_char or read_timeout_ms
  std::string message;  // one whole sentence
};

// Every problem, in the order: data bits, baud rate, stop bits, XON/XOFF characters, time-outs.
std::vector<Issue> validate(const config::SerialConfig& serial);

}  // namespace scale::settings
