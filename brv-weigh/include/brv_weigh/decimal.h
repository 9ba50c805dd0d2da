// File: brv_weigh/decimal.h
//
// `Decimal`: the exact decimal number of every weight, unit factor and band of the weighing
// library. A value is a sign, an unsigned mantissa below 2^96 and a scale of 0 to 28 (digits
// after the point): value = (-1)^sign * mantissa / 10^scale. A decimal keeps its scale, so
// 58870 and 58870.0 are equal amounts (==, <=> compare numerically) of different scale
// (`identical` tells them apart). Zero is never negative: a parsed "-0" is plain 0.
// Arithmetic never goes through binary floating point; results that cannot be represented are
// none, never wrapped.
//
// Thread-safety: a plain value type. Units: none of its own; callers put the unit in the name
// (`gross_kg`).
//
//   auto weight = brv_weigh::decimal::Decimal::parse("12.650");      // scale 3
//   auto kg = weight->mul_rounded(*Decimal::parse("0.45359237"));     // 5.73794348050
//   kg->normalized().to_string();                                     // "5.7379434805"
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brv_weigh::decimal {

__extension__ typedef unsigned __int128 Uint128;

class Decimal {
 public:
  static constexpr std::uint32_t kMaxScale = 28;
  // Every mantissa is below this (2^96).
  static constexpr Uint128 kMantissaLimit = static_cast<Uint128>(1) << 96;

  // Zero at scale 0.
  constexpr Decimal() noexcept = default;

  // mantissa / 10^scale with the sign; none when `mantissa` >= 2^96 or `scale` > 28.
  // Defined here so that a caller's optional is built in place (a decoder makes one per weight).
  static constexpr std::optional<Decimal> from_parts(Uint128 mantissa, bool negative, std::uint32_t scale) noexcept {
    if (mantissa >= kMantissaLimit || scale > kMaxScale) return std::nullopt;
    return Decimal(mantissa, negative, scale);
  }
  static Decimal from_int(std::int64_t value) noexcept;

  // Reads "[+|-]digits[.digits][(e|E)[+|-]digits]", keeping the count of digits written after
  // the point (less the exponent) as the scale: "12.500" has scale 3, "1.25e3" is 1250 at scale
  // 0, "1.5e-3" is 0.0015 at scale 4. Nothing else is accepted (no white space, no ".5"). The
  // refusals: "`{text}` is not a decimal number", "`{text}` has more than 28 decimal places",
  // "`{text}` is too large for a decimal" (a mantissa of 2^96 or more).
  [[nodiscard]] static std::expected<Decimal, std::string> parse(std::string_view text);

  Uint128 mantissa() const noexcept { return mantissa_; }
  std::uint32_t scale() const noexcept { return scale_; }
  bool is_zero() const noexcept { return mantissa_ == 0; }
  // Below zero; a zero is never negative.
  bool is_negative() const noexcept { return negative_; }

  // Plain notation with exactly `scale` digits after the point: "12.650", "-0.5", "58870".
  std::string to_string() const;

  Decimal operator-() const noexcept;
  Decimal abs() const noexcept;

  // Exact sum and difference at the larger of the two scales. When the exact result needs a
  // mantissa of 2^96 or more, trailing zeros after the point are dropped to make it fit; none
  // when it still does not.
  [[nodiscard]] std::optional<Decimal> checked_add(const Decimal& other) const noexcept;
  [[nodiscard]] std::optional<Decimal> checked_sub(const Decimal& other) const noexcept;

  // Exact product at the sum of the two scales; none when that scale is above 28 or the
  // mantissa reaches 2^96. A zero product never fails: it is zero at the summed scale, at most 28.
  [[nodiscard]] std::optional<Decimal> checked_mul(const Decimal& other) const noexcept;

  // The product at the sum of the two scales, rounded half to even to 28 digits after the point
  // when it has more; none when the (rounded) mantissa reaches 2^96.
  [[nodiscard]] std::optional<Decimal> mul_rounded(const Decimal& other) const noexcept;

  // The same amount at `scale` digits after the point; none when `scale` > 28, when digits other
  // than zeros would be dropped, or when the mantissa would reach 2^96.
  [[nodiscard]] std::optional<Decimal> rescale(std::uint32_t scale) const noexcept;

  // The same amount with the trailing zeros after the point removed (zero is "0").
  Decimal normalized() const noexcept;

  // Same amount and same scale: 58870 and 58870.0 are equal but not identical.
  bool identical(const Decimal& other) const noexcept {
    return mantissa_ == other.mantissa_ && negative_ == other.negative_ && scale_ == other.scale_;
  }

  friend bool operator==(const Decimal& a, const Decimal& b) noexcept;
  friend std::weak_ordering operator<=>(const Decimal& a, const Decimal& b) noexcept;

 private:
  constexpr Decimal(Uint128 mantissa, bool negative, std::uint32_t scale) noexcept
      : mantissa_(mantissa), negative_(negative && mantissa != 0), scale_(static_cast<std::uint8_t>(scale)) {}

  // Invariants: mantissa_ < 2^96, scale_ <= 28, negative_ only with a mantissa above 0.
  Uint128 mantissa_ = 0;
  bool negative_ = false;
  std::uint8_t scale_ = 0;

  friend struct DecimalAccess;
};

}  // namespace brv_weigh::decimal

namespace brv_weigh {
using decimal::Decimal;
}  // namespace brv_weigh
