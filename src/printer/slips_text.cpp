/*
 * Helpers that turn stored values into the words and figures of a slip, and pick values out of
 * loosely shaped JSON. The JSON readers test the type at each step and answer with none, an empty
 * text or a shorter list where a member is missing or of the wrong kind. Case changes go through
 * ICU with the root locale, so the result does not depend on the machine's language settings.
 */
#include "printer/slips_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "json/bounded.h"
#include "util/text.h"

namespace printer::tickets {
namespace {

// The length is passed along, so the view needs no terminating zero. ICU puts U+FFFD in place of
// malformed UTF-8.
icu::UnicodeString unicode_of(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8_of(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// A piece of a stored code with its first character upper-cased and the rest lower-cased.
std::string capitalised(std::string_view piece) {
  const icu::UnicodeString text = unicode_of(piece);
  if (text.isEmpty()) return {};
  // Steps over one whole code point, so a character stored as a surrogate pair is not cut in half.
  const int32_t first = text.moveIndex32(0, 1);
  icu::UnicodeString head(text, 0, first);
  icu::UnicodeString rest(text, first);
  // Upper-casing can lengthen the head, as "ß" becomes "SS", which is why head and rest are
  // separate strings.
  head.toUpper(icu::Locale::getRoot());
  rest.toLower(icu::Locale::getRoot());
  return utf8_of(head) + utf8_of(rest);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// An optional sign, digits and an optional fraction (at least one digit in all); nothing else.
std::optional<double> decimal_number(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  // The sign is taken off by hand because std::from_chars does not accept a leading "+".
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  std::size_t digits = 0;
  bool point = false;
  // This scan keeps out forms std::from_chars would accept, such as "1e5", "inf" or a second minus
  // sign. "5." and ".5" pass; a lone "." fails the digit count below.
  for (char c : body) {
    if (is_ascii_digit(c)) {
      ++digits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  // A value out of range for a double gives none instead of infinity or zero.
  if (error != std::errc{} || end != body.data() + body.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

std::string weight_text(double x, int decimals) {
  // Formatting the absolute value keeps a minus sign out of the digit grouping below.
  const std::string fixed = fmt::format("{:.{}f}", std::fabs(x), decimals);
  const auto point = fixed.find('.');
  const std::string integer = fixed.substr(0, point);
  std::string grouped;
  for (std::size_t k = 0; k < integer.size(); ++k) {
    // A comma goes in wherever a multiple of three digits remains: for "40230", at k = 2 three are
    // left, giving "40,230".
    if (k > 0 && (integer.size() - k) % 3 == 0) grouped += ',';
    grouped += integer[k];
  }
  const bool sign = x < 0 && std::fabs(x) >= 0.5 * std::pow(10.0, -decimals);
  std::string out = sign ? "-" : "";
  out += grouped;
  if (point != std::string::npos) out += fixed.substr(point);
  return out;
}

std::string short_ref(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Counts only the characters kept, so hyphens do not use up the eight places; a text with
    // fewer letters and digits gives a shorter result.
    if (out.size() == 8) break;
    if (is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  return out;
}

std::string title_words(std::string_view text) {
  std::string out;
  for (std::string_view word : util::split_white_space(text)) {
    std::size_t start = 0;
    while (start <= word.size()) {
      // Without a further "_" the end is the word's size, and the next start lies past it, which
      // ends the loop. "part_loaded" gives pieces 0 to 4 and 5 to 11; empty pieces, as in "a__b",
      // are skipped and add no extra blank.
      const std::size_t end = std::min(word.find('_', start), word.size());
      if (end > start) {
        if (!out.empty()) out += ' ';
        out += capitalised(word.substr(start, end - start));
      }
      start = end + 1;
    }
  }
  return out;
}

std::string lower_text(std::string_view text) {
  icu::UnicodeString u = unicode_of(text);
  u.toLower(icu::Locale::getRoot());
  return utf8_of(u);
}

std::optional<double> number_value(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return std::nullopt;
  const auto found = value.find(name);
  if (found == value.end()) return std::nullopt;
  if (found->is_number()) return found->get<double>();
  if (!found->is_string()) return std::nullopt;
  std::string text = found->get<std::string>();
  // Commas go wherever they stand, without a check of the grouping: " 1,250.5 " and "12,50.5" both
  // read as 1250.5.
  std::erase(text, ',');
  return decimal_number(util::trim_white_space(text));
}

std::string text_member(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return {};
  const auto found = value.find(name);
  if (found == value.end() || !found->is_string()) return {};
  return std::string(util::trim_white_space(found->get_ref<const std::string&>()));
}

// The name is returned as stored, untrimmed, and an empty name is still a value, not none.
std::optional<std::string> checks_operator_name(std::string_view text) {
  const auto checks = json::read_stored(text);
  if (!checks.is_object()) return std::nullopt;
  const auto person = checks.find("operator");
  if (person == checks.end() || !person->is_object()) return std::nullopt;
  const auto name = person->find("name");
  if (name == person->end() || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
}

std::vector<DeductionItem> deduction_items(const nlohmann::json& list) {
  std::vector<DeductionItem> items;
  if (!list.is_array()) return items;
  for (const auto& element : list) {
    if (!element.is_object()) continue;
    const auto what = element.find("what");
    const auto kg = element.find("kg");
    // Unlike number_value, a weight given as text is not converted; the element is skipped.
    if (what == element.end() || !what->is_string() || kg == element.end() || !kg->is_number()) continue;
    const double weight = kg->get<double>();
    if (weight > 0) items.push_back({what->get<std::string>(), weight});
  }
  return items;
}

// The tolerance absorbs small binary rounding errors: 1250.0000000004 counts as whole, 1250.5 does
// not. NaN and infinities give false, as their difference is NaN.
bool is_whole(double x) { return std::fabs(x - std::round(x)) < 1e-9; }

}  // namespace printer::tickets
