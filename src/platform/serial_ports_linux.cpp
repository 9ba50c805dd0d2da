#include "platform/serial_ports.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

namespace platform {
namespace fs = std::filesystem;

namespace {

// Subsystems of the tty layers between a port and the device that carries it.
constexpr std::array<std::string_view, 3> kTtyLayers = {"tty", "usb-serial", "serial-base"};

// Whether `path` lies strictly inside `root` (both canonical).
bool is_inside(const fs::path& path, const fs::path& root) {
  const auto [root_end, path_at] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end() && path_at != path.end();
}

// The name of the subsystem `dir` belongs to, or "" when it names none.
std::string subsystem_of(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_symlink(dir / "subsystem", ec)) return "";
  const fs::path target = fs::canonical(dir / "subsystem", ec);
  return ec ? std::string() : target.filename().string();
}

// The bus of the nearest device at or above the tty's device that is not a tty layer.
std::string bus_of(const fs::path& tty_entry, const fs::path& root) {
  std::error_code ec;
  const fs::path device = fs::canonical(tty_entry / "device", ec);
  if (ec) return "";
  for (fs::path dir = device; is_inside(dir, root); dir = dir.parent_path()) {
    const std::string subsystem = subsystem_of(dir);
    if (subsystem.empty()) continue;
    if (std::find(kTtyLayers.begin(), kTtyLayers.end(), subsystem) == kTtyLayers.end()) return subsystem;
  }
  return "";
}

// The /sys/class/tty entry of a listed path: "/dev/ttyUSB0" is "ttyUSB0"; a "/" further into the
// name is written "!" there.
fs::path tty_entry(const fs::path& root, std::string_view path) {
  std::string name(path.substr(std::string_view("/dev/").size()));
  std::replace(name.begin(), name.end(), '/', '!');
  return root / "class" / "tty" / name;
}

}  // namespace

std::vector<SerialPortEntry> list_serial_ports(const fs::path& sysfs_root) {
  auto listed = brv_weigh::transport::list_ports(sysfs_root);
  if (!listed) return {};
  std::error_code ec;
  const fs::path root = fs::canonical(sysfs_root, ec);
  if (ec) return {};
  std::vector<SerialPortEntry> ports;
  ports.reserve(listed->size());
  for (auto& port : *listed) {
    std::string bus = bus_of(tty_entry(root, port.name), root);
    ports.push_back(SerialPortEntry{std::move(port.name), std::move(bus), std::move(port.usb)});
  }
  return ports;
}

}  // namespace platform
