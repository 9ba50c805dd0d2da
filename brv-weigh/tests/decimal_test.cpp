/*
 * Checks exact decimal numbers made of a sign, a mantissa below 2^96 and a scale of 0 to 28
 * places. Parsing keeps the scale as written, comparison ignores it, and identical() takes it into
 * account. Operations whose exact result may not fit return an empty result instead of a wrapped
 * one; mul_rounded() alone rounds. Most checks compare printed text, because that shows the scale,
 * which == would hide.
 */
#include "brv_weigh/decimal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brv_weigh::decimal {
namespace {

// A bad literal marks the test as failed but does not stop it; the caller goes on with zero. The
// error is read only when parsing failed.
Decimal dec(std::string_view text) {
  auto value = Decimal::parse(text);
  EXPECT_TRUE(value) << text << ": " << (value ? "" : value.error());
  return value.value_or(Decimal());
}

// 2^96 - 1, the largest mantissa.
constexpr const char* kMaxMantissa = "79228162514264337593543950335";

TEST(DecimalParse, KeepsTheScaleItWasWrittenWith) {
  struct Case {
    std::string text;
    std::string printed;
    std::uint32_t scale;
  };
  // An exponent moves the scale: `1.5e-3` is 15 at scale 1 + 3 = 4, and `1.25e3` would be 125 at
  // scale -1, so it becomes 1250 at scale 0. Zero loses its minus sign but keeps its places.
  const std::vector<Case> cases = {
      {"58870", "58870", 0},
      {"58870.0", "58870.0", 1},
      {"-0.5", "-0.5", 1},
      {"12.500", "12.500", 3},
      {"+7", "7", 0},
      {"058870", "58870", 0},
      {"0.000", "0.000", 3},
      {"-0", "0", 0},
      {"-0.00", "0.00", 2},
      {"1.25e3", "1250", 0},
      {"1.25E+3", "1250", 0},
      {"1.5e-3", "0.0015", 4},
      {"12e-2", "0.12", 2},
      {"0e50", "0", 0},
      {"0.0000000000000000000000000001", "0.0000000000000000000000000001", 28},
      {kMaxMantissa, kMaxMantissa, 0},
      {"-7.9228162514264337593543950335", "-7.9228162514264337593543950335", 28},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto value = Decimal::parse(c.text);
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(value->to_string(), c.printed);
    EXPECT_EQ(value->scale(), c.scale);
  }
}

TEST(DecimalParse, RefusesOtherTextsAndValuesOutOfRange) {
  // Nothing is rounded or trimmed to make a text fit: the largest mantissa followed by `.0` would
  // need ten times that mantissa at scale 1, so it is refused although its amount fits. Likewise
  // 29 places fail rather than round to 28.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "`` is not a decimal number"},
      {" 1", "` 1` is not a decimal number"},
      {"1 ", "`1 ` is not a decimal number"},
      {".5", "`.5` is not a decimal number"},
      {"5.", "`5.` is not a decimal number"},
      {"1e", "`1e` is not a decimal number"},
      {"--1", "`--1` is not a decimal number"},
      {"1_000", "`1_000` is not a decimal number"},
      {"0x10", "`0x10` is not a decimal number"},
      {"1,5", "`1,5` is not a decimal number"},
      {"NaN", "`NaN` is not a decimal number"},
      {"79228162514264337593543950336", "`79228162514264337593543950336` is too large for a decimal"},
      {"79228162514264337593543950335.0", "`79228162514264337593543950335.0` is too large for a decimal"},
      {"8e28", "`8e28` is too large for a decimal"},
      {"1e29", "`1e29` is too large for a decimal"},
      {"0.00000000000000000000000000001", "`0.00000000000000000000000000001` has more than 28 decimal places"},
      {"1e-29", "`1e-29` has more than 28 decimal places"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const auto value = Decimal::parse(text);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error(), message);
  }
}

TEST(DecimalParts, RefuseMantissaAndScaleOutOfRange) {
  // kMantissaLimit is exclusive, so the value one below it passes, and 28 is the last scale
  // allowed.
  EXPECT_TRUE(Decimal::from_parts(Decimal::kMantissaLimit - 1, true, 28));
  EXPECT_FALSE(Decimal::from_parts(Decimal::kMantissaLimit, false, 0));
  EXPECT_FALSE(Decimal::from_parts(1, false, 29));
  EXPECT_EQ(Decimal::from_parts(12650, false, 3)->to_string(), "12.650");
  EXPECT_EQ(Decimal::from_parts(0, true, 1)->to_string(), "0.0");
  // The lowest 64-bit integer has a magnitude of 2^63, which does not fit a positive signed 64-bit
  // integer, so plain negation would overflow. The literal is written as a difference for the same
  // reason.
  EXPECT_EQ(Decimal::from_int(-9223372036854775807 - 1).to_string(), "-9223372036854775808");
}

TEST(DecimalCompare, ComparesAmountsNotRepresentations) {
  EXPECT_EQ(dec("1.50"), dec("1.5"));
  EXPECT_EQ(dec("58870"), dec("58870.0"));
  EXPECT_FALSE(dec("58870").identical(dec("58870.0")));
  EXPECT_TRUE(dec("58870.0").identical(dec("58870.0")));
  EXPECT_EQ(dec("-0"), dec("0.000"));
  EXPECT_LT(dec("-1"), dec("0"));
  EXPECT_LT(dec("-2.5"), dec("-2.4"));
  EXPECT_GT(dec("0.0000000000000000000000000001"), dec("0"));
  // Aligned to scale 28, 8 becomes 8 x 10^28, which is already above 2^96, so the comparison needs
  // more room than a mantissa has.
  EXPECT_LT(dec("7.9228162514264337593543950335"), dec("8"));
  // The aligned mantissa leaves 128 bits: the largest integer against a value at scale 28.
  EXPECT_GT(dec(kMaxMantissa), dec("7.9228162514264337593543950335"));
  EXPECT_LT(-dec(kMaxMantissa), dec("-7.9228162514264337593543950335"));
  EXPECT_FALSE(dec("0").is_negative());
  EXPECT_FALSE(dec("-0.0").is_negative());
  EXPECT_TRUE(dec("-0.1").is_negative());
}

TEST(DecimalArithmetic, SumsAndDifferencesAreExact) {
  struct Case {
    std::string a, b, sum, difference;
  };
  // The result takes the larger of the two scales and keeps trailing zeros: 1 + 0.001 has three
  // places, and 0.5 - 0.5 prints `0.0`.
  const std::vector<Case> cases = {
      {"10.6", "10.0", "20.6", "0.6"},
      {"10.0", "10.6", "20.6", "-0.6"},
      {"0.5", "0.5", "1.0", "0.0"},
      {"1", "0.001", "1.001", "0.999"},
      {"-1.5", "2", "0.5", "-3.5"},
      {"-1.5", "-2.25", "-3.75", "0.75"},
      {"0.1", "-0.1", "0.0", "0.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " and " + c.b);
    const auto sum = dec(c.a).checked_add(dec(c.b));
    const auto difference = dec(c.a).checked_sub(dec(c.b));
    // Both results are checked before they are dereferenced below.
    ASSERT_TRUE(sum && difference);
    EXPECT_EQ(sum->to_string(), c.sum);
    EXPECT_EQ(difference->to_string(), c.difference);
  }
}

TEST(DecimalArithmetic, OverflowIsNoneNotWrapped) {
  const Decimal max = dec(kMaxMantissa);
  EXPECT_FALSE(max.checked_add(dec("1")));
  EXPECT_FALSE(max.checked_sub(-dec("1")));
  // Subtracting a negative value adds: the exact result is twice the largest mantissa.
  EXPECT_FALSE(max.checked_sub(-max));
  EXPECT_FALSE(max.checked_add(dec("0.5")));  // would need a digit after the point
  EXPECT_EQ(max.checked_sub(dec("1"))->to_string(), "79228162514264337593543950334");
  EXPECT_EQ(max.checked_sub(max)->to_string(), "0");
  // The exact sum needs 2^96 or more at scale 1 but fits at scale 0 once its trailing zero goes.
  EXPECT_EQ(dec("4000000000000000000000000000.5").checked_add(dec("4000000000000000000000000000.5"))->to_string(),
            "8000000000000000000000000001");
  // The exact sum ends in .1, so its mantissa at scale 1 is 8 x 10^28 + 11, above 2^96, and no
  // trailing zero can go.
  EXPECT_FALSE(dec("4000000000000000000000000000.5").checked_add(dec("4000000000000000000000000000.6")));
}

TEST(DecimalArithmetic, ExactProducts) {
  // Scales add up: 12650 x 45359237 = 573794348050 at scale 3 + 8 = 11, and the last zero stays.
  EXPECT_EQ(dec("12.650").checked_mul(dec("0.45359237"))->to_string(), "5.73794348050");
  EXPECT_EQ(dec("2").checked_mul(dec("1000"))->to_string(), "2000");
  EXPECT_EQ(dec("-1.5").checked_mul(dec("2.0"))->to_string(), "-3.00");
  EXPECT_EQ(dec("-1.5").checked_mul(dec("0.00"))->to_string(), "0.000");
  EXPECT_FALSE(dec("0.00000000000001").checked_mul(dec("0.000000000000001")));  // 29 places
  // Zero is the exception to the limit: its 29 places are cut to 28, since no digit is lost.
  EXPECT_EQ(dec("0.00000000000000").checked_mul(dec("0.000000000000001"))->scale(), 28u);
  EXPECT_FALSE(dec(kMaxMantissa).checked_mul(dec("2")));
}

TEST(DecimalArithmetic, RoundedProductsRoundHalfToEvenAtTwentyEightPlaces) {
  // Ties go to the even digit: in units of the 28th place, 1.5 becomes 2 and 2.5 also becomes 2.
  // The two 251 rows are no ties: at 31 places 251 is 0.251 units and gives 0, at 30 places it is
  // 2.51 units and gives 3. A product of 28 places or fewer stays exact.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      // 0.00000000000005 x 0.000000000000001 = 5e-29: the half goes to the even 0
      {"0.00000000000005", "0.000000000000001", "0.0000000000000000000000000000"},
      {"0.00000000000015", "0.000000000000001", "0.0000000000000000000000000002"},
      {"0.00000000000025", "0.000000000000001", "0.0000000000000000000000000002"},
      {"0.000000000000251", "0.0000000000000001", "0.0000000000000000000000000000"},
      {"0.0000000000000251", "0.00000000000001", "0.0000000000000000000000000003"},
      {"-0.00000000000015", "0.000000000000001", "-0.0000000000000000000000000002"},
      {"12.650", "0.45359237", "5.73794348050"},
  };
  for (const auto& [a, b, product] : cases) {
    SCOPED_TRACE(a + " x " + b);
    const auto got = dec(a).mul_rounded(dec(b));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->to_string(), product);
  }
  // Rounding drops places only; it cannot help an integer part that is too large.
  EXPECT_FALSE(dec(kMaxMantissa).mul_rounded(dec("1000")));
}

TEST(DecimalScale, RescaleIsExactAndNormalizeDropsTrailingZeros) {
  EXPECT_EQ(dec("1.5").rescale(3)->to_string(), "1.500");
  EXPECT_EQ(dec("1.500").rescale(1)->to_string(), "1.5");
  // Lowering the scale may drop zeros only, so the last 5 blocks it. Two lines on, raising the
  // scale of the largest mantissa would multiply it by ten and overflow.
  EXPECT_FALSE(dec("1.55").rescale(1));
  EXPECT_FALSE(dec("1").rescale(29));
  EXPECT_FALSE(dec(kMaxMantissa).rescale(1));
  EXPECT_EQ(dec("5.73794348050").normalized().to_string(), "5.7379434805");
  EXPECT_EQ(dec("2000").normalized().to_string(), "2000");
  EXPECT_EQ(dec("-0.000").normalized().to_string(), "0");
  EXPECT_EQ(dec("-12.100").normalized().to_string(), "-12.1");
  EXPECT_EQ(dec("3.1").abs().to_string(), "3.1");
  EXPECT_EQ(dec("-3.1").abs().to_string(), "3.1");
}

}  // namespace
}  // namespace brv_weigh::decimal
