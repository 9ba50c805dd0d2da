// File: internal/text.h (internal)
//
// Text helpers of the weighing library over UTF-8 (ICU): the two kinds of white space that
// decoding and validation trim, validity, character counts and Unicode lower-casing.
//
// ASCII white space is the five bytes tab, line feed, form feed, carriage return and space
// (0x09, 0x0A, 0x0C, 0x0D, 0x20; not 0x0B). Unicode white space is every character with the
// White_Space property.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brv_weigh::internal {

constexpr bool is_ascii_white_space(unsigned char byte) {
  return byte == 0x09 || byte == 0x0A || byte == 0x0C || byte == 0x0D || byte == 0x20;
}

// `text` without ASCII white space at either end.
std::string_view trim_ascii_white_space(std::string_view text);

// `text` without Unicode white space at either end; invalid UTF-8 at an end stays.
std::string_view trim_unicode_white_space(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Unicode scalar values in `text`; an invalid byte counts one.
std::size_t char_count(std::string_view text);

// Full Unicode lower-casing of the root locale ("İ" becomes "i̇"). REQUIRES: valid UTF-8.
std::string to_lower(std::string_view text);

// Splits valid UTF-8 into its code points one at a time: the code point at `at`, advancing it.
char32_t next_code_point(std::string_view text, std::size_t& at);

}  // namespace brv_weigh::internal
