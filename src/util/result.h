// Results of operations that may fail with one operator-facing sentence.
//
// A failing call returns the sentence ("The key file could not be saved."); a lower-level
// cause is appended after a colon by the caller that adds context. Usage:
//
//   util::Result<int> parse_port(std::string_view text);
//   auto port = parse_port(text);
//   if (!port) return util::fail(port.error());
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace util {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

// The failure value of any Result: `return util::fail("Sign in first.");`
inline std::unexpected<std::string> fail(std::string sentence) {
  return std::unexpected<std::string>(std::move(sentence));
}

inline Status ok() { return {}; }

}  // namespace util

// Returns the failure of `expr` (a Result or Status) from the enclosing function.
#define UTIL_RETURN_IF_ERROR(expr)                                 \
  do {                                                             \
    if (auto util_status_ = (expr); !util_status_)                 \
      return ::util::fail(std::move(util_status_).error());        \
  } while (false)
