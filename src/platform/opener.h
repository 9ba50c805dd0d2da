// Shows a folder or file to the operator with the desktop's own handler (xdg-open); stands in for
// the shell's opener. The path goes to the handler as one argument, never through a shell.
#pragma once

#include <filesystem>
#include <functional>

#include "util/result.h"

namespace platform {

// Starts the handler without waiting for it. Fails when it cannot be started.
[[nodiscard]] util::Status open_with_desktop(const std::filesystem::path& path);

// The opener as an application state, so a test can put its own in place of the desktop's:
// callers use the registered one's `open`, and open_with_desktop when none is registered.
struct DesktopOpener {
  std::function<util::Status(const std::filesystem::path&)> open;
};

}  // namespace platform
