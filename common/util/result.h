// Results of operations that may fail with one operator-facing sentence.
//
// A failing call returns the sentence ("The key file could not be saved."); a lower-level
// cause is appended after a colon by the caller that adds context. Usage:
//
//   util::Result<int> parse_port(std::string_view text);
//   UTIL_ASSIGN_OR_RETURN(int port, parse_port(text));   // or the failure goes up unchanged
//   UTIL_RETURN_IF_ERROR(save_port(port));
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

#define UTIL_RESULT_CONCAT_INNER_(a, b) a##b
#define UTIL_RESULT_CONCAT_(a, b) UTIL_RESULT_CONCAT_INNER_(a, b)

// Declares (or assigns) `lhs` from the value of `rexpr`, a Result, or returns its failure from the
// enclosing function. `lhs` is a declaration (`auto port`, `const std::string& text`) or an
// existing variable; one use per line.
//
//   UTIL_ASSIGN_OR_RETURN(auto store, call.state<vehicle::Store>("store"));
#define UTIL_ASSIGN_OR_RETURN(lhs, rexpr) \
  UTIL_ASSIGN_OR_RETURN_IMPL_(UTIL_RESULT_CONCAT_(util_result_, __LINE__), lhs, rexpr)
#define UTIL_ASSIGN_OR_RETURN_IMPL_(result, lhs, rexpr)                       \
  auto result = (rexpr);                                                     \
  if (!result) return ::util::fail(std::move(result).error());              \
  lhs = *std::move(result)
