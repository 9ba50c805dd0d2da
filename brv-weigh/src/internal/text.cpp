/*
 * Trims, checks, lower-cases and walks UTF-8 text, mostly through ICU macros that work on int32_t
 * offsets and report an ill-formed sequence as a negative code point. What that means differs by
 * function: Unicode trimming stops there, validation fails, and next_code_point substitutes
 * U+FFFD. The trimming functions return views into the caller's text, so that text must outlive
 * the result.
 */
#include "internal/text.h"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace brv_weigh::internal {
namespace {

const std::uint8_t* as_bytes(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

}  // namespace

std::string_view trim_ascii_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_ascii_white_space(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && is_ascii_white_space(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::string_view trim_unicode_white_space(std::string_view text) {
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(as_bytes(text), next, length, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    begin = next;
  }
  std::int32_t end = length;
  // Bounded by begin, so a text of nothing but white space, where begin has already reached the
  // end, gives an empty view.
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(as_bytes(text), begin, previous, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool is_valid_utf8(std::string_view text) {
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  while (at < length) {
    UChar32 c;
    U8_NEXT(as_bytes(text), at, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::size_t char_count(std::string_view text) {
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  std::size_t count = 0;
  while (at < length) {
    UChar32 c;
    U8_NEXT(as_bytes(text), at, length, c);
    ++count;
  }
  return count;
}

std::string to_lower(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

// REQUIRES: at < text.size(), since U8_NEXT reads a byte without checking first. The offset moves
// forward even over an ill-formed sequence, so a loop that runs until text.size() ends.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  auto index = static_cast<std::int32_t>(at);
  UChar32 c;
  U8_NEXT(as_bytes(text), index, static_cast<std::int32_t>(text.size()), c);
  at = static_cast<std::size_t>(index);
  return static_cast<char32_t>(c < 0 ? 0xFFFD : c);
}

}  // namespace brv_weigh::internal
