// The port listing from sysfs: /sys/class/tty and the USB device above each tty.
#include "brv_weigh/transport/ports.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>

namespace brv_weigh::transport {
namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute file, without its line end; none when unreadable or empty.
std::optional<std::string> read_attribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

std::optional<std::uint16_t> read_hex_id(const fs::path& file) {
  const auto text = read_attribute(file);
  if (!text || text->empty() || text->size() > 4) return std::nullopt;
  std::uint16_t value = 0;
  const auto [end, failure] = std::from_chars(text->data(), text->data() + text->size(), value, 16);
  if (failure != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// The last component of where `link` leads, or "" when it leads nowhere.
std::string link_target_name(const fs::path& link) {
  std::error_code ec;
  const fs::path target = fs::canonical(link, ec);
  return ec ? std::string() : target.filename().string();
}

// Whether `path` lies strictly inside `root` (both canonical).
bool is_inside(const fs::path& path, const fs::path& root) {
  const auto [root_end, path_at] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end() && path_at != path.end();
}

// The USB identity of the nearest USB device at or above `device` (the directory holding
// idVendor and idProduct), staying inside `root`. Its location is the name of the directory just
// below that device on the way up (the USB interface), or none when the tty sits on the device.
std::optional<UsbIdentity> usb_identity(const fs::path& device, const fs::path& root) {
  fs::path below;
  for (fs::path dir = device; is_inside(dir, root); below = dir, dir = dir.parent_path()) {
    std::error_code ec;
    if (!fs::exists(dir / "idVendor", ec) || !fs::exists(dir / "idProduct", ec)) continue;
    const auto vid = read_hex_id(dir / "idVendor");
    const auto pid = read_hex_id(dir / "idProduct");
    if (!vid || !pid) return std::nullopt;
    std::optional<std::string> location;
    if (!below.empty()) location = below.filename().string();
    return UsbIdentity{*vid, *pid, read_attribute(dir / "serial"), read_attribute(dir / "manufacturer"),
                       read_attribute(dir / "product"), std::move(location)};
  }
  return std::nullopt;
}

// The listed port of one /sys/class/tty entry, or none for a virtual terminal, a pseudo-terminal
// or a legacy port placeholder.
std::optional<ListedPort> listed_port(const fs::directory_entry& entry, const fs::path& root) {
  std::error_code ec;
  const fs::path device = fs::canonical(entry.path() / "device", ec);
  if (ec || !is_inside(device, root)) return std::nullopt;
  // The 8250 driver registers placeholder ports (ttyS0 to ttyS31) that no hardware stands behind.
  if (link_target_name(device / "subsystem") == "platform" && link_target_name(device / "driver") == "serial8250") {
    return std::nullopt;
  }
  std::string name = entry.path().filename().string();
  std::replace(name.begin(), name.end(), '!', '/');  // sysfs writes a "/" in a device name as "!"
  return ListedPort{"/dev/" + name, usb_identity(device, root)};
}

}  // namespace

TransportResult<std::vector<ListedPort>> list_ports(const fs::path& sysfs_root) {
  std::error_code ec;
  const fs::path root = fs::canonical(sysfs_root, ec);
  if (ec) return std::unexpected(TransportError(error::IoError(ec)));
  fs::directory_iterator entries(root / "class" / "tty", ec);
  if (ec) return std::unexpected(TransportError(error::IoError(ec)));

  std::vector<ListedPort> ports;
  for (const auto& entry : entries) {
    if (auto port = listed_port(entry, root)) ports.push_back(std::move(*port));
  }
  std::sort(ports.begin(), ports.end(), [](const ListedPort& a, const ListedPort& b) { return a.name < b.name; });
  return ports;
}

}  // namespace brv_weigh::transport
