// File: scale/validate.h
//
// `validate_device`: every problem of one device's settings, each a whole sentence for the
// technician, in check order; an empty list means the device may be saved and run. A caller that
// reports them as one error joins them with a single space. Only reads the settings; never fails.
// `printer::validate` holds the printer checks it applies to printers.
//
//   auto problems = scale::config::validate_device(device);
//   if (!problems.empty()) return util::fail(scale::config::join_problems(problems));
#pragma once

#include <string>
#include <vector>

#include "scale/config.h"

namespace scale::config {

// In order: the id, the name; the printer checks for a printer, else the refusal of a printer
// connection, else the network checks on `tcp`; the serial checks on the `serial` connection (any
// device type); the implied decimals; the display step.
std::vector<std::string> validate_device(const DeviceConfig& device);

// The sentences joined with one space between them.
std::string join_problems(const std::vector<std::string>& problems);

}  // namespace scale::config

namespace printer {

// The checks of a printer device: its connection's settings first, then its legal setting.
std::vector<std::string> validate(const scale::config::DeviceConfig& device);

}  // namespace printer
