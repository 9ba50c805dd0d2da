// File: runtime/text.h (private to the library)
//
// Small UTF-8 text helpers of the device settings and the monitor notes: unprintable characters
// shown escaped, and a cut by characters that never splits one.
//
// Thread-safety: pure functions. Invalid UTF-8 is handled byte by byte as stated per function.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brv_weigh::runtime::internal {

// `text` with control characters (C0, DEL, C1) and invisible format characters (soft hyphen,
// zero-width and direction marks, line and paragraph separators, the byte order mark) escaped:
// \0 \t \n \r, else \u{hex} with lower-case digits; a byte of invalid UTF-8 as \x{HH}; a
// backslash stays as it is.
std::string escape_unprintable(std::string_view text);

// The first `max_chars` characters of `text`, where every byte that does not continue a UTF-8
// sequence (not 10xxxxxx) starts a character: the cut falls before such a byte, so a multi-byte
// character is kept whole or not at all.
std::string_view first_chars(std::string_view text, std::size_t max_chars);

}  // namespace brv_weigh::runtime::internal
