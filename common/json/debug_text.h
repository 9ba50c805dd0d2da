// File: json/debug_text.h (internal to common/json)
//
// A string quoted the way the reader's type faults quote it, a fixed form the fault texts keep:
// "a\"b\\c\n" with \t \r \n \0 \" \\ escaped, and control, format, separator, private-use,
// unassigned and combining (grapheme-extending) characters as \u{hex}.
#pragma once

#include <string>
#include <string_view>

namespace json::detail {

std::string debug_quoted(std::string_view text);

}  // namespace json::detail
