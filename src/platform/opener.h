// Shows a folder, a file or an address to the operator with the desktop's own handler (xdg-open);
// stands in for the shell's opener. The path or address goes to the handler as one argument,
// never through a shell. What the handler prints goes to /dev/null, never to the console's
// terminal: its exit status is its answer.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace platform {

// Opens a folder in the file manager: open_file_with_desktop with xdg-open. Fails when the handler
// cannot be started or ends with any status but 0 (no desktop to show it with).
[[nodiscard]] util::Status open_with_desktop(const std::filesystem::path& path);
// Starts the handler for an address (a link of the page) without waiting for it; fails only when
// it cannot be started. The caller decides which addresses may leave.
[[nodiscard]] util::Status open_address_with_desktop(std::string_view address);

// How long open_file_with_desktop waits for the handler's exit status. xdg-open answers as soon as
// it has handed the file on; one still running after this is showing the file itself.
inline constexpr std::chrono::milliseconds OPENER_ANSWER_WAIT{5000};

// Hands a file to the desktop's handler (`program`, xdg-open unless a test names another) and
// reads its exit status: fails when it cannot be started or ends with any status but 0 (no
// program for that kind of file, a failed launch). A handler still running after `wait` counts as
// showing the file; it is reaped whenever it ends.
[[nodiscard]] util::Status open_file_with_desktop(const std::filesystem::path& path,
                                                  std::chrono::milliseconds wait = OPENER_ANSWER_WAIT,
                                                  const std::string& program = "xdg-open");

// The opener as an application state, so a test can put its own in place of the desktop's:
// callers use the registered one's `open`, and open_with_desktop when none is registered.
struct DesktopOpener {
  std::function<util::Status(const std::filesystem::path&)> open;
};

}  // namespace platform
