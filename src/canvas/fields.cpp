// The field readers of the canvas changes (canvas/document.h).
#include <cctype>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "canvas/document.h"
#include "util/text.h"

namespace canvas::fields {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 127 can be where char is signed.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The number a member holds as a JSON number or as decimal text; none otherwise.
std::optional<double> number_of(const json& value) {
  // A boolean is not a JSON number, so `true` is refused as a number although `field_text` reads
  // it as "true".
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return read_decimal(util::trim_white_space(value.get_ref<const std::string&>()));
  return std::nullopt;
}

}  // namespace

// Checks the whole shape by hand before converting, because std::from_chars takes no leading plus
// and stops quietly at the first character it cannot use. "-1.5e3" is read as 1500 and then
// negated; "5." and ".5" pass, while "1.5kg" and "0x10" give none.
std::optional<double> read_decimal(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const std::string lower = ascii_lower(body);
  if (lower == "inf" || lower == "infinity") return negative ? -INFINITY : INFINITY;
  if (lower == "nan") return NAN;
  // digits [. digits] | . digits, then an optional exponent.
  std::size_t at = 0, digits = 0;
  while (at < body.size() && is_digit(body[at])) ++at, ++digits;
  if (at < body.size() && body[at] == '.') {
    ++at;
    while (at < body.size() && is_digit(body[at])) ++at, ++digits;
  }
  // Turns away "", "." and "e5", which have no digit before the exponent.
  if (digits == 0) return std::nullopt;
  if (at < body.size() && (body[at] == 'e' || body[at] == 'E')) {
    ++at;
    if (at < body.size() && (body[at] == '+' || body[at] == '-')) ++at;
    std::size_t exponent_digits = 0;
    while (at < body.size() && is_digit(body[at])) ++at, ++exponent_digits;
    // Without this "1e" would pass the shape check, though from_chars reads just the "1".
    if (exponent_digits == 0) return std::nullopt;
  }
  if (at != body.size()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  // from_chars leaves `value` untouched in this case, so it has to be set here.
  if (error == std::errc::result_out_of_range) {
    // Beyond the range of a double: infinity or zero, as the text's magnitude says.
    const bool tiny = body.find("e-") != std::string_view::npos || body.find("E-") != std::string_view::npos;
    value = tiny ? 0.0 : INFINITY;
  } else if (error != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::string field_text(const json* member) {
  if (member == nullptr || member->is_null()) return {};
  if (member->is_boolean()) return member->get<bool>() ? "true" : "";
  if (member->is_string()) return member->get<std::string>();
  // Zero counts as empty, so an id sent as the number 0 is refused by `required_id`, while 17
  // becomes "17".
  if (member->is_number()) return member->get<double>() == 0 ? std::string() : member->dump();
  // The replace handler keeps dump from throwing on invalid UTF-8.
  return member->dump(-1, ' ', false, json::error_handler_t::replace);
}

CanvasResult<std::string> required_id(const json* member, std::string_view what, std::size_t limit) {
  const std::string text(util::trim_white_space(field_text(member)));
  // Measured after trimming, so surrounding blanks do not use up the limit and an id made of
  // blanks is refused.
  if (text.empty() || util::char_count(text) > limit)
    return refuse(400, fmt::format("Each {} needs an id of up to {} characters.", what, 40));
  return text;
}

CanvasResult<std::string> bounded_text(const json* member, std::size_t limit, std::string_view what) {
  const std::string text(util::trim_white_space(field_text(member)));
  // A text of exactly `limit` characters passes.
  if (util::char_count(text) > limit) return refuse(400, fmt::format("Keep the {} under {} characters.", what, limit));
  return text;
}

CanvasResult<double> number_field(const json* member, std::string_view what) {
  if (member != nullptr) {
    // Finiteness is not checked here: the strings "inf" and "nan" count as numbers.
    if (auto number = number_of(*member)) return *number;
  }
  return refuse(400, fmt::format("The {} must be a number.", what));
}

CanvasResult<json> handle_name(const json* member, std::string_view what) {
  auto text = bounded_text(member, 40, what);
  if (!text) return std::unexpected(text.error());
  if (text->empty()) return json(nullptr);
  return json(*std::move(text));
}

CanvasResult<std::optional<double>> quantity_field(const json* member) {
  if (member == nullptr || member->is_null()) return std::optional<double>();
  // Just the truly empty string means no quantity. A string of blanks goes on to `number_of`, is
  // trimmed to nothing and is refused.
  if (member->is_string() && member->get_ref<const std::string&>().empty()) return std::optional<double>();
  const auto number = number_of(*member);
  if (!number) return refuse(400, "The quantity must be a number.");
  // NaN compares false with everything, so the sign test alone would let it through.
  if (!std::isfinite(*number) || *number < 0) return refuse(400, "The quantity can't be negative.");
  // For example 1.23456 becomes 1234.56, rounds to 1235 and is stored as 1.235.
  return std::optional<double>(std::round(*number * 1000.0) / 1000.0);
}

CanvasResult<std::string> unit_field(const json* member) {
  const std::string text = field_text(member);
  // The default is chosen before trimming, so blanks alone are refused, while " KG " is accepted
  // as "kg".
  if (text.empty()) return std::string("kg");
  const std::string unit = ascii_lower(util::trim_white_space(text));
  for (const char* known : {"kg", "g", "t", "l", "pcs"})
    if (unit == known) return unit;
  return refuse(400, "Use one of these units: kg, g, t, l, pcs.");
}

}  // namespace canvas::fields
