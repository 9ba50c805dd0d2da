// The `units`, `stability` and `samples` sections, with the two shared value forms: byte strings
// (escaped text or a `hex` object) and decimals (JSON strings).
#include <gtest/gtest.h>

#include "brv_weigh/protocol/profile.h"
#include "profile_test_support.h"

namespace brv_weigh::protocol {
namespace {

using reading::Unit;
using reading::WeightMode;
using testing::check_cases;
using testing::read_with;

// Returns the profile read from the minimal document with one section swapped in. A failed read is
// recorded with EXPECT, because ASSERT cannot return from a function that gives back a value; the
// caller then gets a default Profile instead of an empty result.
Profile profile_with(std::string_view key, std::string_view section) {
  auto read = read_with(key, section);
  EXPECT_TRUE(read.has_value()) << read.error();
  return read ? *read : Profile{};
}

// The parse result is dereferenced unchecked, so the text must be a literal known to parse.
Decimal decimal(std::string_view text) { return *Decimal::parse(text); }

// Tail of the unknown-variant message for units, shared by the `units` and `samples` tables. Whole
// messages are compared, so the order of the names counts.
const std::string kUnitNames = "one of `mg`, `g`, `kg`, `t`, `lb`, `oz`";

TEST(ProfileUnits, Reads) {
  EXPECT_EQ(profile_with("units", "{}").units, UnitConfig{});
  // A unit can be written as its name or as an object with the name as key and null as value:
  // `{"lb": null}` gives Unit::Lb. The empty key reads too; refusing it is left to the registry's
  // validation.
  const UnitConfig units = profile_with("units", R"({"map": {"b": "g", "a": "kg", "B": {"lb": null}, "": "oz"},)"
                                                 R"( "case_insensitive": true, "default_unit": "t", "accept_canonical": false})")
                               .units;
  const std::map<std::string, Unit> map = {{"", Unit::Oz}, {"B", Unit::Lb}, {"a", Unit::Kg}, {"b", Unit::G}};
  EXPECT_EQ(units.map, map);
  // Iteration must follow the bytes of the keys, not the document's order of b, a, B, empty: the
  // empty text comes first, then B (0x42), a (0x61) and b (0x62).
  std::vector<std::string> order;
  for (const auto& [text, unit] : units.map) order.push_back(text);
  EXPECT_EQ(order, (std::vector<std::string>{"", "B", "a", "b"}));
  EXPECT_TRUE(units.case_insensitive);
  EXPECT_EQ(units.default_unit, Unit::Tonne);
  EXPECT_FALSE(units.accept_canonical);
  // A text given twice in the map keeps its last unit.
  EXPECT_EQ(profile_with("units", R"({"map": {"KG": "kg", "KG": "lb"}})").units.map.at("KG"), Unit::Lb);
  // Null means no default here, while the table below refuses null for `map` and
  // `case_insensitive`.
  EXPECT_FALSE(profile_with("units", R"({"default_unit": null})").units.default_unit.has_value());
  // A record may also be a list whose values are matched to the keys by position: map,
  // case_insensitive, default_unit, accept_canonical. The fourth is left out here and keeps its
  // default.
  EXPECT_EQ(profile_with("units", R"([{"kg": "kg"}, false, "mg"])").units,
            (UnitConfig{.map = {{"kg", Unit::Kg}}, .default_unit = Unit::Mg}));

  // A mark stands behind a scalar or key that has been consumed, but before the bracket of a list
  // that was refused. In the first case 21 bytes precede the mark, so the column is 3 + 5 + 3 + 21
  // = 32: indent and quote, the key `units`, then closing quote, colon and blank.
  check_cases("units", {
                           {"default unit in capitals", R"({"default_unit": "KG"|})", "unknown variant `KG`, expected " + kUnitNames},
                           {"map value in capitals", R"({"map": {"KG": "KG"|}})", "unknown variant `KG`, expected " + kUnitNames},
                           {"map value as a number", R"({"map": {"KG": 5|}})", "expected value"},
                           {"map null", R"({"map": null|})", "invalid type: null, expected a map"},
                           {"map as a list", R"({"map": |["kg"]})", "invalid type: sequence, expected a map"},
                           {"unknown key", R"({"maps"|: {}})",
                            "unknown field `maps`, expected one of `map`, `case_insensitive`, `default_unit`, `accept_canonical`"},
                           {"repeated record key", R"({"case_insensitive": true, "case_insensitive"|: false})",
                            "duplicate field `case_insensitive`"},
                           {"case_insensitive null", R"({"case_insensitive": null|})", "invalid type: null, expected a boolean"},
                           {"accept_canonical as text", R"({"accept_canonical": "true"|})",
                            "invalid type: string \"true\", expected a boolean"},
                       });
}

// Reading and validating are separate steps: a `samples` of 1 reads here, although the registry's
// validation asks for at least 2.
TEST(ProfileStability, Section) {
  const auto stability =
      profile_with("stability", R"({"samples": 1, "window_ms": 2000, "max_variation": "0.5", "min_stable_ms": 0, "max_sample_age_ms": 1000})")
          .stability;
  ASSERT_TRUE(stability.has_value());
  EXPECT_EQ(stability->samples, 1u);
  EXPECT_EQ(stability->window_ms, 2000u);
  EXPECT_TRUE(stability->max_variation.identical(decimal("0.5")));
  EXPECT_EQ(stability->min_stable_ms, 0u);
  EXPECT_EQ(stability->max_sample_age_ms, 1000u);
  EXPECT_FALSE(profile_with("stability", "null").stability.has_value());

  // A missing key is noticed at the closing brace, so its mark follows the brace, and `{}` names
  // only `samples`, the first one missing. A bad value ends the read earlier, so the cases with a
  // lone max_variation do not mention the absent keys. The variation that is too large is 2^96,
  // one above the largest integer a decimal takes.
  check_cases("stability",
              {
                  {"empty object", "{}|", "missing field `samples`"},
                  {"without max_sample_age_ms", R"({"samples": 3, "window_ms": 1, "max_variation": "0", "min_stable_ms": 0}|)",
                   "missing field `max_sample_age_ms`"},
                  {"variation as a number", R"({"max_variation": 0.5|})",
                   "invalid type: floating point `0.5`, expected a decimal number in a string"},
                  {"variation not a number", R"({"max_variation": "abc"|})", "`abc` is not a decimal number"},
                  {"variation too large", R"({"max_variation": "79228162514264337593543950336"|})",
                   "`79228162514264337593543950336` is too large for a decimal"},
                  {"negative window", R"({"window_ms": -1|})", "invalid value: integer `-1`, expected u64"},
                  {"unknown key", R"({"window"|: 1})",
                   "unknown field `window`, expected one of `samples`, `window_ms`, `max_variation`, `min_stable_ms`, "
                   "`max_sample_age_ms`"},
              });
}

// Frames pass through two layers of escapes: JSON decodes the string first, then the reader
// decodes the backslash escapes left in it. `\\r` leaves JSON as a backslash and an r, which the
// second step turns into 0x0D; `\r` is already 0x0D after the first.
TEST(ProfileSamples, ByteStrings) {
  // `frame` is JSON text, quotes included, and is spliced into the document as it stands. The
  // first three rows spell the same ten bytes in three ways.
  const struct {
    const char* name;
    std::string frame;
    bytes::Bytes expected;
  } cases[] = {
      {"escaped text", R"("P+058870\\r\\n")", {'P', '+', '0', '5', '8', '8', '7', '0', 0x0D, 0x0A}},
      {"JSON escapes", R"("P+058870\r\n")", {'P', '+', '0', '5', '8', '8', '7', '0', 0x0D, 0x0A}},
      {"hex object", R"({"hex": "50 2B 30 35 38 38 37 30 0D 0A"})", {'P', '+', '0', '5', '8', '8', '7', '0', 0x0D, 0x0A}},
      {"hex escapes", R"("\\x02\\xfF")", {0x02, 0xFF}},
      {"JSON escape of a control character", R"("\u0002")", {0x02}},
      {"the other escapes", R"("\\0\\t\\\\\\\"")", {0x00, 0x09, 0x5C, 0x22}},
      {"an accented letter", R"("é")", {0xC3, 0xA9}},
      {"empty text", R"("")", {}},
      {"hex with dashes", R"({"hex": "0d-0a"})", {0x0D, 0x0A}},
      {"hex with colons", R"({"hex": "0D:0A"})", {0x0D, 0x0A}},
      {"empty hex", R"({"hex": ""})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `expect` is a required key even when it has nothing to say, so the document carries an empty
    // one and only the frame varies.
    const Profile profile = profile_with("samples", R"([{"frame": )" + c.frame + R"(, "expect": {}}])");
    ASSERT_EQ(profile.samples.size(), 1u);
    EXPECT_EQ(profile.samples[0].frame, c.expected);
  }

  const std::string bytes_expected = R"(escaped text such as "\r\n" or {"hex": "0D0A"})";
  // Bad hex content is reported after the closing brace, a wrong type or key on the spot. The
  // digit count is checked before the digits, so `0G0` is called odd and `0G` invalid. Blanks,
  // dashes and colons may separate bytes, tabs may not: two tabs keep the length of `0D\t\t0A` at
  // an even 6, which lets the case reach the digit check.
  check_cases("samples", {
                             {"lone backslash", R"([{"frame": "P\\"|, "expect": {}}])", "text ends with a lone `\\`"},
                             {"short hex escape", R"([{"frame": "\\x4"|, "expect": {}}])", "`\\x4` is not a two-digit hex escape"},
                             {"bad hex escape", R"([{"frame": "\\xG1"|, "expect": {}}])", "`\\xG1` is not a two-digit hex escape"},
                             {"unknown escape", R"([{"frame": "\\q"|, "expect": {}}])", "unknown escape `\\q`"},
                             {"odd hex", R"([{"frame": {"hex": "0D0"}|, "expect": {}}])", "hex `0D0` has an odd number of digits"},
                             {"not hex", R"([{"frame": {"hex": "0G"}|, "expect": {}}])", "`0G` is not valid hex"},
                             {"tab in hex", R"([{"frame": {"hex": "0D\t\t0A"}|, "expect": {}}])", "`0D\t\t0A` is not valid hex"},
                             {"odd count before a bad digit", R"([{"frame": {"hex": "0G0"}|, "expect": {}}])",
                              "hex `0G0` has an odd number of digits"},
                             {"HEX in capitals", R"([{"frame": {"HEX"|: "0D"}, "expect": {}}])",
                              "unexpected key `HEX`; only `hex` is allowed"},
                             {"empty hex object", R"([{"frame": {}|, "expect": {}}])", "missing field `hex`"},
                             {"key beside hex", R"([{"frame": {"hex": "0D", "x"|: 1}, "expect": {}}])",
                              "unexpected key `x`; only `hex` is allowed"},
                             {"hex twice", R"([{"frame": {"hex": "0D", "hex"|: "0A"}, "expect": {}}])",
                              "unexpected key `hex`; only `hex` is allowed"},
                             {"hex as a number", R"([{"frame": {"hex": 13|}, "expect": {}}])",
                              "invalid type: integer `13`, expected a string"},
                             {"frame as a number", R"([{"frame": 5|, "expect": {}}])", "invalid type: integer `5`, expected " + bytes_expected},
                             {"frame as a list", R"([{"frame": |[80], "expect": {}}])", "invalid type: sequence, expected " + bytes_expected},
                             {"frame null", R"([{"frame": null|, "expect": {}}])", "invalid type: null, expected " + bytes_expected},
                         });
}

TEST(ProfileSamples, Expectations) {
  // The samples cover three forms: all twelve expectation keys set, nulls for keys that allow
  // them, and plain lists. In the last, `["z", null, [true]]` gives frame, description and expect
  // by position, and the inner list sets `rejected`, the first key of an expectation.
  const Profile profile = profile_with(
      "samples",
      R"([{"frame": "x", "description": "all keys", "expect": {"rejected": false, "value": "58870.0", "no_value": false,)"
      R"( "unit": "lb", "mode": "net", "stable": false, "status": "device_error", "gross": "-1.5", "net": "1.25e3",)"
      R"( "tare": "0", "zero": true, "negative": false}},)"
      R"( {"frame": "y", "description": null, "expect": {"value": null, "unit": null, "mode": {"tare": null}, "status": null}},)"
      R"( ["z", null, [true]]])");
  ASSERT_EQ(profile.samples.size(), 3u);
  const Expectation& all = profile.samples[0].expect;
  EXPECT_EQ(profile.samples[0].description, "all keys");
  EXPECT_FALSE(all.rejected);
  // The value must keep the scale it was written with: `58870.0` has one decimal place, which the
  // next line checks.
  EXPECT_TRUE(all.value->identical(decimal("58870.0")));
  EXPECT_EQ(all.value->scale(), 1u);
  EXPECT_EQ(all.unit, Unit::Lb);
  EXPECT_EQ(all.mode, WeightMode::Net);
  EXPECT_EQ(all.stable, false);
  EXPECT_EQ(all.status, reading::ReadingStatus::Kind::DeviceError);
  EXPECT_TRUE(all.gross->identical(decimal("-1.5")));
  // The exponent is worked out while parsing: 1.25e3 must give the same decimal as 1250.
  EXPECT_TRUE(all.net->identical(decimal("1250")));
  EXPECT_TRUE(all.tare->identical(decimal("0")));
  EXPECT_EQ(all.zero, true);
  EXPECT_EQ(all.negative, false);
  const Expectation& nulls = profile.samples[1].expect;
  EXPECT_FALSE(nulls.value || nulls.unit || nulls.status || nulls.stable);
  EXPECT_EQ(nulls.mode, WeightMode::Tare);
  EXPECT_TRUE(profile.samples[2].expect.rejected);

  // Null is refused for `rejected` and `no_value`, although the second sample above has it
  // accepted for `value`, `unit` and `status`. Beside a mode's name in object form only null will
  // do, so `{"net": {}}` fails at the inner brace. A section that is an object fails at its first
  // byte: column 3 + 7 + 3 + 0 = 13.
  check_cases(
      "samples",
      {
          {"without expect", R"([{"frame": "x"}|])", "missing field `expect`"},
          {"without frame", R"([{"expect": {}}|])", "missing field `frame`"},
          {"an object", R"(|{"frame": "x"})", "invalid type: map, expected a sequence"},
          {"value as a number", R"([{"frame": "x", "expect": {"value": 58870|}}])",
           "invalid type: integer `58870`, expected a decimal number in a string"},
          {"value not a number", R"([{"frame": "x", "expect": {"value": "1,5"|}}])", "`1,5` is not a decimal number"},
          {"status error", R"([{"frame": "x", "expect": {"status": "error"|}}])",
           "unknown variant `error`, expected one of `normal`, `overload`, `underload`, `device_error`"},
          {"rejected null", R"([{"frame": "x", "expect": {"rejected": null|}}])", "invalid type: null, expected a boolean"},
          {"no_value null", R"([{"frame": "x", "expect": {"no_value": null|}}])", "invalid type: null, expected a boolean"},
          {"unit in capitals", R"([{"frame": "x", "expect": {"unit": "KG"|}}])", "unknown variant `KG`, expected " + kUnitNames},
          {"mode capitalised", R"([{"frame": "x", "expect": {"mode": "Net"|}}])",
           "unknown variant `Net`, expected one of `gross`, `net`, `tare`, `unknown`"},
          {"mode holding an empty object", R"([{"frame": "x", "expect": {"mode": {"net": |{}}}}])",
           "invalid type: map, expected unit"},
          {"stable as text", R"([{"frame": "x", "expect": {"stable": "yes"|}}])",
           "invalid type: string \"yes\", expected a boolean"},
          {"unknown key", R"([{"frame": "x", "expect": {"weight"|: "1"}}])",
           "unknown field `weight`, expected one of `rejected`, `value`, `no_value`, `unit`, `mode`, `stable`, `status`, "
           "`gross`, `net`, `tare`, `zero`, `negative`"},
          {"unknown sample key", R"([{"frame": "x", "expect": {}, "note"|: ""}])",
           "unknown field `note`, expected one of `frame`, `description`, `expect`"},
      });
}

}  // namespace
}  // namespace brv_weigh::protocol
