/*
 * Turns bytes into printable text and back, in two forms: plain hex and text with backslash
 * escapes. `unescape_bytes` reads back what `escape_bytes` writes, and `parse_hex_bytes` reads
 * what `hex_dump` writes, so each pair round-trips. Both parsers return either all the bytes or a
 * message quoting the bad text, never a partial result. They step over input with `char_length`,
 * so a multi-byte UTF-8 character counts as one character.
 */
#include "brv_weigh/bytes.h"

#include <fmt/format.h>

namespace brv_weigh::bytes {
namespace {

constexpr char kUpperDigits[] = "0123456789ABCDEF";

// Accepts both cases and answers 0 to 15; -1 marks any other character, and the parsers turn it
// into an error.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length in bytes of the UTF-8 character that starts at `text[at]`, never past the end.
std::size_t char_length(std::string_view text, std::size_t at) {
  // The unsigned cast matters: where `char` is signed, a lead byte such as 0xC3 would be negative
  // and fail every comparison below. A stray continuation byte keeps length 1, so callers still
  // move forward.
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  length = std::min(length, text.size() - at);
  // Only continuation bytes belong to the character; a broken sequence ends early.
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return i;
  }
  return length;
}

}  // namespace

std::string hex_dump(ByteView bytes) {
  std::string text;
  text.reserve(bytes.size() * 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += ' ';
    text += kUpperDigits[bytes[i] >> 4];
    text += kUpperDigits[bytes[i] & 0x0F];
  }
  return text;
}

std::string escape_bytes(ByteView bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const std::uint8_t byte : bytes) {
    switch (byte) {
      case 9: text += "\\t"; break;
      case 10: text += "\\n"; break;
      case 13: text += "\\r"; break;
      case 34: text += "\\\""; break;
      case 92: text += "\\\\"; break;
      default:
        // Everything outside printable ASCII is escaped, so 0x7F becomes `\x7F` and the output
        // holds no raw UTF-8.
        if (byte < 32 || byte > 126) {
          text += "\\x";
          text += kUpperDigits[byte >> 4];
          text += kUpperDigits[byte & 0x0F];
        } else {
          text += static_cast<char>(byte);
        }
    }
  }
  return text;
}

std::expected<Bytes, std::string> unescape_bytes(std::string_view text) {
  Bytes bytes;
  bytes.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '\\') {
      bytes.push_back(static_cast<std::uint8_t>(text[at]));
      ++at;
      continue;
    }
    // Must come before the read of `text[at + 1]`, which would otherwise pass the end.
    if (at + 1 == text.size()) return std::unexpected(std::string("text ends with a lone `\\`"));
    const char escape = text[at + 1];
    at += 2;
    switch (escape) {
      case '"': bytes.push_back(34); continue;
      case '0': bytes.push_back(0); continue;
      case '\\': bytes.push_back(92); continue;
      case 'n': bytes.push_back(10); continue;
      case 'r': bytes.push_back(13); continue;
      case 't': bytes.push_back(9); continue;
      case 'x': break;
      default: {
        // `at` is already past the escape, so `at - 1` is its first byte. Taking the whole
        // character keeps the message from cutting a UTF-8 sequence in half.
        const std::size_t length = char_length(text, at - 1);
        return std::unexpected(fmt::format("unknown escape `\\{}`", text.substr(at - 1, length)));
      }
    }
    // \x takes the next two characters, whatever they are.
    std::size_t taken_end = at;
    for (int i = 0; i < 2 && taken_end < text.size(); ++i) taken_end += char_length(text, taken_end);
    const std::string_view taken = text.substr(at, taken_end - at);
    // Fewer than two characters left, or a multi-byte one among them, ends in -1 and so in the
    // error. `\x41` gives 4 and 1, stored as 4 << 4 | 1 = 65.
    const int high = taken.size() == 2 ? hex_value(taken[0]) : -1;
    const int low = taken.size() == 2 ? hex_value(taken[1]) : -1;
    if (high < 0 || low < 0) return std::unexpected(fmt::format("`\\x{}` is not a two-digit hex escape", taken));
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    at = taken_end;
  }
  return bytes;
}

// Separators may stand anywhere, even inside a pair: `1-2` gives the single byte 0x12. Empty text
// gives no bytes and is not an error.
std::expected<Bytes, std::string> parse_hex_bytes(std::string_view text) {
  // The characters left once the separators are dropped; a character may be several bytes.
  std::vector<std::string_view> digits;
  digits.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = char_length(text, at);
    const std::string_view character = text.substr(at, length);
    at += length;
    if (character != " " && character != "-" && character != ":") digits.push_back(character);
  }
  // The count is judged first, then each pair.
  if (digits.size() % 2 != 0) return std::unexpected(fmt::format("hex `{}` has an odd number of digits", text));
  Bytes bytes;
  bytes.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    // A multi-byte character counted as one digit in the parity test and is rejected here.
    const int high = digits[i].size() == 1 ? hex_value(digits[i][0]) : -1;
    const int low = digits[i + 1].size() == 1 ? hex_value(digits[i + 1][0]) : -1;
    if (high < 0 || low < 0) return std::unexpected(fmt::format("`{}` is not valid hex", text));
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

}  // namespace brv_weigh::bytes
