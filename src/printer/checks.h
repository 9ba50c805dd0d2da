// File: printer/checks.h
//
// The checks of a printer device: its connection first, then its legal setting. Only reads the
// settings; never fails.
#pragma once

#include <string>
#include <vector>

#include "scale/config.h"

namespace printer {

// Every problem of a printer's settings, as whole sentences in check order.
std::vector<std::string> validate(const scale::config::DeviceConfig& device);

}  // namespace printer
