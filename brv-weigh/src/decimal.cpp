/*
 * Does exact decimal arithmetic on a sign, an integer mantissa and a scale, the number of digits
 * after the point; 1.50 is mantissa 150 with scale 2. The mantissa must stay below
 * `kMantissaLimit` and the scale within `kMaxScale`. A checked operation that cannot meet this
 * answers nothing, and `parse` answers a message; only `mul_rounded` rounds. Sums of unlike scales
 * and products pass through the 256-bit `Wide` and are narrowed after a limit check. Comparison
 * goes by value, so 1.5 equals 1.50 although their fields differ.
 */
#include "brv_weigh/decimal.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

namespace brv_weigh::decimal {

// Builds decimals whose invariants the caller has established.
struct DecimalAccess {
  static Decimal make(Uint128 mantissa, bool negative, std::uint32_t scale) noexcept {
    return Decimal(mantissa, negative, scale);
  }
};

namespace {

// Divided by a factor, this gives the largest value that can be multiplied by it without wrapping.
constexpr Uint128 kUint128Max = ~static_cast<Uint128>(0);

// 10^n for n from 0 to 38 (10^38 < 2^128).
constexpr std::array<Uint128, 39> kPow10 = [] {
  std::array<Uint128, 39> table{};
  Uint128 value = 1;
  for (auto& entry : table) {
    entry = value;
    // The last pass computes 10^39, which wraps in the unsigned type but is never stored.
    value *= 10;
  }
  return table;
}();

// An unsigned 256-bit integer for the intermediate results of aligned sums and products.
class Wide {
 public:
  Wide() = default;
  explicit Wide(Uint128 value) : limbs_{static_cast<std::uint64_t>(value), static_cast<std::uint64_t>(value >> 64)} {}

  // Long multiplication with 64-bit digits, one row for each half of `a`.
  static Wide product(Uint128 a, Uint128 b) {
    const std::uint64_t x[2] = {static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(a >> 64)};
    const std::uint64_t y[2] = {static_cast<std::uint64_t>(b), static_cast<std::uint64_t>(b >> 64)};
    Wide result;
    for (int i = 0; i < 2; ++i) {
      std::uint64_t carry = 0;
      for (int j = 0; j < 2; ++j) {
        // Cannot overflow: the largest product plus two largest 64-bit addends is exactly 2^128 -
        // 1.
        const Uint128 t = static_cast<Uint128>(x[i]) * y[j] + result.limbs_[i + j] + carry;
        result.limbs_[i + j] = static_cast<std::uint64_t>(t);
        carry = static_cast<std::uint64_t>(t >> 64);
      }
      // A plain assignment is enough, since no earlier row has written this limb.
      result.limbs_[i + 2] = carry;
    }
    return result;
  }

  bool is_zero() const { return (limbs_[0] | limbs_[1] | limbs_[2] | limbs_[3]) == 0; }
  // Two empty upper limbs and 32 bits in the second leave 64 + 32 = 96 bits, so this tests for a
  // value below 2^96.
  bool below_mantissa_limit() const { return limbs_[3] == 0 && limbs_[2] == 0 && limbs_[1] < (1ULL << 32); }
  // Discards the upper half, so the full value is only right after `below_mantissa_limit` has
  // held.
  Uint128 low128() const { return static_cast<Uint128>(limbs_[1]) << 64 | limbs_[0]; }

  // Multiplies by 10^n; the callers keep the result below 2^256 (n <= 28 on a value below 2^128).
  void times_pow10(std::uint32_t n) {
    while (n > 0) {
      // 10^19 is the largest power of ten that fits in 64 bits, so n = 28 is done as 19 and then
      // 9.
      const std::uint32_t step = std::min<std::uint32_t>(n, 19);
      times(static_cast<std::uint64_t>(kPow10[step]));
      n -= step;
    }
  }

  // Divides by `divisor` (above 0) and answers the remainder.
  std::uint64_t divide(std::uint64_t divisor) {
    // Long division from the top limb down. The remainder stays below `divisor`, so each partial
    // quotient fits one limb.
    Uint128 remainder = 0;
    for (int i = 3; i >= 0; --i) {
      const Uint128 current = remainder << 64 | limbs_[i];
      limbs_[i] = static_cast<std::uint64_t>(current / divisor);
      remainder = current % divisor;
    }
    return static_cast<std::uint64_t>(remainder);
  }

  bool divisible_by_10() const {
    // `divide` overwrites its object, so the test works on a copy.
    Wide copy = *this;
    return copy.divide(10) == 0;
  }

  void add(const Wide& other) {
    std::uint64_t carry = 0;
    for (int i = 0; i < 4; ++i) {
      const Uint128 t = static_cast<Uint128>(limbs_[i]) + other.limbs_[i] + carry;
      limbs_[i] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
  }

  // REQUIRES: *this >= other.
  void subtract(const Wide& other) {
    std::uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint64_t rhs = other.limbs_[i] + borrow;
      // `rhs` wraps to 0 when the other limb is all ones and a borrow comes in. `rhs < borrow`
      // catches that case and passes the borrow on.
      borrow = (rhs < borrow || limbs_[i] < rhs) ? 1 : 0;
      limbs_[i] -= rhs;
    }
  }

  friend std::strong_ordering operator<=>(const Wide& a, const Wide& b) {
    // The most significant differing limb decides, so the walk starts at the top.
    for (int i = 3; i >= 0; --i) {
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] <=> b.limbs_[i];
    }
    return std::strong_ordering::equal;
  }
  friend bool operator==(const Wide& a, const Wide& b) = default;

 private:
  void times(std::uint64_t factor) {
    std::uint64_t carry = 0;
    for (auto& limb : limbs_) {
      const Uint128 t = static_cast<Uint128>(limb) * factor + carry;
      limb = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
  }

  std::array<std::uint64_t, 4> limbs_{};  // least significant first
};

// Drops trailing zeros after the point until the mantissa fits; none when it cannot.
std::optional<Decimal> fit(Wide magnitude, bool negative, std::uint32_t scale) {
  // Only zero digits are dropped, so the value stays exact: mantissa 8 * 10^28 with scale 1 is too
  // large, but becomes 8 * 10^27 with scale 0. The loop stops at scale 0 because zeros before the
  // point carry value.
  while (!magnitude.below_mantissa_limit() && scale > 0 && magnitude.divisible_by_10()) {
    magnitude.divide(10);
    --scale;
  }
  if (!magnitude.below_mantissa_limit()) return std::nullopt;
  return DecimalAccess::make(magnitude.low128(), negative, scale);
}

// The signed sum of two decimals; `negate_b` turns it into a difference.
std::optional<Decimal> signed_sum(const Decimal& a, const Decimal& b, bool negate_b) {
  const bool a_negative = a.is_negative();
  // A zero `b` is not given a minus when it is subtracted, so 0 - 0 does not take the negative
  // path.
  const bool b_negative = b.is_negative() != negate_b && !b.is_zero();
  const std::uint32_t scale = std::max(a.scale(), b.scale());
  if (a.scale() == b.scale()) {
    // Both mantissas are below 2^96, so neither the sum nor the difference leaves 128 bits.
    if (a_negative == b_negative) {
      const Uint128 sum = a.mantissa() + b.mantissa();
      if (sum < Decimal::kMantissaLimit) return DecimalAccess::make(sum, a_negative, scale);
      return fit(Wide(sum), a_negative, scale);
    }
    if (a.mantissa() >= b.mantissa()) return DecimalAccess::make(a.mantissa() - b.mantissa(), a_negative, scale);
    return DecimalAccess::make(b.mantissa() - a.mantissa(), b_negative, scale);
  }
  Wide x(a.mantissa()), y(b.mantissa());
  // One of these two multiplies by 10^0 and changes nothing. For 1.5 + 0.25, 15 becomes 150, and
  // 150 + 25 = 175 with scale 2 is 1.75.
  x.times_pow10(scale - a.scale());
  y.times_pow10(scale - b.scale());
  if (a_negative == b_negative) {
    x.add(y);
    return fit(x, a_negative, scale);
  }
  // The larger magnitude gives the sign and must be the one subtracted from. For 1.5 - 2.25, 225 -
  // 150 = 75 takes the second sign, giving -0.75.
  if (x >= y) {
    x.subtract(y);
    return fit(x, a_negative, scale);
  }
  y.subtract(x);
  return fit(y, b_negative, scale);
}

std::weak_ordering compare_magnitudes(const Decimal& a, const Decimal& b) {
  if (a.scale() == b.scale()) return a.mantissa() <=> b.mantissa();
  // Bring the one with fewer digits after the point to the other's scale. A product beyond
  // 128 bits is beyond every mantissa, so it is the larger.
  if (a.scale() < b.scale()) {
    // For 1.5 against 1.25 the factor is 10, and 150 is compared with 125. Dividing the maximum
    // first shows whether the product would wrap before it is computed.
    const Uint128 factor = kPow10[b.scale() - a.scale()];
    if (a.mantissa() > kUint128Max / factor) return std::weak_ordering::greater;
    return a.mantissa() * factor <=> b.mantissa();
  }
  const Uint128 factor = kPow10[a.scale() - b.scale()];
  if (b.mantissa() > kUint128Max / factor) return std::weak_ordering::less;
  return a.mantissa() <=> b.mantissa() * factor;
}

std::string mantissa_digits(Uint128 mantissa) {
  if (mantissa == 0) return "0";
  // The largest 128-bit value has 39 digits. The buffer fills from its end because `% 10` yields
  // the last digit first.
  char buffer[40];
  std::size_t at = sizeof buffer;
  while (mantissa > 0) {
    buffer[--at] = static_cast<char>('0' + static_cast<int>(mantissa % 10));
    mantissa /= 10;
  }
  return std::string(buffer + at, sizeof buffer - at);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Decimal Decimal::from_int(std::int64_t value) noexcept {
  const bool negative = value < 0;
  // Negating through the unsigned type is exact also for the smallest int64.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  return Decimal(magnitude, negative, 0);
}

// Accepts an optional sign, at least one digit, an optional point followed by at least one digit,
// and an optional exponent. `.5`, `5.` and surrounding spaces are refused. Nothing is rounded: a
// number that does not fit exactly is an error.
std::expected<Decimal, std::string> Decimal::parse(std::string_view text) {
  const auto not_a_number = [&] { return std::unexpected(fmt::format("`{}` is not a decimal number", text)); };
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';

  const std::size_t integer_begin = at;
  while (at < text.size() && is_digit(text[at])) ++at;
  const std::string_view integer_digits = text.substr(integer_begin, at - integer_begin);
  if (integer_digits.empty()) return not_a_number();

  std::string_view fraction_digits;
  if (at < text.size() && text[at] == '.') {
    const std::size_t fraction_begin = ++at;
    while (at < text.size() && is_digit(text[at])) ++at;
    fraction_digits = text.substr(fraction_begin, at - fraction_begin);
    if (fraction_digits.empty()) return not_a_number();
  }

  // The exponent, saturated far beyond any usable value.
  std::int64_t exponent = 0;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool exponent_negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) exponent_negative = text[at++] == '-';
    const std::size_t exponent_begin = at;
    while (at < text.size() && is_digit(text[at])) {
      // The cap keeps a long run of exponent digits from overflowing; a capped exponent still
      // fails the range checks below unless a zero mantissa makes a positive one harmless.
      exponent = std::min<std::int64_t>(exponent * 10 + (text[at] - '0'), 1'000'000);
      ++at;
    }
    if (at == exponent_begin) return not_a_number();
    if (exponent_negative) exponent = -exponent;
  }
  if (at != text.size()) return not_a_number();

  const auto too_large = [&] { return std::unexpected(fmt::format("`{}` is too large for a decimal", text)); };
  Uint128 mantissa = 0;
  for (const std::string_view digits : {integer_digits, fraction_digits}) {
    for (const char c : digits) {
      mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
      // Checked after each digit, so the next multiplication by 10 stays well inside 128 bits.
      if (mantissa >= kMantissaLimit) return too_large();
    }
  }
  // The exponent moves the point: `1.25e1` has mantissa 125 and scale 2 - 1 = 1, which is 12.5. A
  // negative scale means zeros must be appended to the mantissa.
  std::int64_t scale = static_cast<std::int64_t>(fraction_digits.size()) - exponent;
  if (scale < 0) {
    if (mantissa != 0) {
      // 10^29 is above the 2^96 limit, so no mantissa but zero can take more than 28 extra zeros.
      // This also keeps the table index in range.
      if (-scale > 28) return too_large();
      const Uint128 factor = kPow10[static_cast<std::size_t>(-scale)];
      if (mantissa > (kMantissaLimit - 1) / factor) return too_large();
      mantissa *= factor;
    }
    scale = 0;
  }
  if (scale > static_cast<std::int64_t>(kMaxScale)) {
    return std::unexpected(fmt::format("`{}` has more than {} decimal places", text, kMaxScale));
  }
  return Decimal(mantissa, negative, static_cast<std::uint32_t>(scale));
}

std::string Decimal::to_string() const {
  std::string digits = mantissa_digits(mantissa_);
  if (scale_ > 0) {
    // Pads so that one digit stands before the point: mantissa 5 with scale 3 becomes `0005`, then
    // `0.005`. Trailing zeros are kept, so the text shows the stored scale.
    if (digits.size() <= scale_) digits.insert(0, scale_ + 1 - digits.size(), '0');
    digits.insert(digits.size() - scale_, 1, '.');
  }
  if (negative_) digits.insert(0, 1, '-');
  return digits;
}

Decimal Decimal::operator-() const noexcept { return Decimal(mantissa_, !negative_, scale_); }

Decimal Decimal::abs() const noexcept { return Decimal(mantissa_, false, scale_); }

// Answers nothing when the exact sum does not fit even after `fit` has dropped trailing zeros;
// digits are never rounded away.
std::optional<Decimal> Decimal::checked_add(const Decimal& other) const noexcept {
  return signed_sum(*this, other, false);
}

std::optional<Decimal> Decimal::checked_sub(const Decimal& other) const noexcept {
  return signed_sum(*this, other, true);
}

std::optional<Decimal> Decimal::checked_mul(const Decimal& other) const noexcept {
  const std::uint32_t scale = scale_ + other.scale_;
  const bool negative = negative_ != other.negative_;
  // Zero is settled before the scale check because it is exact at any scale, so its scale can
  // simply be capped.
  if (is_zero() || other.is_zero()) return Decimal(0, false, std::min(scale, kMaxScale));
  // Judged by the scales alone: a product whose extra digits are all zeros is refused too, while
  // `mul_rounded` accepts it.
  if (scale > kMaxScale) return std::nullopt;
  const Wide product = Wide::product(mantissa_, other.mantissa_);
  if (!product.below_mantissa_limit()) return std::nullopt;
  return Decimal(product.low128(), negative, scale);
}

std::optional<Decimal> Decimal::mul_rounded(const Decimal& other) const noexcept {
  std::uint32_t scale = scale_ + other.scale_;
  const bool negative = negative_ != other.negative_;
  Wide product = Wide::product(mantissa_, other.mantissa_);
  if (scale > kMaxScale) {
    // Drop the extra digits, remembering the last one dropped and whether any before it was not 0.
    bool sticky = false;
    std::uint64_t last_dropped = 0;
    for (; scale > kMaxScale; --scale) {
      // Runs before the next digit is taken, so `sticky` covers every dropped digit except the
      // last, which alone decides between below, at and above half.
      sticky = sticky || last_dropped != 0;
      last_dropped = product.divide(10);
    }
    const bool odd = (product.low128() & 1) != 0;
    // Rounds half to even. Dropping two digits, 1250 becomes 12 and 1350 becomes 14, both exact
    // halves; 1251 is just above half and becomes 13.
    if (last_dropped > 5 || (last_dropped == 5 && (sticky || odd))) product.add(Wide(1));
  }
  // Tested after the rounding, since the added 1 can push the mantissa up to the limit.
  if (!product.below_mantissa_limit()) return std::nullopt;
  return Decimal(product.low128(), negative, scale);
}

// Changes the number of decimals without changing the value, or answers nothing: 1.50 goes to
// scale 1 as 1.5, but not to scale 0, because 150 % 100 leaves 50.
std::optional<Decimal> Decimal::rescale(std::uint32_t scale) const noexcept {
  if (scale > kMaxScale) return std::nullopt;
  if (scale >= scale_) {
    const Uint128 factor = kPow10[scale - scale_];
    // Dividing the largest mantissa by the factor tests the product before it is formed.
    if (mantissa_ > (kMantissaLimit - 1) / factor) return std::nullopt;
    return Decimal(mantissa_ * factor, negative_, scale);
  }
  const Uint128 divisor = kPow10[scale_ - scale];
  if (mantissa_ % divisor != 0) return std::nullopt;
  return Decimal(mantissa_ / divisor, negative_, scale);
}

Decimal Decimal::normalized() const noexcept {
  Uint128 mantissa = mantissa_;
  std::uint32_t scale = scale_;
  if (mantissa == 0) return Decimal();
  // Stops at scale 0, so 1.500 becomes 1.5 while 100 keeps its zeros.
  while (scale > 0 && mantissa % 10 == 0) {
    mantissa /= 10;
    --scale;
  }
  return Decimal(mantissa, negative_, scale);
}

bool operator==(const Decimal& a, const Decimal& b) noexcept { return (a <=> b) == 0; }

std::weak_ordering operator<=>(const Decimal& a, const Decimal& b) noexcept {
  // Differing signs settle the order without looking at magnitudes, which is right only as long as
  // zero carries no minus.
  if (a.negative_ != b.negative_) return a.negative_ ? std::weak_ordering::less : std::weak_ordering::greater;
  const std::weak_ordering magnitude = compare_magnitudes(a, b);
  // Between two negatives the larger magnitude is the smaller number, so the result is turned
  // round: -2 against -1 has the greater magnitude and answers less.
  return a.negative_ ? 0 <=> magnitude : magnitude;
}

}  // namespace brv_weigh::decimal
