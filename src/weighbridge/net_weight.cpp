/*
 * Converts a tare from kilograms to the gross's unit, then compares and subtracts the two as
 * decimals. Each double goes through its shortest decimal text, is worked on as a Decimal and is
 * turned back into a double at the end. Where a value has no such decimal, or an operation gives
 * none, the functions fall back to plain double arithmetic and still answer.
 */
#include "weighbridge/net_weight.h"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "brv_weigh/decimal.h"
#include "util/number_text.h"
#include "util/text.h"

namespace weighbridge {
namespace {

using brv_weigh::Decimal;

// The decimal a double reads as; none when it is not finite or has no decimal of 28 places.
std::optional<Decimal> decimal_of(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  auto parsed = Decimal::parse(util::shortest_decimal(value));
  if (!parsed) return std::nullopt;
  return *parsed;
}

// Normalizing first drops trailing zeros, so 5.000 is read back from the text 5.
double double_of(const Decimal& value) { return std::strtod(value.normalized().to_string().c_str(), nullptr); }

// How many of `unit` make one kilogram, as decimal text.
std::optional<std::string_view> units_per_kg(std::string_view unit) {
  // Only A to Z are lowered, independent of the locale; " MT " becomes "mt" and gives 0.001.
  std::string lower;
  for (char c : util::trim_white_space(unit)) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  if (lower == "kg" || lower == "kgs") return "1";
  if (lower == "g") return "1000";
  if (lower == "t" || lower == "mt" || lower == "tonne" || lower == "tonnes") return "0.001";
  return std::nullopt;
}

}  // namespace

util::Result<double> tare_in_unit(double tare_kg, std::string_view unit) {
  const auto factor = units_per_kg(unit);
  if (!factor) return util::fail(fmt::format(fmt::runtime(UNKNOWN_GROSS_UNIT), unit));
  // A tare already in kilograms is returned untouched, with no trip through text.
  if (*factor == "1") return tare_kg;
  const auto tare = decimal_of(tare_kg);
  const auto product = tare ? tare->mul_rounded(*Decimal::parse(*factor)) : std::nullopt;
  if (!product) return tare_kg * std::strtod(std::string(*factor).c_str(), nullptr);
  return double_of(*product);
}

// Equal weights are not above: 5000 against 5000 gives false, so a net of zero is allowed.
bool tare_above_gross(double gross, double tare) {
  const auto g = decimal_of(gross), t = decimal_of(tare);
  if (!g || !t) return gross < tare;
  return *g < *t;
}

double net_weight(double gross, double tare) {
  const auto g = decimal_of(gross), t = decimal_of(tare);
  const auto net = g && t ? g->checked_sub(*t) : std::nullopt;
  if (!net) return gross - tare;
  return double_of(*net);
}

}  // namespace weighbridge
