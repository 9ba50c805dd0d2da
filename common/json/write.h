// File: json/write.h
//
// JSON text of in-memory values. `canonical` is the one text that signed and hashed bytes are made
// of: compact, the members of every object in byte order of their keys at every depth, strings with
// only these escapes: \" \\ \b \t \n \f \r and \u00xx (lowercase) for the other characters below
// 0x20, everything else (the solidus, 0x7F, non-ASCII) as its UTF-8 bytes; integers exact in 64 bits;
// other numbers in the shortest form that reads back to the same double (`number_text`); a number
// that is not finite as null. `pretty` writes the same strings and numbers with line breaks and
// indentation, keeping each object's own member order (nlohmann::json holds its keys sorted,
// nlohmann::ordered_json in insertion order):
//
//   {
//     "server": null,
//     "devices": [],
//     "weighbridge": {
//       "cameras": []
//     }
//   }
//
// (no line break after the closing brace; an empty object or array stays `{}` or `[]`).
//
//   std::string signed_text = json::canonical(payload);
//   std::string file_text = json::pretty(settings, 2);
//
// Writing never fails and never throws; strings are written byte for byte as they are held.
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace json {

std::string canonical(const nlohmann::json& value);
std::string canonical(const nlohmann::ordered_json& value);

std::string pretty(const nlohmann::json& value, std::size_t indent = 2);
std::string pretty(const nlohmann::ordered_json& value, std::size_t indent = 2);

// Plain compact text keeping each object's own member order (no sorting): record answers.
std::string compact(const nlohmann::ordered_json& value);

// A double the way Ryu writes it: plain decimal when 1e-5 <= |x| < 1e16, with ".0" on whole values
// (1500.0, 0.0, -0.0, 0.00001); otherwise the shortest digits with "." after the first (none for a
// single digit), "e" and the exponent (1e16, 1.5e-7, 2.5e300). Not finite: "NaN", "inf", "-inf".
std::string number_text(double value);

// A JSON string literal of `text` with the escapes above, appended to `out`.
void append_string(std::string& out, std::string_view text);

}  // namespace json
