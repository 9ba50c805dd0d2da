// Time text, Base64, hex, Unicode text and number text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "util/base64.h"
#include "util/hex.h"
#include "util/number_text.h"
#include "util/text.h"
#include "util/time_text.h"

namespace util {
namespace {

// Checks the text helpers one by one with fixed inputs and exact outputs; no state is shared
// between the tests. Where a helper both writes and reads a format, its results are also taken
// back the other way. The parsers are strict: text that is nearly right gives no value instead of
// a best guess.
TEST(TimeText, Rfc3339) {
  const auto t = from_unix_ms(1'772'352'930'250);  // 2026-03-01T08:15:30.250Z
  EXPECT_EQ(rfc3339_millis(t), "2026-03-01T08:15:30.250Z");
  EXPECT_EQ(rfc3339_seconds(t), "2026-03-01T08:15:30Z");
  EXPECT_EQ(rfc3339_millis(from_unix_ms(0)), "1970-01-01T00:00:00.000Z");
  // Before the epoch the millisecond is still the one that has begun, not rounded toward zero.
  EXPECT_EQ(rfc3339_millis(from_unix_ms(-1)), "1969-12-31T23:59:59.999Z");
  // Sub-millisecond time is truncated.
  EXPECT_EQ(rfc3339_millis(t + std::chrono::microseconds(999)), "2026-03-01T08:15:30.250Z");
}

TEST(TimeText, Rfc3339UtcOffsetUsesTheFewestFractionDigits) {
  const auto t = from_unix_ms(1'772'352'930'000);  // 2026-03-01T08:15:30Z
  struct Case {
    std::chrono::nanoseconds after;
    const char* expected;
  } cases[] = {
      {std::chrono::nanoseconds(0), "2026-03-01T08:15:30+00:00"},
      {std::chrono::milliseconds(250), "2026-03-01T08:15:30.250+00:00"},
      {std::chrono::microseconds(250'001), "2026-03-01T08:15:30.250001+00:00"},
      {std::chrono::nanoseconds(250'000'001), "2026-03-01T08:15:30.250000001+00:00"},
  };
  for (const auto& c : cases) {
    // The cast is needed because nanoseconds do not convert by themselves to a clock with coarser
    // ticks. The last case counts on a tick of one nanosecond.
    const auto at = t + std::chrono::duration_cast<WallTime::duration>(c.after);
    EXPECT_EQ(rfc3339_utc_offset(at), c.expected);
    // The text is read back to the same instant, so no fraction digit is lost in either direction.
    EXPECT_EQ(parse_rfc3339(c.expected), at);
  }
}

TEST(TimeText, ParseRfc3339) {
  const auto t = from_unix_ms(1'772'352'930'250);
  // Offsets are taken off to reach UTC: 13:45:30 at +05:30 and 03:15:30 at -05:00 are both
  // 08:15:30. Refused are a missing offset, a day that does not exist, a space in place of the T,
  // a point without digits, ten fraction digits and text after the end.
  struct Case {
    const char* text;
    std::optional<WallTime> expected;
  } cases[] = {
      {"2026-03-01T08:15:30.250Z", t},
      {"2026-03-01T08:15:30.25Z", t},
      {"2026-03-01T13:45:30.250+05:30", t},
      {"2026-03-01T03:15:30.250-05:00", t},
      {"2026-03-01T08:15:30Z", t - std::chrono::milliseconds(250)},
      {"2026-03-01T08:15:30.250", std::nullopt},
      {"2026-02-30T08:15:30Z", std::nullopt},
      {"2026-03-01 08:15:30Z", std::nullopt},
      {"2026-03-01T08:15:30.Z", std::nullopt},
      {"2026-03-01T08:15:30.1234567891Z", std::nullopt},
      {"2026-03-01T08:15:30Zjunk", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.expected) << c.text;
}

TEST(Base64, RoundTripsAndRefusesNonCanonicalText) {
  // The last plain text has a zero byte inside, so its length is given; without it the string
  // would end after the first byte.
  struct Case {
    std::string plain, encoded;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\xff\x00\xfe", 3), "/wD+"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.plain), c.encoded);
    EXPECT_EQ(base64_decode(c.encoded), c.plain) << c.encoded;
  }
  // "Zh==" has the right length but leaves bits set that encode nothing: "f" needs only the top
  // two bits of the second character, and "h" is "g" with its lowest bit set. The others have
  // wrong padding, a space, padding in the middle or a sign from the URL alphabet.
  for (const char* bad : {"Zg=", "Zh==", "Zm9", "Zm 9v", "Z===", "Zg==Zg==", "Zm8-"})
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
}

TEST(Hex, LowerCaseAndStrictReading) {
  EXPECT_EQ(hex_lower(std::string("\x00\xab\x10", 3)), "00ab10");
  EXPECT_EQ(parse_hex("00AbfF"), (std::vector<std::uint8_t>{0x00, 0xab, 0xff}));
  // An odd number of digits cannot form whole bytes and is refused, while empty text is valid and
  // gives no bytes.
  EXPECT_EQ(parse_hex("abc"), std::nullopt);
  EXPECT_EQ(parse_hex("0g"), std::nullopt);
  EXPECT_EQ(parse_hex(""), std::vector<std::uint8_t>{});
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  a b \t\n", "a b"},
      {"\u00a0\u2003name\u3000", "name"},  // no-break, em and ideographic spaces
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not White_Space
      {"\u0085x\u2029", "x"},
      {" \t ", ""},
      {"\xff ", "\xff"},  // invalid UTF-8 is kept
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
  // Blank follows the same Unicode idea of white space as trimming: the line separator counts, not
  // just ASCII spaces.
  EXPECT_TRUE(is_blank("\u2028 "));
  EXPECT_FALSE(is_blank("."));
}

TEST(Text, FullUpperCaseAndCounts) {
  // Upper case can make text longer: one sharp s becomes two letters, and so does the ligature.
  // Code must not count on the length staying the same.
  EXPECT_EQ(to_upper("straße ǆ ﬁ"), "STRASSE Ǆ FI");
  EXPECT_EQ(to_upper("ıi"), "II");  // root locale, not Turkish
  // Counts characters and not bytes: these four take 1 + 2 + 3 + 4 = 10 bytes in UTF-8.
  EXPECT_EQ(char_count("añ€😀"), 4u);
  EXPECT_TRUE(is_valid_utf8("añ€😀"));
  // The first byte of a two-byte character with nothing after it.
  EXPECT_FALSE(is_valid_utf8("\xc3"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
}

TEST(NumberText, ShortestDecimalWithoutExponent) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},       {1500.0, "1500"},   {-2.5, "-2.5"},          {1e-5, "0.00001"},
      {1e16, "10000000000000000"}, {0.1 + 0.2, "0.30000000000000004"}, {-0.0, "-0"},
      {std::nan(""), "NaN"}, {std::numeric_limits<double>::infinity(), "inf"},
  };
  // The text is the shortest that reads back as the same double, so 0.1 + 0.2 needs all its 17
  // digits. Large and small values are written out without an exponent, and minus zero keeps its
  // sign.
  for (const auto& c : cases) EXPECT_EQ(shortest_decimal(c.value), c.text);
}

}  // namespace
}  // namespace util
