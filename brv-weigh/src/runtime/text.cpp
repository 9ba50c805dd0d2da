/*
 * Prepares UTF-8 text for display. escape_unprintable decodes one character at a time with
 * decode_at and copies or escapes it, while first_chars validates nothing and only tells
 * continuation bytes from the rest.
 */
#include "runtime/text.h"

#include <fmt/format.h>

#include <optional>

namespace brv_weigh::runtime::internal {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point that starts at `text[at]` and its length, or none for invalid UTF-8 there
// (a bad lead byte, a short or broken sequence, an overlong form, a surrogate, or above U+10FFFF).
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // The leading one bits give the length; 0 marks a stray continuation byte or a lead of 0xF8 and
  // above.
  const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || at + length > text.size()) return std::nullopt;
  // Keeps the lead's payload bits. For E2 80 8B the mask is 0x7F >> 3 = 0x0F, leaving 2; the loop
  // then makes 0x80 and 0x200B.
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if (!is_continuation(next)) return std::nullopt;
    code = (code << 6) | (next & 0x3F);
  }
  // Smallest code point allowed per length: C0 80 decodes to 0, below 0x80, so it is refused as
  // overlong.
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return std::pair{code, length};
}

bool is_unprintable(char32_t code) {
  if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return true;
  if (code == 0xAD || code == 0xFEFF) return true;
  if (code >= 0x200B && code <= 0x200F) return true;
  if (code >= 0x2028 && code <= 0x202E) return true;
  return code >= 0x2060 && code <= 0x2064;
}

}  // namespace

std::string escape_unprintable(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto decoded = decode_at(text, at);
    if (!decoded) {
      escaped += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[at]));
      // Skips one byte only, so a valid character right after the bad byte is still decoded.
      ++at;
      continue;
    }
    const auto [code, length] = *decoded;
    if (!is_unprintable(code)) {
      escaped.append(text.substr(at, length));
    } else if (code == 0) {
      escaped += "\\0";
    } else if (code == '\t') {
      escaped += "\\t";
    } else if (code == '\n') {
      escaped += "\\n";
    } else if (code == '\r') {
      escaped += "\\r";
    } else {
      escaped += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(code));
    }
    at += length;
  }
  return escaped;
}

std::string_view first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t starts = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (is_continuation(static_cast<unsigned char>(text[at]))) continue;
    // Tested before counting, so the last kept character stays whole: with max_chars 1, C3 A9 61
    // is cut at offset 2.
    if (starts == max_chars) return text.substr(0, at);
    ++starts;
  }
  return text;
}

}  // namespace brv_weigh::runtime::internal
