// Standard Base64 (RFC 4648, alphabet with + and /, padded).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace util {

std::string base64_encode(std::string_view bytes);

// Strict: the padded standard alphabet only, no white space; none on any other input.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace util
