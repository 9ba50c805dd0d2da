// Lower-case hexadecimal text of bytes, and its reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace util {

std::string hex_lower(const std::uint8_t* data, std::size_t size);
std::string hex_lower(std::string_view bytes);

// Reads pairs of hexadecimal digits, either letter case, nothing else; none for an odd length
// or a character that is not a hex digit.
std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text);

}  // namespace util
