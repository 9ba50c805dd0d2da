// Unicode-aware text helpers over UTF-8 (ICU).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// Removes characters with the Unicode White_Space property from both ends. Invalid UTF-8 at an
// end is kept as it is.
std::string_view trim_white_space(std::string_view text);
bool is_blank(std::string_view text);

// Full upper-case mapping of the root locale ("straße" becomes "STRASSE"); invalid UTF-8 is
// replaced by U+FFFD.
std::string to_upper(std::string_view text);

// Number of Unicode scalar values; invalid bytes count one each.
std::size_t char_count(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The words of `text`: the runs of characters between characters with the Unicode White_Space
// property, in order; none for a blank text. Invalid UTF-8 bytes stay inside their words.
std::vector<std::string_view> split_white_space(std::string_view text);

// The first `count` characters of `text` (Unicode scalar values; an invalid byte counts as one).
std::string_view first_chars(std::string_view text, std::size_t count);

}  // namespace util

namespace util {

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace util

namespace util {

// The URL Standard's "domain to ASCII" (IDNA, UTS #46 non-transitional: "bücher.example" becomes
// "xn--bcher-kva.example"; joiners and bidi checked, the hyphen and DNS length rules off:
// "-gate-.example" passes); none when it fails.
std::optional<std::string> url_domain_to_ascii(std::string_view host);

}  // namespace util
