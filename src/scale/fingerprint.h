// File: scale/fingerprint.h
//
// `Fingerprint`: the stable identity of a serial adapter, kept in a device's serial settings so
// that its port is found again when the port's number changes. Filled by port discovery.
//
// Thread-safety: a plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scale::discovery {

// The kind of port.
enum class Interface : std::uint8_t { usb, pci, bluetooth, native, virtual_port, unknown };

// "usb", "pci", "bluetooth", "native", "virtual", "unknown".
std::string_view name(Interface interface);

struct Fingerprint {
  std::optional<std::uint16_t> vid;  // USB vendor id
  std::optional<std::uint16_t> pid;  // USB product id
  std::optional<std::string> serial_number;
  std::optional<std::string> location;  // a USB bus path such as "1-1.2:1.0"
  Interface interface = Interface::unknown;
};

}  // namespace scale::discovery
