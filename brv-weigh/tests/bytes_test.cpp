/*
 * Checks how raw bytes turn into text and back: the hex dump, the backslash escapes with their
 * inverse, and the hex reader. Tables of inputs and expected results drive most checks, and
 * SCOPED_TRACE names the failing row. Both readers return either the bytes or an error text, and
 * the tests compare that text in full, so a reworded message breaks them.
 */
#include "brv_weigh/bytes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace brv_weigh::bytes {
namespace {

TEST(HexDump, UpperCasePairsSeparatedBySpaces) {
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {{}, ""}, {{10}, "0A"}, {{13, 10, 255}, "0D 0A FF"}, {{0, 0xab, 0x7f}, "00 AB 7F"}};
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(hex_dump(bytes), text);
  }
}

// Bytes 32 to 126 stand for themselves except the quote and the backslash; tab, LF and CR take
// their letters, and the other bytes tried become `\xHH` with upper-case digits. Zero is written
// `\x00`, though the reader also takes `\0`.
TEST(EscapeBytes, WritesEachByteByItsRule) {
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {{0, 34, 92, 127, 65}, R"(\x00\"\\\x7FA)"},
      {{9, 10, 13}, R"(\t\n\r)"},
      {{200, 31, 32, 126}, R"(\xC8\x1F ~)"},
      {{'P', '+', '0', 13, 10}, R"(P+0\r\n)"},
      {{}, ""},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(escape_bytes(bytes), text);
  }
  // Four characters for `\x00`, two each for the quote and the backslash, four for `\x7F` and one
  // for `A` make 13.
  EXPECT_EQ(escape_bytes(Bytes{0, 34, 92, 127, 65}).size(), 13u);
}

TEST(EscapeBytes, UnescapingGivesTheSameBytesForEveryByte) {
  Bytes every(256);
  // The counter is an int: a std::uint8_t wraps from 255 to 0 and would not reach 256.
  for (int i = 0; i < 256; ++i) every[i] = static_cast<std::uint8_t>(i);
  const auto back = unescape_bytes(escape_bytes(every));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, every);

  // The fixed seed repeats the same inputs on each run; lengths lie between 0 and 39.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    Bytes bytes(random() % 40);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    const auto again = unescape_bytes(escape_bytes(bytes));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, bytes);
  }
}

TEST(UnescapeBytes, ReadsEscapesAndPlainCharacters) {
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {R"(P+058870\r\n)", {'P', '+', '0', '5', '8', '8', '7', '0', 13, 10}},
      {R"(\x0d)", {13}},
      {R"(\x0D)", {13}},
      {R"(\x02)", {2}},
      {R"(\xfF)", {255}},
      {R"(\"\0\\\n\r\t)", {34, 0, 92, 10, 13, 9}},
      {"\xC3\xA9", {0xC3, 0xA9}},  // e with an acute accent: its two UTF-8 bytes
      {"", {}},
  };
  for (const auto& [text, bytes] : cases) {
    SCOPED_TRACE(text);
    const auto got = unescape_bytes(text);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, bytes);
  }
}

TEST(UnescapeBytes, RefusesBrokenEscapes) {
  // An unknown escape is named by its whole character, while `\x` claims the next two characters,
  // or what is left of the text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(abc\)", "text ends with a lone `\\`"},
      {"\\", "text ends with a lone `\\`"},
      {R"(\q)", "unknown escape `\\q`"},
      {"\\\xC3\xA9", "unknown escape `\\\xC3\xA9`"},  // names the whole character
      {R"(\x+F)", "`\\x+F` is not a two-digit hex escape"},
      {R"(\x4)", "`\\x4` is not a two-digit hex escape"},
      {R"(\xG1)", "`\\xG1` is not a two-digit hex escape"},
      {R"(\x)", "`\\x` is not a two-digit hex escape"},
      {"\\x\xC3\xA9Z", "`\\x\xC3\xA9Z` is not a two-digit hex escape"},  // two characters, three bytes
      {R"(ok\r\n\z)", "unknown escape `\\z`"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const auto got = unescape_bytes(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), message);
  }
}

TEST(ParseHexBytes, SkipsSeparatorsAndReadsPairs) {
  // Separators go before the digits are paired, so `0 D0A` gives 0D 0A and a text of separators
  // alone gives no bytes.
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"0D0A", {13, 10}}, {"0D:0A", {13, 10}}, {"0d 0a", {13, 10}}, {"0D-0A", {13, 10}}, {"0d-0a", {13, 10}},
      {"50 2B 30 35 38 38 37 30 0D 0A", {'P', '+', '0', '5', '8', '8', '7', '0', 13, 10}},
      {"", {}}, {" - : ", {}}, {"0 D0A", {13, 10}},
  };
  for (const auto& [text, bytes] : cases) {
    SCOPED_TRACE(text);
    const auto got = parse_hex_bytes(text);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, bytes);
  }
}

TEST(ParseHexBytes, RefusesOddCountsAndNonDigits) {
  // A tab is no separator: `0D\t0A` counts five characters and fails as odd, while two tabs make
  // six and the digit check refuses them. The message quotes the text with its separators.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0D0", "hex `0D0` has an odd number of digits"},
      {"0D:0", "hex `0D:0` has an odd number of digits"},
      {"0G", "`0G` is not valid hex"},
      {"+F", "`+F` is not valid hex"},
      {"0x0D", "`0x0D` is not valid hex"},
      // The count comes first, over the characters left after the separators.
      {"0G0", "hex `0G0` has an odd number of digits"},
      {"0D\t0A", "hex `0D\t0A` has an odd number of digits"},
      {"0D\t\t0A", "`0D\t\t0A` is not valid hex"},
      {"0\xC3\xA9" "0", "hex `0\xC3\xA9" "0` has an odd number of digits"},  // three characters, four bytes
      {"\xC3\xA9" "0", "`\xC3\xA9" "0` is not valid hex"},                   // two characters, three bytes
      {"0D 0A G", "hex `0D 0A G` has an odd number of digits"},
      {"0D 0A GG", "`0D 0A GG` is not valid hex"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const auto got = parse_hex_bytes(text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), message);
  }
}

}  // namespace
}  // namespace brv_weigh::bytes
