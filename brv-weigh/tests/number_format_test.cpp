// NumberFormat::parse: the number parser of ASCII weight fields and binary ascii_decimal fields.
#include <gtest/gtest.h>

#include <string>

#include "brv_weigh/protocol/indication.h"

namespace brv_weigh::protocol {
namespace {

// A row with a value expects a successful parse, and its reason stays empty. Otherwise the reason
// is either the exact refusal text or the word "overflow", which stands for the overflow flag and
// is not a text the parser returns.
struct Case {
  std::string name;
  std::string text;
  NumberFormat format;
  std::string value;   // the decimal's text, when it reads
  std::string reason;  // the refusal; "overflow" for an overflow
};

// Each row is parsed once with its own format. The parser stops at the first problem from the
// left, so a row with two problems shows which one comes first.
TEST(NumberFormat, ParsesOrRefuses) {
  const NumberFormat plain;
  const NumberFormat comma{.decimal_comma = true};
  const NumberFormat spaces{.allow_inner_spaces = true};
  // The last two digits become decimals: 12345 reads as 123.45, and -5 is filled up to -0.05. A
  // written separator is refused.
  const NumberFormat implied{.implied_decimals = 2};
  // Here a written separator wins over the implied places, so 123.4 keeps its single decimal.
  const NumberFormat overriding{.implied_decimals = 2, .point_overrides_implied = true};
  // Trailing zeros survive, as in -12.50, but a zero loses its minus sign. A decimal holds at most
  // 28 places and a mantissa up to 2^96 - 1, which is 79228162514264337593543950335; one more, a
  // 29th place or 29 implied decimals is an overflow. Unexpected characters are quoted when
  // visible and given in hex otherwise, which includes the space as 0x20 and the first byte of a
  // multi-byte character.
  const std::vector<Case> cases = {
      {"integer", "58870", plain, "58870", ""},
      {"signed with leading zeros", "+058870", plain, "58870", ""},
      {"negative", "-12.50", plain, "-12.50", ""},
      {"white space around", " \t12.5\r\n\f", plain, "12.5", ""},
      {"vertical tab is no white space", "\v12", plain, "", "unexpected character 0x0B"},
      {"minus zero", "-0.00", plain, "0.00", ""},
      {"separator at the end", "12.", plain, "12", ""},
      {"separator first", ".5", plain, "0.5", ""},
      {"comma with decimal_comma", "1,5", comma, "1.5", ""},
      {"comma without decimal_comma", "1,5", plain, "", "unexpected character `,`"},
      {"point with decimal_comma", "1.5", comma, "", "unexpected character `.`"},
      {"space after the sign", "- 12", plain, "", "whitespace between the sign and the digits"},
      {"space after the sign allowed", "-  12", spaces, "-12", ""},
      {"inner space", "12 34", plain, "", "unexpected character 0x20"},
      {"inner space even when allowed", "12 34", spaces, "", "unexpected character 0x20"},
      {"two separators", "1.2.3", plain, "", "more than one decimal separator"},
      {"lone sign", "-", plain, "", "a sign without digits"},
      {"sign and spaces", " +  ", spaces, "", "a sign without digits"},
      {"white space only", " \t ", plain, "", "empty"},
      {"nothing", "", plain, "", "empty"},
      {"lone point", ".", plain, "", "no digits"},
      {"signed point", "-.", plain, "", "no digits"},
      {"letter", "12a", plain, "", "unexpected character `a`"},
      {"second sign", "+-1", plain, "", "unexpected character `-`"},
      {"byte above ASCII", "1\xC3\xA9", plain, "", "unexpected character 0xC3"},
      {"implied decimals", "12345", implied, "123.45", ""},
      {"implied decimals, negative", "-5", implied, "-0.05", ""},
      {"point with implied decimals", "123.45", implied, "", "a decimal separator where implied decimals are configured"},
      {"point overriding implied decimals", "123.4", overriding, "123.4", ""},
      {"28 places", "0.0000000000000000000000000001", plain, "0.0000000000000000000000000001", ""},
      {"29 places", "0.00000000000000000000000000001", plain, "", "overflow"},
      {"largest mantissa", "79228162514264337593543950335", plain, "79228162514264337593543950335", ""},
      {"mantissa of 2^96", "79228162514264337593543950336", plain, "", "overflow"},
      {"overflow before a later refusal", "79228162514264337593543950336x", plain, "", "overflow"},
      {"refusal before a later overflow", "1x79228162514264337593543950336", plain, "", "unexpected character `x`"},
      {"implied decimals above 28", "1", NumberFormat{.implied_decimals = 29}, "", "overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bytes::Bytes text(c.text.begin(), c.text.end());
    auto parsed = NumberFormat::parse(text, c.format);
    if (!c.value.empty()) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error().reason;
      EXPECT_EQ(parsed->to_string(), c.value);
      // Checks the decimal itself as well as its text. The expected value is dereferenced
      // directly, so each value in the table must be one that Decimal::parse accepts.
      EXPECT_TRUE(parsed->identical(*Decimal::parse(c.value)));
    } else if (c.reason == "overflow") {
      ASSERT_FALSE(parsed.has_value());
      // The true marks an overflow, which carries no reason text; the other refusals have false
      // and a text.
      EXPECT_EQ(parsed.error(), (NumberRefusal{true, ""}));
    } else {
      ASSERT_FALSE(parsed.has_value()) << parsed->to_string();
      EXPECT_EQ(parsed.error(), (NumberRefusal{false, c.reason}));
    }
  }
}

}  // namespace
}  // namespace brv_weigh::protocol
