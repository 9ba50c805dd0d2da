// Standard Base64 (RFC 4648, alphabet with + and /, padded).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace util {

std::string base64_encode(std::string_view bytes);

// Strict: the padded standard alphabet only, no white space; none on any other input.
std::optional<std::string> base64_decode(std::string_view text);

// The most bytes base64_decode can give for `text`, known without decoding it.
inline std::size_t base64_decoded_size_bound(std::string_view text) { return text.size() / 4 * 3; }

}  // namespace util
