// File: scale/network.h
//
// The network checks of a scale or generic device on the `tcp` connection. Only reads the
// settings; never fails. The protocol, the time-outs and `keepalive` are not checked.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "scale/config.h"

namespace scale::network {

// Missing settings give one sentence and nothing more; otherwise the host, then the port.
std::vector<std::string> validate(const std::optional<config::TcpConfig>& tcp);

}  // namespace scale::network
