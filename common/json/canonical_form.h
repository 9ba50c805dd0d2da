// File: json/canonical_form.h
//
// Telling, without building a value, whether a JSON text is already in the canonical form that
// json::canonical writes (json/write.h): compact, object members in byte order of their keys with
// no key twice, strings with only the canonical escapes and valid UTF-8, integers in plain decimal
// within 64 bits, other numbers in the shortest form that reads back to the same double.
//
// The answer is exact in one direction only: true means that reading `text` with nlohmann's
// reader and writing the value with json::canonical gives `text` back byte for byte. False means
// the text is not valid JSON, is valid but not canonical, or is one of the few canonical texts the
// check leaves to the slow way (a key holding an escape, nesting deeper than kMaxCanonicalDepth).
// Callers that get false read and rewrite the value.
//
// Thread-safety: pure function. Allocates only for a fractional number with more than 15
// characters, which it writes back to compare.
//
//   if (json::is_canonical_text(stored)) out += stored;
//   else out += json::canonical(nlohmann::json::parse(stored));
#pragma once

#include <cstddef>
#include <string_view>

namespace json {

// The deepest nesting of arrays and objects the check follows; deeper texts answer false.
inline constexpr std::size_t kMaxCanonicalDepth = 64;

// True when `text` is exactly json::canonical of the value nlohmann's reader reads from it (see the
// head comment for the texts that answer false although they are canonical).
bool is_canonical_text(std::string_view text);

}  // namespace json
