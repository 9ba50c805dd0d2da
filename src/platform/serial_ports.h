// Serial ports as the kernel lists them under /sys/class/tty, with the bus each sits on and the
// USB identity of its adapter; stands in for SetupAPI's Ports class, the registry's PortName and
// the Configuration Manager's look-up of a port's parent device.
//
// Thread-safety: reads the file system only; any thread. Never fails: what cannot be read is
// left out (a port, or one of its attributes).
//
//   for (const auto& entry : platform::list_serial_ports())
//     log(entry.path, entry.bus);   // "/dev/ttyUSB0", "usb"
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brv_weigh/transport/ports.h"

namespace platform {

struct SerialPortEntry {
  std::string path;  // "/dev/ttyUSB0"
  // The subsystem of the nearest device above the tty that sits on a bus ("usb", "pci", "pnp",
  // "platform", "acpi", "bluetooth", "amba" ...), passing over the tty layers themselves ("tty",
  // "usb-serial", "serial-base"); empty when there is none.
  std::string bus;
  // Vendor and product id, serial number, manufacturer, product and location of the USB device
  // above the tty, read by the weighing library's listing; none for a port that is not on USB.
  std::optional<brv_weigh::transport::UsbIdentity> usb;
  friend bool operator==(const SerialPortEntry&, const SerialPortEntry&) = default;
};

// The real serial ports under `sysfs_root` (tests pass a fake tree), in ascending order of path;
// virtual terminals, pseudo-terminals and placeholder ports are left out. Empty when the tree
// cannot be read.
std::vector<SerialPortEntry> list_serial_ports(const std::filesystem::path& sysfs_root = "/sys");

}  // namespace platform
