/*
 * Converts units, weight modes and reading statuses to and from their names, and weights to
 * kilograms. The name tables and the factor table are indexed by the enumerator's numeric value,
 * so their order must match the enumerations. Looking up a name scans the same table that produces
 * it, which makes the two directions agree. Status texts for display come from a separate table
 * and may carry an escaped device code.
 */
#include "brv_weigh/reading.h"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace brv_weigh::reading {
namespace {

constexpr std::array<std::string_view, 6> kUnitNames = {"mg", "g", "kg", "t", "lb", "oz"};
constexpr std::array<std::string_view, 4> kModeNames = {"gross", "net", "tare", "unknown"};
constexpr std::array<std::string_view, 4> kStatusNames = {"normal", "overload", "underload", "device_error"};
// Display forms used by `to_string`; `status_kind_from_name` reads `kStatusNames` and does not
// accept these.
constexpr std::array<std::string_view, 4> kStatusTexts = {"Normal", "Overload", "Underload", "DeviceError"};

// The position of the match becomes the enumerator, so `kg` at index 2 gives the unit numbered 2.
// Matching is exact, case included.
template <class Enum, std::size_t N>
std::optional<Enum> find_name(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

// Decodes one UTF-8 character at `at`; a byte that starts no valid character stands alone
// and is answered as the replacement character's code point above the Unicode range.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // Tested from the highest lead downwards; what remains, 0x80 to 0xBF, is a continuation byte and
  // cannot start a character.
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  // Also covers a character cut off by the end of the text. `at` moves on in every branch, which
  // keeps the caller's loop finite.
  if (length == 0 || at + length > text.size()) {
    ++at;
    return 0x110000 + lead;
  }
  // The mask drops the length bits of the lead: for length 2 it is 0x1F, so 0xC3 0xA9 becomes 0x03
  // << 6 | 0x29 = 0xE9.
  char32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) {
      // Skips the lead alone, so the byte that broke the sequence is read again as a possible
      // start.
      ++at;
      return 0x110000 + lead;
    }
    code_point = code_point << 6 | (next & 0x3F);
  }
  at += length;
  return code_point;
}

// The code as a double-quoted text with backslash escapes: \" \\ \n \r \t \0, other control
// characters as \u{hex}; a byte that is not UTF-8 as \x and two hex digits.
std::string escaped_code(std::string_view text) {
  std::string out = "\"";
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t begin = at;
    const char32_t c = next_code_point(text, at);
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        // Subtracting the offset recovers the raw byte: a lone 0x80 arrives as 0x110080 and is
        // written `\x80`.
        if (c >= 0x110000) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(c - 0x110000));
        } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          // Copies the original bytes of the character, so nothing has to be encoded again.
          out += text.substr(begin, at - begin);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string_view name(Unit unit) { return kUnitNames[static_cast<std::size_t>(unit)]; }
std::string_view name(WeightMode mode) { return kModeNames[static_cast<std::size_t>(mode)]; }
std::string_view name(ReadingStatus::Kind kind) { return kStatusNames[static_cast<std::size_t>(kind)]; }

std::optional<Unit> unit_from_name(std::string_view text) { return find_name<Unit>(kUnitNames, text); }
std::optional<WeightMode> weight_mode_from_name(std::string_view text) {
  return find_name<WeightMode>(kModeNames, text);
}
std::optional<ReadingStatus::Kind> status_kind_from_name(std::string_view text) {
  return find_name<ReadingStatus::Kind>(kStatusNames, text);
}

// A device error with code E1 reads `DeviceError(Some("E1"))`, one without a code
// `DeviceError(None)`; for other kinds a code is ignored.
std::string to_string(const ReadingStatus& status) {
  std::string text(kStatusTexts[static_cast<std::size_t>(status.kind)]);
  if (status.kind == ReadingStatus::Kind::DeviceError) {
    text += status.code ? fmt::format("(Some({}))", escaped_code(*status.code)) : "(None)";
  }
  return text;
}

Decimal factor_to_kg(Unit unit) {
  // mantissa and scale of each factor, in the order of the variants
  static constexpr std::array<std::pair<std::uint64_t, std::uint32_t>, 6> kFactors = {{
      {1, 6},              // mg 0.000001
      {1, 3},              // g 0.001
      {1, 0},              // kg 1
      {1000, 0},           // t 1000
      {45359237, 8},       // lb 0.45359237
      {28349523125, 12},   // oz 0.028349523125
  }};
  const auto [mantissa, scale] = kFactors[static_cast<std::size_t>(unit)];
  // The result is dereferenced unchecked, so every table entry must be one that `from_parts`
  // accepts.
  return *Decimal::from_parts(mantissa, false, scale);
}

// Empty when the multiplication yields no value. For example, 1500 g is multiplied by 0.001 and
// gives 1.5 kg.
std::optional<Decimal> to_kg(const Decimal& value, Unit unit) {
  const auto product = value.mul_rounded(factor_to_kg(unit));
  if (!product) return std::nullopt;
  return product->normalized();
}

}  // namespace brv_weigh::reading
