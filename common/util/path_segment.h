// Ids put into a server path, one segment at a time, and segments read back.
#pragma once

#include <string>
#include <string_view>

namespace util {

// `id` trimmed of Unicode white space, then made safe as one segment of a URL path: ASCII letters,
// digits and "-", ".", ":", "_", "~" stay; every other byte becomes "%" and two upper-case
// hexadecimal digits. The colon stays so a local lot key ("ref:...") keeps its form. A blank id
// gives empty text, which callers that build paths must refuse.
std::string encode_path_segment(std::string_view id);

// One segment with its %XX escapes undone; a "%" not followed by two hexadecimal digits stays as
// it is, and bytes that are not valid UTF-8 afterwards become U+FFFD.
std::string decode_path_segment(std::string_view segment);

}  // namespace util
