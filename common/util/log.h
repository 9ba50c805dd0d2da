// One line on standard error: the console's log. A line that cannot be written (the stream closed,
// a full disk, a pipe whose reader is gone) is dropped; it never throws, raises SIGPIPE or ends the
// program, so a failure can always be logged from a catch block or a destructor.
//
// Thread safety: any thread may log at any time; each line is handed to the system in one write.
//
//   util::log_line("audit: {} was not recorded: {}", action, reason);
#pragma once

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace util {

// Writes `line` and a line feed to standard error, or nothing when it cannot.
void write_log_line(std::string_view line) noexcept;

// The formatted line, written as write_log_line does. A line that cannot be formatted (no memory)
// is dropped too.
template <typename... Args>
void log_line(fmt::format_string<Args...> format, Args&&... args) noexcept {
  try {
    write_log_line(fmt::format(format, std::forward<Args>(args)...));
  } catch (...) {
  }
}

// Opens /dev/null on each of the standard input, output and error that is not open, so that no
// file the program opens later takes their numbers and receives its log lines. Called first in main.
void keep_standard_streams_open() noexcept;

}  // namespace util
