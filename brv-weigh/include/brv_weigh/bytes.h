// File: brv_weigh/bytes.h
//
// Byte helpers: the one way bytes are shown to people (`hex_dump`), and the two text forms in
// which protocol profiles write byte strings: escaped byte text (`unescape_bytes`,
// `escape_bytes`) and the digits of a `hex` object (`parse_hex_bytes`).
//
// Escaped byte text: every character other than a backslash stands for its own UTF-8 bytes; a
// backslash starts one of the escapes \" \0 \\ \n \r \t or \xHH (exactly two hex digits, either
// case). Hex digits: two per byte, high nibble first, either case; space, "-" and ":" may stand
// anywhere as separators.
//
// Thread-safety: pure functions without state. Units: bytes.
//
//   auto bytes = brv_weigh::bytes::unescape_bytes("P+058870\\r\\n");   // 10 bytes
//   brv_weigh::bytes::hex_dump(*bytes);    // "50 2B 30 35 38 38 37 30 0D 0A"
//   brv_weigh::bytes::escape_bytes(*bytes);  // "P+058870\r\n" with backslash escapes
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brv_weigh::bytes {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Each byte as two upper-case hex digits, separated by one space: {13, 10, 255} gives
// "0D 0A FF"; no bytes give "". One allocation.
std::string hex_dump(ByteView bytes);

// Escaped byte text of `bytes`: 9, 10, 13 as \t \n \r; 34 as \"; 92 as \\; other bytes below
// 32 or above 126 as \x and two upper-case digits (0 gives \x00, never \0); the rest as their
// characters. `unescape_bytes` of the result gives `bytes` again.
std::string escape_bytes(ByteView bytes);

// The bytes of escaped byte text (`text` is UTF-8), or the text of the first refusal:
//   "text ends with a lone `\`", "unknown escape `\{c}`",
//   "`\x{cc}` is not a two-digit hex escape" (the at most two characters after \x).
[[nodiscard]] std::expected<Bytes, std::string> unescape_bytes(std::string_view text);

// The bytes of the digits of a profile's `hex` object, or the refusal (naming the text as
// written): "hex `{}` has an odd number of digits", "`{}` is not valid hex". "" gives no bytes.
[[nodiscard]] std::expected<Bytes, std::string> parse_hex_bytes(std::string_view text);

}  // namespace brv_weigh::bytes
