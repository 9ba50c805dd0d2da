// The `decoder` section with `format` "ascii": its keys, layouts, fields, locations, number
// format, status tokens, bit rules and indications, in their plain and alternative forms. The
// section is a tagged record: faults inside it stand just after the section; faults of the tag
// itself, of the syntax and of nesting stand where they are.
#include <gtest/gtest.h>

#include "brv_weigh/protocol/profile.h"
#include "profile_test_support.h"

namespace brv_weigh::protocol {
namespace {

using reading::WeightMode;
using testing::check_cases;
using testing::read_with;

// Seven bytes from offset 0, written with named keys. The first test expects it as
// `FieldLocation::Bytes{0, 7}`, so the two must change together.
const std::string kValueField = R"({"role": "value", "at": {"bytes": {"start": 0, "len": 7}}})";

// An ASCII section with `keys` beside the tag.
std::string ascii(std::string_view keys) { return R"({"format": "ascii", )" + std::string(keys) + "}"; }
// An ASCII section with a fixed layout, `fields` and further `keys`.
std::string fixed(std::string_view fields, std::string_view keys = "") {
  // `fields` goes between the brackets as it is, so "" gives an empty list. The comma is added
  // only when there are further keys; otherwise the section would end in a trailing comma and fail
  // as a syntax fault. For example, fixed("", R"("number": null)") ends in `"fields": [],
  // "number": null}`.
  return ascii(R"("layout": {"kind": "fixed"}, "fields": [)" + std::string(fields) + "]" +
               (keys.empty() ? "" : ", " + std::string(keys)));
}

// Reads the section as the `decoder` key of a profile and returns its ASCII form. A section that
// is refused, or that reads as another format, is recorded as a failure and gives a default
// config, so callers can go on comparing without a null check.
AsciiConfig ascii_of(std::string_view section) {
  auto read = read_with("decoder", section);
  EXPECT_TRUE(read.has_value()) << read.error();
  // EXPECT does not stop the function, so this return keeps the next line from dereferencing a
  // failed read.
  if (!read) return {};
  const auto* config = read->decoder.get_if<AsciiConfig>();
  EXPECT_NE(config, nullptr);
  // Returned by value, because `config` points into `read`, which is destroyed when the function
  // ends.
  return config ? *config : AsciiConfig{};
}

TEST(ProfileAsciiDecoder, SectionWithOnlyAValueField) {
  // Members not named here keep their defaults, so the comparison also proves that the short
  // spellings fill in the same defaults as the spelling that writes out each member.
  const AsciiConfig expected{.layout = AsciiLayout::Fixed{},
                             .fields = {{.role = AsciiFieldRole::Value, .at = FieldLocation::Bytes{0, 7}}}};
  const std::string body = R"("layout": {"kind": "fixed"}, "fields": [)" + kValueField + "]";
  // The tag may stand first, last or between the other keys. In the array form it comes first and
  // the members follow in declaration order, with trailing ones free to be left out. The last
  // spelling gives all 11 members after the tag and all six of the field; its `{"kind": 0}` names
  // the fixed layout by index.
  for (const std::string& section : std::vector<std::string>{
           R"({"format": "ascii", )" + body + "}",
           "{" + body + R"(, "format": "ascii"})",
           R"({"layout": {"kind": "fixed"}, "format": "ascii", "fields": [)" + kValueField + "]}",
           R"(["ascii", ["fixed"], [["value", {"bytes": [0, 7]}]]])",
           R"(["ascii", {"kind": 0}, [["value", {"bytes": [0, 7]}, null, null, false, null]], {}, [], false, false, [], [], [], null, null])",
       }) {
    SCOPED_TRACE(section);
    const AsciiConfig config = ascii_of(section);
    EXPECT_EQ(config, expected);
    // An empty object for `number`, as in the last spelling, gives the same format as leaving the
    // key out.
    EXPECT_EQ(config.number, NumberFormat{});
    EXPECT_FALSE(config.error_pattern.has_value());
    EXPECT_FALSE(config.max_frame_len.has_value());
  }
  // An empty field list reads; validation refuses it later.
  EXPECT_TRUE(ascii_of(fixed("")).fields.empty());
}

TEST(ProfileAsciiDecoder, LayoutsAndSeparators) {
  // A choice that carries no data, such as `whitespace`, can be written as a bare name, as a key
  // holding null or as a key holding an empty object. Layout kinds can also be given by index: 1
  // is `tokens` and, in the array form `[2, "x"]`, 2 is `regex`. An empty separator text is
  // accepted at this stage.
  const struct {
    const char* name;
    std::string layout;
    AsciiLayout expected;
  } cases[] = {
      {"fixed", R"({"kind": "fixed"})", AsciiLayout::Fixed{}},
      {"whitespace", R"({"kind": "tokens", "separator": "whitespace"})", AsciiLayout::Tokens{TokenSeparator::Whitespace{}}},
      {"whitespace with null", R"({"kind": "tokens", "separator": {"whitespace": null}})",
       AsciiLayout::Tokens{TokenSeparator::Whitespace{}}},
      {"whitespace with an empty object", R"({"separator": {"whitespace": {}}, "kind": "tokens"})",
       AsciiLayout::Tokens{TokenSeparator::Whitespace{}}},
      {"text", R"({"kind": "tokens", "separator": {"text": ","}})", AsciiLayout::Tokens{TokenSeparator::Text{","}}},
      {"any_of", R"({"kind": "tokens", "separator": {"any_of": ", "}})", AsciiLayout::Tokens{TokenSeparator::AnyOf{", "}}},
      {"empty text reads", R"({"kind": "tokens", "separator": {"text": ""}})", AsciiLayout::Tokens{TokenSeparator::Text{""}}},
      {"kind by index", R"({"kind": 1, "separator": "whitespace"})", AsciiLayout::Tokens{TokenSeparator::Whitespace{}}},
      {"regex", R"({"kind": "regex", "pattern": "^(?P<w>[0-9]+)$"})", AsciiLayout::Regex{"^(?P<w>[0-9]+)$"}},
      {"regex as an array", R"([2, "x"])", AsciiLayout::Regex{"x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The field list is left empty, which reads without fault, so that a row can fail only through
    // its layout.
    EXPECT_EQ(ascii_of(ascii(R"("layout": )" + c.layout + R"(, "fields": [])")).layout, c.expected);
  }
}

TEST(ProfileAsciiDecoder, FieldsAndTheirForms) {
  // Token and group locations are put under a fixed layout on purpose of the test: reading takes
  // each part by itself and does not check that a location suits the layout.
  const AsciiConfig config = ascii_of(fixed(
      R"({"role": "gross", "at": {"token": 0}, "strip_prefix": "G", "strip_suffix": null, "optional": true,)"
      R"( "number": {"decimal_comma": true, "implied_decimals": 255}},)"
      R"({"role": {"unit": null}, "at": {"group": "u"}, "number": null},)"
      R"({"role": {"status": {}}, "at": {"bytes": [1, 2]}})"));
  // Must be an ASSERT, since the lines below index the list and a shorter one would be read out of
  // bounds.
  ASSERT_EQ(config.fields.size(), 3u);
  // A null `strip_suffix` equals one left out. 255 is the largest value that `implied_decimals`
  // can hold; the refusals below show 256 turned away.
  EXPECT_EQ(config.fields[0], (AsciiField{.role = AsciiFieldRole::Gross,
                                          .at = FieldLocation::Token{0},
                                          .strip_prefix = "G",
                                          .optional = true,
                                          .number = NumberFormat{.decimal_comma = true, .implied_decimals = 255}}));
  // A null `number` is accepted on a field and means that it has no format of its own. On the
  // section itself the same null is refused.
  EXPECT_EQ(config.fields[1], (AsciiField{.role = AsciiFieldRole::Unit, .at = FieldLocation::Group{"u"}}));
  // The array form of a byte location is start, then length, so [1, 2] covers bytes 1 and 2.
  EXPECT_EQ(config.fields[2], (AsciiField{.role = AsciiFieldRole::Status, .at = FieldLocation::Bytes{1, 2}}));
}

TEST(ProfileAsciiDecoder, TokensBitsAndIndications) {
  // Uses each optional key of the section at once, mixing the plain and the alternative spellings,
  // so that a key stored in the wrong member shows up in the comparisons below.
  const AsciiConfig config = ascii_of(fixed(
      kValueField,
      R"("number": {"implied_decimals": 9, "point_overrides_implied": true, "allow_inner_spaces": true},)"
      R"( "status_tokens": [{"match": "ST", "stable": true, "mode": "net"}, {"zero": null, "mode": {"tare": null}},)"
      R"( {"match": "OL", "overload": true, "underload": false, "error": "E1", "mode": {"gross": {}}}],)"
      R"( "status_ignore_case": true, "allow_unknown_status": true,)"
      R"( "status_bits": [{"mask": 48}, {"mask": 0, "equals": null, "set_means": {"stable": false}, "clear_means": {"mode": null}}],)"
      R"( "overload_values": ["^^^"], "underload_values": ["vvv", ""], "error_pattern": null, "max_frame_len": 40)"));
  // By position: decimal comma, implied decimals, point overrides implied, inner spaces allowed.
  // The first was left out of the section and stays false.
  EXPECT_EQ(config.number, (NumberFormat{false, 9, true, true}));
  // The second token has no `match` and reads as an empty text, and its null `zero` counts as not
  // given. In the third, `underload` false is the same as the default, so it is not listed here.
  const std::vector<StatusToken> tokens = {
      {"ST", {.stable = true, .mode = WeightMode::Net}},
      {"", {.mode = WeightMode::Tare}},
      {"OL", {.overload = true, .mode = WeightMode::Gross, .error = "E1"}},
  };
  EXPECT_EQ(config.status_tokens, tokens);
  EXPECT_TRUE(config.status_ignore_case);
  EXPECT_TRUE(config.allow_unknown_status);
  // Both an absent and a null `equals` read as no value. A mask of 0 is accepted here, and a
  // `clear_means` with nothing but a null `mode` equals an empty indication.
  const std::vector<BitRule> bits = {{48, std::nullopt, {}, {}}, {0, std::nullopt, {.stable = false}, {}}};
  EXPECT_EQ(config.status_bits, bits);
  EXPECT_EQ(config.overload_values, (std::vector<std::string>{"^^^"}));
  // Empty texts are kept in the list, not dropped while reading.
  EXPECT_EQ(config.underload_values, (std::vector<std::string>{"vvv", ""}));
  EXPECT_EQ(config.max_frame_len, 40u);
}

// The messages are compared as whole texts, so they fix the wording, the order of the listed names
// and the backquotes. Renaming or reordering a key in the profile types changes what these rows
// must expect.
TEST(ProfileAsciiDecoder, Refusals) {
  // The names stand in the order of the members, which is also the order that the array form of
  // the section uses. The tag `format` is not among them, because it is taken out before the rest
  // of the section is read.
  const std::string keys =
      "one of `layout`, `fields`, `number`, `status_tokens`, `status_ignore_case`, `allow_unknown_status`, "
      "`status_bits`, `overload_values`, `underload_values`, `error_pattern`, `max_frame_len`";
  // Roles and modes can be written as a name or as a single-key map, but not as an index: `"role":
  // 0` is refused, while `"kind": 0` for a layout is accepted.
  const std::string roles = "one of `value`, `gross`, `net`, `tare`, `unit`, `status`, `mode`";
  // `unknown` is a mode that a profile may write out. Names match by exact case, so both `Net` and
  // `NET` are refused.
  const std::string modes = "one of `gross`, `net`, `tare`, `unknown`";
  // Each row holds a name, a section and the expected message; the `|` shows where the fault is
  // reported and is not part of the JSON. Most rows put it after the closing bracket. The array
  // that is too long has 12 entries after its tag, hence "invalid length 12" against 11 members.
  // The last row has two faults, an unknown role and a null `number`, and must report the role
  // because it comes first in the text.
  check_cases(
      "decoder",
      {
          // the tag
          {"no format", R"({"layout": {"kind": "fixed"}, "fields": []}|)", "missing field `format`"},
          {"format in capitals", R"({"format": "ASCII"|, "layout": {"kind": "fixed"}, "fields": []})",
           "unknown variant `ASCII`, expected `ascii` or `binary`"},
          {"format text", R"({"format": "text"|})", "unknown variant `text`, expected `ascii` or `binary`"},
          {"format twice", R"({"format": "ascii", "format"|: "ascii"})", "duplicate field `format`"},
          {"format null", R"({"format": null|})", "invalid type: null, expected variant identifier"},
          {"a bare name", R"("ascii"|)", "invalid type: string \"ascii\", expected internally tagged enum DecoderConfig"},
          {"syntax fault beside the tag", R"({"format": "ascii", "layout": {"kind": "fixed",}|})", "trailing comma"},
          // the section's keys
          {"no layout", ascii(R"("fields": [])") + "|", "missing field `layout`"},
          {"no fields", ascii(R"("layout": {"kind": "fixed"})") + "|", "missing field `fields`"},
          {"unknown key", fixed("", R"("status": [])") + "|", "unknown field `status`, expected " + keys},
          {"repeated key", fixed("", R"("status_ignore_case": true, "status_ignore_case": true)") + "|",
           "duplicate field `status_ignore_case`"},
          {"fields null", ascii(R"("layout": {"kind": "fixed"}, "fields": null)") + "|",
           "invalid type: null, expected a sequence"},
          {"number null", fixed("", R"("number": null)") + "|", "invalid type: null, expected struct NumberFormat"},
          {"status_tokens null", fixed("", R"("status_tokens": null)") + "|", "invalid type: null, expected a sequence"},
          {"text for a boolean", fixed("", R"("status_ignore_case": "yes")") + "|",
           "invalid type: string \"yes\", expected a boolean"},
          {"number in overload values", fixed("", R"("overload_values": [1])") + "|",
           "invalid type: integer `1`, expected a string"},
          {"section array too long", R"(["ascii", ["fixed"], [], {}, [], false, false, [], [], [], null, null, 5]|)",
           "invalid length 12, expected struct AsciiConfig with 11 elements"},
          // layouts
          {"fixed with a separator", ascii(R"("layout": {"kind": "fixed", "separator": "whitespace"}, "fields": [])") + "|",
           "unknown field `separator`, there are no fields"},
          {"tokens without separator", ascii(R"("layout": {"kind": "tokens"}, "fields": [])") + "|",
           "missing field `separator`"},
          {"regex without pattern", ascii(R"("layout": {"kind": "regex"}, "fields": [])") + "|", "missing field `pattern`"},
          {"regex with another key", ascii(R"("layout": {"kind": "regex", "pattern": "x", "flags": "i"}, "fields": [])") + "|",
           "unknown field `flags`, expected `pattern`"},
          {"tokens with another key", ascii(R"("layout": {"kind": "tokens", "separator": "whitespace", "x": 1}, "fields": [])") + "|",
           "unknown field `x`, expected `separator`"},
          {"no kind", ascii(R"("layout": {}, "fields": [])") + "|", "missing field `kind`"},
          {"unknown kind", ascii(R"("layout": {"kind": "csv"}, "fields": [])") + "|",
           "unknown variant `csv`, expected one of `fixed`, `tokens`, `regex`"},
          {"kind index beyond", ascii(R"("layout": {"kind": 3}, "fields": [])") + "|",
           "invalid value: integer `3`, expected variant index 0 <= i < 3"},
          {"separator comma", ascii(R"("layout": {"kind": "tokens", "separator": "comma"}, "fields": [])") + "|",
           "unknown variant `comma`, expected one of `whitespace`, `text`, `any_of`"},
          {"separator text as a bare name", ascii(R"("layout": {"kind": "tokens", "separator": "text"}, "fields": [])") + "|",
           "invalid type: unit variant, expected newtype variant"},
          {"separator with two keys",
           ascii(R"("layout": {"kind": "tokens", "separator": {"text": ",", "any_of": ","}}, "fields": [])") + "|",
           "invalid value: map, expected map with a single key"},
          {"separator text null", ascii(R"("layout": {"kind": "tokens", "separator": {"text": null}}, "fields": [])") + "|",
           "invalid type: null, expected a string"},
          {"whitespace holding a value",
           ascii(R"("layout": {"kind": "tokens", "separator": {"whitespace": " "}}, "fields": [])") + "|",
           "invalid type: string \" \", expected unit"},
          // fields and locations
          {"unknown role", fixed(R"({"role": "weight", "at": {"token": 0}})") + "|", "unknown variant `weight`, expected " + roles},
          {"role as a number", fixed(R"({"role": 0, "at": {"token": 0}})") + "|",
           "invalid type: integer `0`, expected string or map"},
          {"field without at", fixed(R"({"role": "value"})") + "|", "missing field `at`"},
          {"field without role", fixed(R"({"at": {"token": 0}})") + "|", "missing field `role`"},
          {"at as a bare name", fixed(R"({"role": "value", "at": "token"})") + "|",
           "invalid type: unit variant, expected newtype variant"},
          {"bytes as a bare name", fixed(R"({"role": "value", "at": "bytes"})") + "|",
           "invalid type: unit variant, expected struct variant"},
          {"at with two keys", fixed(R"({"role": "value", "at": {"token": 0, "group": "g"}})") + "|",
           "invalid value: map, expected map with a single key"},
          {"at with no key", fixed(R"({"role": "value", "at": {}})") + "|",
           "invalid value: map, expected map with a single key"},
          {"unknown location", fixed(R"({"role": "value", "at": {"column": 0}})") + "|",
           "unknown variant `column`, expected one of `bytes`, `token`, `group`"},
          {"bytes without len", fixed(R"({"role": "value", "at": {"bytes": {"start": 0}}})") + "|", "missing field `len`"},
          {"bytes with a third key", fixed(R"({"role": "value", "at": {"bytes": {"start": 0, "len": 1, "end": 1}}})") + "|",
           "unknown field `end`, expected `start` or `len`"},
          {"bytes array of three", fixed(R"({"role": "value", "at": {"bytes": [0, 1, 2]}})") + "|",
           "invalid length 3, expected struct variant FieldLocation::Bytes with 2 elements"},
          {"negative start", fixed(R"({"role": "value", "at": {"bytes": {"start": -1, "len": 1}}})") + "|",
           "invalid value: integer `-1`, expected u64"},
          {"token as text", fixed(R"({"role": "value", "at": {"token": "0"}})") + "|",
           "invalid type: string \"0\", expected u64"},
          {"optional null", fixed(R"({"role": "value", "at": {"token": 0}, "optional": null})") + "|",
           "invalid type: null, expected a boolean"},
          {"unknown field key", fixed(R"({"role": "value", "at": {"token": 0}, "trim": true})") + "|",
           "unknown field `trim`, expected one of `role`, `at`, `strip_prefix`, `strip_suffix`, `optional`, `number`"},
          // number formats
          {"implied decimals beyond a byte", fixed("", R"("number": {"implied_decimals": 256})") + "|",
           "invalid value: integer `256`, expected u8"},
          {"implied decimals negative", fixed("", R"("number": {"implied_decimals": -1})") + "|",
           "invalid value: integer `-1`, expected u8"},
          {"implied decimals with a point", fixed("", R"("number": {"implied_decimals": 2.0})") + "|",
           "invalid type: floating point `2.0`, expected u8"},
          {"number key null", fixed("", R"("number": {"decimal_comma": null})") + "|",
           "invalid type: null, expected a boolean"},
          // status tokens, bit rules, indications
          {"token mode capitalised", fixed("", R"("status_tokens": [{"match": "N", "mode": "Net"}])") + "|",
           "unknown variant `Net`, expected " + modes},
          {"token mode in capitals", fixed("", R"("status_tokens": [{"mode": "NET"}])") + "|",
           "unknown variant `NET`, expected " + modes},
          {"token mode holding a value", fixed("", R"("status_tokens": [{"mode": {"net": 5}}])") + "|",
           "invalid type: integer `5`, expected unit"},
          {"token overload null", fixed("", R"("status_tokens": [{"overload": null}])") + "|",
           "invalid type: null, expected a boolean"},
          {"token unknown key", fixed("", R"("status_tokens": [{"text": "ST"}])") + "|",
           "unknown field `text`, expected one of `match`, `stable`, `zero`, `overload`, `underload`, `mode`, `error`"},
          {"bit rule without mask", fixed("", R"("status_bits": [{"equals": 1}])") + "|", "missing field `mask`"},
          {"mask beyond a byte", fixed("", R"("status_bits": [{"mask": 300}])") + "|",
           "invalid value: integer `300`, expected u8"},
          {"indication unknown key", fixed("", R"("status_bits": [{"mask": 1, "set_means": {"moving": true}}])") + "|",
           "unknown field `moving`, expected one of `stable`, `zero`, `overload`, `underload`, `mode`, `error`"},
          {"indication null", fixed("", R"("status_bits": [{"mask": 1, "clear_means": null}])") + "|",
           "invalid type: null, expected struct Indication"},
          {"max_frame_len negative", fixed("", R"("max_frame_len": -5)") + "|",
           "invalid value: integer `-5`, expected u64"},
          {"error pattern as a number", fixed("", R"("error_pattern": 5)") + "|",
           "invalid type: integer `5`, expected a string"},
          {"first fault in text order", fixed(R"({"role": "weight", "at": {"token": 0}})", R"("number": null)") + "|",
           "unknown variant `weight`, expected " + roles},
      });
}

}  // namespace
}  // namespace brv_weigh::protocol
