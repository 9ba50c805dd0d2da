/*
 * Checks the names of units, modes and statuses, the exact conversion of weights to kilograms, the
 * display text of a status and the initial state of a reading. Names are tested in both
 * directions, so a value must survive the trip to text and back. Decimals are compared with
 * `identical` against a parsed literal.
 */
#include "brv_weigh/reading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brv_weigh::reading {
namespace {

// value() throws when the text does not parse, so a mistyped literal fails the test at once.
Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

TEST(Units, NamesAndExactFactorsToKilograms) {
  struct Case {
    Unit unit;
    std::string name;
    std::string factor;
  };
  const std::vector<Case> cases = {
      {Unit::Mg, "mg", "0.000001"}, {Unit::G, "g", "0.001"},       {Unit::Kg, "kg", "1"},
      {Unit::Tonne, "t", "1000"},   {Unit::Lb, "lb", "0.45359237"}, {Unit::Oz, "oz", "0.028349523125"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(name(c.unit), c.name);
    EXPECT_EQ(unit_from_name(c.name), c.unit);
    EXPECT_TRUE(factor_to_kg(c.unit).identical(dec(c.factor)));
  }
  // Lookup is case-sensitive, and an unknown or empty name gives no unit rather than a default.
  EXPECT_EQ(unit_from_name("KG"), std::nullopt);
  EXPECT_EQ(unit_from_name(""), std::nullopt);
}

TEST(Units, ToKilogramsRemovesTrailingZeros) {
  // 12.650 lb times 0.45359237 is 5.73794348050 with all 3 + 8 decimal places; the final zero must
  // go. Likewise 0.000 becomes plain 0.
  const std::vector<std::tuple<std::string, Unit, std::string>> cases = {
      {"12.650", Unit::Lb, "5.7379434805"},
      {"2", Unit::Tonne, "2000"},
      {"1500", Unit::G, "1.5"},
      {"-250", Unit::Mg, "-0.00025"},
      {"1", Unit::Oz, "0.028349523125"},
      {"0.000", Unit::Kg, "0"},
      {"58870", Unit::Kg, "58870"},
  };
  for (const auto& [value, unit, kg] : cases) {
    SCOPED_TRACE(value + " " + std::string(name(unit)));
    const auto got = to_kg(dec(value), unit);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->identical(dec(kg))) << got->to_string();
  }
  // The input is the largest integer a decimal holds, so a thousandfold result cannot be stored
  // and the conversion must return nothing.
  EXPECT_EQ(to_kg(dec("79228162514264337593543950335"), Unit::Tonne), std::nullopt);
}

TEST(ReadingStatusText, ShowsKindAndCode) {
  // Quotes, backslashes and control characters in a device code are escaped, while the two UTF-8
  // bytes of é pass unchanged. The code with a zero byte is built with an explicit length of 3,
  // because a plain literal would end at that byte.
  const std::vector<std::pair<ReadingStatus, std::string>> cases = {
      {ReadingStatus::normal(), "Normal"},
      {ReadingStatus::overload(), "Overload"},
      {ReadingStatus::underload(), "Underload"},
      {ReadingStatus::device_error(std::nullopt), "DeviceError(None)"},
      {ReadingStatus::device_error("E1"), R"(DeviceError(Some("E1")))"},
      {ReadingStatus::device_error("say \"hi\"\\\n"), R"(DeviceError(Some("say \"hi\"\\\n")))"},
      {ReadingStatus::device_error(std::string("\x1b\t\0", 3)), R"(DeviceError(Some("\u{1b}\t\0")))"},
      {ReadingStatus::device_error("\xC3\xA9rr"), "DeviceError(Some(\"\xC3\xA9rr\"))"},
  };
  for (const auto& [status, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(to_string(status), text);
  }
}

TEST(Names, ModesAndStatusesAsProfilesWriteThem) {
  const std::vector<std::pair<WeightMode, std::string>> modes = {
      {WeightMode::Gross, "gross"}, {WeightMode::Net, "net"}, {WeightMode::Tare, "tare"}, {WeightMode::Unknown, "unknown"}};
  for (const auto& [mode, text] : modes) {
    SCOPED_TRACE(text);
    EXPECT_EQ(name(mode), text);
    EXPECT_EQ(weight_mode_from_name(text), mode);
  }
  const std::vector<std::pair<ReadingStatus::Kind, std::string>> statuses = {
      {ReadingStatus::Kind::Normal, "normal"},
      {ReadingStatus::Kind::Overload, "overload"},
      {ReadingStatus::Kind::Underload, "underload"},
      {ReadingStatus::Kind::DeviceError, "device_error"}};
  for (const auto& [kind, text] : statuses) {
    SCOPED_TRACE(text);
    EXPECT_EQ(name(kind), text);
    EXPECT_EQ(status_kind_from_name(text), kind);
  }
  EXPECT_EQ(status_kind_from_name("error"), std::nullopt);
}

TEST(ReadingRecord, StartsWithNothingKnown) {
  // Status is the exception among these defaults: it starts as normal, not unknown.
  const Reading reading;
  EXPECT_EQ(reading.status, ReadingStatus::normal());
  EXPECT_EQ(reading.mode, WeightMode::Unknown);
  EXPECT_EQ(reading.stability, Stability::Unknown);
  EXPECT_EQ(reading.stability_source, StabilitySource::Unknown);
  EXPECT_FALSE(reading.value);
}

}  // namespace
}  // namespace brv_weigh::reading
