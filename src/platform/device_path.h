// The device node a serial port path names, with every symbolic link resolved, so that two names
// of one port (a /dev/serial/by-id or by-path alias and the /dev/ttyUSB0 it points at) compare
// equal; stands in for the Windows serial device map, where a COM name is the port itself.
//
// Thread-safety: reads the file system only; any thread.
//
//   if (platform::canonical_device_path(a) == platform::canonical_device_path(b) && ...)
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The absolute path of the file `path` names after resolving every symbolic link, "." and "..";
// none for an empty path or one that does not exist or cannot be resolved (a typed-in name such as
// "COM4", a port that is unplugged).
std::optional<std::string> canonical_device_path(std::string_view path);

}  // namespace platform
