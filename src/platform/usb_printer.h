// File: platform/usb_printer.h
//
// USB printers as the kernel's printer class driver shows them: character devices
// /dev/usb/lp0, /dev/usb/lp1, ... that take a job's bytes as they are. Stands in for a Windows USB
// printer port. A path to write to must name such a device: a regular file, a directory, a block
// device or a path elsewhere is never opened for writing.
//
// Thread-safety: no shared state; each call opens and closes its own descriptor.
//
//   for (const std::string& path : platform::usb_printer_paths()) ...   // "/dev/usb/lp0"
//   if (auto sent = platform::write_usb_printer("/dev/usb/lp0", bytes, 3000ms); !sent) ...
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr std::string_view kUsbPrinterFolder = "/dev/usb";

enum class DeviceFault : std::uint8_t {
  not_a_printer,  // the path is not a USB printer's device (or not a character device)
  not_found,      // no such device (unplugged)
  busy,           // another program holds it
  denied,         // this user may not open it
  timed_out,      // the device did not take the bytes in time
  failed,         // any other system error (`code` says which)
};

struct DeviceError {
  DeviceFault fault = DeviceFault::failed;
  int code = 0;  // the errno behind it, 0 when none
};

// The character devices named lp followed by digits in `folder`, sorted by name, as full paths.
std::vector<std::string> usb_printer_paths(const std::filesystem::path& folder = kUsbPrinterFolder);

// True when `path` names /dev/usb/lp<digits> as written (no "..", no other folder).
bool is_usb_printer_path(std::string_view path);

// Writes every byte to the USB printer at `path`: refused as not_a_printer unless the path is a
// USB printer path and a character device (checked before and after the open).
[[nodiscard]] std::expected<void, DeviceError> write_usb_printer(const std::string& path, std::string_view bytes,
                                                                 std::chrono::milliseconds timeout);

// Writes every byte to the character device at `path` (any folder), each piece within `timeout`.
// Anything else (a regular file, a directory, a block device, a link to one) is refused as
// not_a_printer without being opened for writing.
[[nodiscard]] std::expected<void, DeviceError> write_character_device(const std::string& path, std::string_view bytes,
                                                                      std::chrono::milliseconds timeout);

}  // namespace platform
