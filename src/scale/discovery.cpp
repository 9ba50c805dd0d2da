/*
 * Builds the list of ports a device can be set to, from what the platform reports and what was
 * typed in, and turns each into JSON. `list_ports` makes a `PortInfo` of every system entry first
 * and adds typed-in paths after them, so a typed-in path is compared with what the system already
 * reported. Both kinds take their display name from `typed_in_name`; only system entries get an
 * identity from `parse_identity`.
 */
#include "scale/discovery.h"

#include <algorithm>
#include <array>

#include "scale/config_json.h"

namespace scale::discovery {

namespace {

constexpr std::array<std::string_view, 4> kNativeBuses = {"pnp", "acpi", "platform", "amba"};

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

Interface interface_of(const platform::SerialPortEntry& entry) {
  if (entry.bus == "usb") return Interface::usb;
  if (entry.bus == "bluetooth") return Interface::bluetooth;
  if (entry.bus == "pci") return Interface::pci;
  if (std::find(kNativeBuses.begin(), kNativeBuses.end(), entry.bus) != kNativeBuses.end()) return Interface::native;
  // The bus name decides first, and a USB identity counts only when the bus is none of the known
  // ones: an entry on "pci" that also has USB data stays pci.
  return entry.usb ? Interface::usb : Interface::unknown;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

PortInfo reported(const platform::SerialPortEntry& entry) {
  PortInfo port;
  port.path = entry.path;
  port.name = typed_in_name(entry.path);
  if (entry.usb) {
    port.manufacturer = entry.usb->manufacturer;
    port.product = entry.usb->product;
    port.description = entry.usb->product;
  }
  port.fingerprint = parse_identity(entry);
  // This must follow `parse_identity`, which turns an empty serial number into none, so an adapter
  // reporting "" gets the warning too. A port without a vendor id gets no warning.
  if (port.fingerprint.vid && !port.fingerprint.serial_number) port.warning = std::string(NO_SERIAL_WARNING);
  return port;
}

PortInfo typed_in(const std::string& path) {
  PortInfo port;
  port.path = path;
  port.name = typed_in_name(path);
  port.description = std::string(TYPED_IN);
  port.fingerprint.interface = Interface::virtual_port;
  return port;
}

}  // namespace

nlohmann::ordered_json to_json(const PortInfo& port) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["path"] = port.path;
  value["name"] = port.name;
  value["manufacturer"] = or_null(port.manufacturer);
  value["product"] = or_null(port.product);
  value["description"] = or_null(port.description);
  // The ordered JSON type is asked for by name so that the fingerprint's keys keep their written
  // order, as the outer object's do.
  value["fingerprint"] = config::to_json<nlohmann::ordered_json>(port.fingerprint);
  value["warning"] = or_null(port.warning);
  return value;
}

Fingerprint parse_identity(const platform::SerialPortEntry& entry) {
  Fingerprint fingerprint;
  fingerprint.interface = interface_of(entry);
  if (entry.usb) {
    fingerprint.vid = entry.usb->vid;
    fingerprint.pid = entry.usb->pid;
    // An empty serial number would look like an identity that every such adapter shares, so it is
    // stored as none.
    if (entry.usb->serial_number && !entry.usb->serial_number->empty()) {
      fingerprint.serial_number = entry.usb->serial_number;
    }
    fingerprint.location = entry.usb->location;
  }
  return fingerprint;
}

std::string typed_in_name(std::string_view path) {
  std::string_view rest = path;
  if (!rest.empty() && is_separator(rest.back())) rest.remove_suffix(1);
  // A Windows device path names no file: \\.\COM12 and \\?\COM12 are names as a whole.
  if (path.starts_with("\\\\.\\") || path.starts_with("\\\\?\\")) {
    if (std::none_of(rest.begin() + 4, rest.end(), is_separator)) return std::string(path);
  }
  const auto cut = std::find_if(rest.rbegin(), rest.rend(), is_separator);
  // `rend() - cut` is the index just after the last separator: in "/dev/ttyUSB0" it is 5, which
  // leaves "ttyUSB0". With no separator it is 0 and the whole text remains.
  const std::string_view last = rest.substr(static_cast<std::size_t>(rest.rend() - cut));
  // For "/" nothing is left after the trailing separator is removed, so the text itself serves as
  // the name.
  return last.empty() ? std::string(path) : std::string(last);
}

std::vector<PortInfo> list_ports(const std::vector<std::string>& manual, const std::filesystem::path& sysfs_root) {
  std::vector<PortInfo> ports;
  for (const auto& entry : platform::list_serial_ports(sysfs_root)) ports.push_back(reported(entry));
  for (const std::string& path : manual) {
    // The name is compared as well, so typing "ttyUSB0" adds no second row beside "/dev/ttyUSB0".
    // Typed-in ports added earlier in this loop are in `ports` too, which drops repeats.
    const bool known = std::any_of(ports.begin(), ports.end(),
                                   [&](const PortInfo& port) { return port.path == path || port.name == path; });
    if (!known) ports.push_back(typed_in(path));
  }
  // One port per path, the first listed; then by path, byte by byte.
  std::vector<PortInfo> unique;
  // Typed-in paths are already unique here, so this pass matters for a path the system reports
  // twice.
  for (auto& port : ports) {
    const bool seen = std::any_of(unique.begin(), unique.end(), [&](const PortInfo& u) { return u.path == port.path; });
    if (!seen) unique.push_back(std::move(port));
  }
  // Byte order is not number order: "COM10" comes before "COM2".
  std::stable_sort(unique.begin(), unique.end(), [](const PortInfo& a, const PortInfo& b) { return a.path < b.path; });
  return unique;
}

}  // namespace scale::discovery
