// The text helpers of the record slips: weights as printed, short references, stored codes as
// words, numbers out of JSON members, the weighing person of a checks text and unit deductions.
#include "printer/slips_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace printer::tickets {
namespace {

using nlohmann::json;

// Exact halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and 0.125 at two decimals gives
// 0.12. The double for 0.005 lies slightly above it, so -0.005 is no tie and becomes -0.01. A
// value that rounds to zero loses its minus sign.
TEST(WeightText, RoundsGroupsAndSigns) {
  struct Case {
    double x;
    int decimals;
    const char* shown;
  };
  const Case cases[] = {
      {40230, 0, "40,230"},      {1234.5, 2, "1,234.50"},   {12.5, 3, "12.500"},
      {-0.001, 2, "0.00"},       {-3, 0, "-3"},             {999.9996, 3, "1,000.000"},
      {-0.004, 2, "0.00"},       {-0.005, 2, "-0.01"},      {0, 0, "0"},
      {2.5, 0, "2"},             {3.5, 0, "4"},             {1234567.891, 6, "1,234,567.891000"},
      {-1234567, 0, "-1,234,567"}, {100, 0, "100"},         {0.125, 2, "0.12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(weight_text(c.x, c.decimals), c.shown);
  }
}

// Other bytes are skipped before the counting, so the accented letter, the dot and the blanks take
// no place and the ninth letter, i, is cut off.
TEST(ShortRef, FirstEightLettersAndDigitsInCapitals) {
  EXPECT_EQ(short_ref("3f2a9c1e-04b7-7c00-8000-000000000001"), "3F2A9C1E");
  EXPECT_EQ(short_ref("ab-cd/12"), "ABCD12");
  EXPECT_EQ(short_ref("a\xC3\xA9-b_c.d e f g h i"), "ABCDEFGH");
  EXPECT_EQ(short_ref(""), "");
  EXPECT_EQ(short_ref("--"), "");
}

// Underscores, tabs and blanks separate the pieces and a run of them counts once; the rest of a
// piece goes to lower case.
TEST(TitleWords, CapitalisedPiecesJoinedWithOneBlank) {
  const std::pair<const char*, const char*> cases[] = {
      {"in", "In"},
      {"LOADED", "Loaded"},
      {"part_loaded", "Part Loaded"},
      {"  big__bag\tout ", "Big Bag Out"},
      {"   ", ""},
      {"\xC3\x9F" "er", "SSer"},  // the full mapping of a first sharp s
      {"\xC3\x89LAN", "\xC3\x89lan"},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(title_words(text), words) << text;
}

// Number texts are trimmed and lose their grouping commas. The exponent form is refused in a text,
// and true isn't taken as 1.
TEST(NumberValue, NumbersAndNumberTexts) {
  const json value = {{"whole", 40}, {"real", 1.5}, {"grouped", " 1,234.5 "}, {"word", "ten"},
                      {"empty", ""}, {"flag", true}, {"null", nullptr}, {"signed", "-2"},
                      {"exponent", "1e3"}, {"point", "."}};
  EXPECT_EQ(number_value(value, "whole"), 40.0);
  EXPECT_EQ(number_value(value, "real"), 1.5);
  EXPECT_EQ(number_value(value, "grouped"), 1234.5);
  EXPECT_EQ(number_value(value, "signed"), -2.0);
  for (const char* none : {"word", "empty", "flag", "null", "exponent", "point", "missing"}) {
    EXPECT_EQ(number_value(value, none), std::nullopt) << none;
  }
  // A list has no named members, so the key 0 doesn't reach its first element.
  EXPECT_EQ(number_value(json::array({1}), "0"), std::nullopt);
}

// A number isn't turned into text: 7 reads the same as a missing member.
TEST(TextMember, TrimmedTextOrEmpty) {
  const json value = {{"name", "  Ravi "}, {"number", 7}};
  EXPECT_EQ(text_member(value, "name"), "Ravi");
  EXPECT_EQ(text_member(value, "number"), "");
  EXPECT_EQ(text_member(value, "missing"), "");
  EXPECT_EQ(text_member(json("name"), "name"), "");
}

// The name keeps its blanks, unlike in text_member, and broken JSON gives nullopt instead of an
// exception.
TEST(ChecksOperatorName, TheNameOfTheOperatorObject) {
  EXPECT_EQ(checks_operator_name(R"({"operator":{"name":" Asha ","id":"a"}})"), " Asha ");
  for (const char* none : {R"({"operator":{"name":5}})", R"({"operator":"Asha"})", R"({})", "not json", R"([1])"}) {
    EXPECT_EQ(checks_operator_name(none), std::nullopt) << none;
  }
}

// A kg given as text is skipped, though number_value would read it. One bad entry doesn't spoil
// the others, and names stay untrimmed.
TEST(DeductionItems, OnlyNamedPositiveNumbers) {
  const json list = json::array({
      {{"what", "Moisture"}, {"kg", 0.125}},
      {{"what", "Zero"}, {"kg", 0}},
      {{"what", "Negative"}, {"kg", -1}},
      {{"what", "Text"}, {"kg", "2"}},
      {{"what", 5}, {"kg", 1}},
      {{"kg", 1}},
      "Stones",
      {{"what", " Stones "}, {"kg", 2}},
  });
  const std::vector<DeductionItem> expected = {{"Moisture", 0.125}, {" Stones ", 2}};
  EXPECT_EQ(deduction_items(list), expected);
  EXPECT_TRUE(deduction_items(json::object()).empty());
}

}  // namespace
}  // namespace printer::tickets
