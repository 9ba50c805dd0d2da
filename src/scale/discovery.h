// File: scale/discovery.h
//
// The serial ports a device can be set to, each described as far as the system knows it
// (`PortInfo`: manufacturer, product, USB vendor and product ids, serial number and location),
// so that a device can remember its adapter's identity (its fingerprint) and find it again under
// another name. Ports the technician typed in are listed too, so a port the system does not
// report can still be chosen. Adapters without a serial number can only be told apart by the USB
// socket they are plugged into; their listing carries NO_SERIAL_WARNING.
//
// Thread-safety: no state; `list_ports` reads the file system on the caller's thread.
//
//   for (const PortInfo& port : scale::discovery::list_ports(devices.manual_ports))
//     rows.push_back(scale::discovery::to_json(port));   // {"path":"/dev/ttyUSB0","name":"ttyUSB0",...}
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/serial_ports.h"
#include "scale/fingerprint.h"

namespace scale::discovery {

inline constexpr std::string_view NO_SERIAL_WARNING =
    "This adapter has no serial number, so it is recognised by the USB socket it is plugged into. Keep it in the "
    "same socket; two identical adapters can't be told apart reliably.";

// The description of a port the technician typed in.
inline constexpr std::string_view TYPED_IN = "Virtual or typed-in port";

struct PortInfo {
  std::string path;  // the name to open: "/dev/ttyUSB0", or the text the technician typed
  std::string name;  // the tty's name ("ttyUSB0"); for a typed-in port the last component of its path
  std::optional<std::string> manufacturer;  // the USB device's manufacturer
  std::optional<std::string> product;       // the USB device's product name
  std::optional<std::string> description;   // the product name again, or TYPED_IN
  Fingerprint fingerprint;
  std::optional<std::string> warning;  // NO_SERIAL_WARNING for an adapter without a serial number
};

// The JSON of a listed port, keys in the order of PortInfo; absent values are null, and the
// fingerprint's ids are plain numbers (vendor 0x0403 is 1027).
nlohmann::ordered_json to_json(const PortInfo& port);

// The identity of a listed port: the interface by its bus (usb; bluetooth; pci; native for a
// motherboard or system-on-chip port: pnp, acpi, platform, amba; another bus usb when the port
// has a USB identity, else unknown) and, from its USB identity, the vendor and product ids, the
// serial number (none when empty) and the location.
Fingerprint parse_identity(const platform::SerialPortEntry& entry);

// The name of a typed-in port: the last component of `path` ("\" and "/" both separate, one
// trailing separator is ignored), or the whole text when it has none (a Windows device path such
// as \\.\COM12, or a text of separators only).
std::string typed_in_name(std::string_view path);

// The ports the system reports under `sysfs_root`, then each typed-in path of `manual` that no
// port listed so far has as its path or name (typed in earlier, too), as a virtual port; one port
// per path, sorted by path byte by byte. Never fails.
std::vector<PortInfo> list_ports(const std::vector<std::string>& manual,
                                 const std::filesystem::path& sysfs_root = "/sys");

}  // namespace scale::discovery
