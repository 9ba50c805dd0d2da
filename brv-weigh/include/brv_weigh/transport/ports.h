// File: brv_weigh/transport/ports.h
//
// The serial ports of this machine as the kernel lists them under /sys/class/tty: each port's
// device path and, for a USB adapter, its USB identity (vendor id, product id, serial number,
// manufacturer and product), read from the USB device above the tty in the sysfs device tree.
// Virtual terminals and placeholder legacy ports (no device, or a platform device) are left out.
//
// Thread-safety: `list_ports` reads the file system only and may run on any thread.
//
//   auto ports = brv_weigh::transport::list_ports();
//   for (const auto& port : *ports)
//     if (port.usb) log(port.name, port.usb->vid, port.usb->pid);   // "/dev/ttyUSB0", 0x0403, 0x6001
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brv_weigh/transport/transport.h"

namespace brv_weigh::transport {

struct UsbIdentity {
  std::uint16_t vid = 0;  // USB vendor id
  std::uint16_t pid = 0;  // USB product id
  std::optional<std::string> serial_number;
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  // Where the port sits on the USB tree: the name of the USB interface the tty hangs under, bus
  // and hub ports then configuration and interface ("1-1.2:1.0"); stays the same while the
  // adapter stays in the same socket, and tells the ports of a multi-port adapter apart.
  std::optional<std::string> location;
  friend bool operator==(const UsbIdentity&, const UsbIdentity&) = default;
};

// A listed port: its path ("/dev/ttyUSB0") and, for a USB port, its identity. A listed port
// carries no interface number.
struct ListedPort {
  std::string name;
  std::optional<UsbIdentity> usb;
  friend bool operator==(const ListedPort&, const ListedPort&) = default;
};

// The ports under `sysfs_root`/class/tty (tests pass a fake tree), in ascending order of name.
// Error: Io when the tty class folder cannot be read. An entry that cannot be read is left out;
// unreadable USB attributes leave the port without that attribute (or without a USB identity when
// the ids are unreadable).
[[nodiscard]] TransportResult<std::vector<ListedPort>> list_ports(
    const std::filesystem::path& sysfs_root = "/sys");

// How a serial transport lists ports when it looks for its adapter by USB identity.
using PortLister = std::function<TransportResult<std::vector<ListedPort>>()>;

}  // namespace brv_weigh::transport
