// The decoder's shortcuts (the error pattern's prefilter, the status table) decode every frame as
// the long way does.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "brv_weigh/protocol/builtin.h"
#include "brv_weigh/protocol/fields.h"
#include "brv_weigh/protocol/profile.h"
#include "pipeline_test_support.h"

namespace brv_weigh::protocol {
namespace {

using testing::bytes_of;
using testing::profile_with;

// The fields of `frame`, or the failure's text.
std::expected<DecodedFields, std::string> fields_of(const Decoder& decoder, std::string_view frame) {
  // Turning the error into text gives both outcomes a type that compares with ==. Two decoders
  // then agree only if they return equal fields or refuse with the same words.
  auto fields = decode_fields(decoder, bytes_of(frame));
  if (!fields) return std::unexpected(fields.error().text());
  return *fields;
}

// Runs every frame through every pairing of error pattern and field list, once with shortcuts and
// once without. It checks agreement only and does not say what the fields should be, so a mistake
// shared by both ways would pass here.
TEST(DecoderShortcuts, DecodeEveryFrameAsTheLongWay) {
  // The patterns differ in what a prefilter could look for: fixed text, text matched without
  // regard to case, alternatives, a byte above 0x7F, and patterns with no fixed text at all.
  // `^.?$` even matches the empty frame.
  const std::vector<std::string> error_patterns = {
      R"(^. error (?P<code>[0-9]+)$)", R"((?i)ERR(?P<code>\d*))", R"(^E(?P<code>[0-9]{2})$|fault)",
      R"(\xE9rr(?P<code>.*))",         R"(^.?$)",                 R"((?P<code>[A-C]))",
      R"(^[^0-9]*$)",
  };
  const std::vector<std::string> status_fields = {
      // the table stands for this field
      R"({"role": "status", "at": {"bytes": {"start": 0, "len": 1}}}, {"role": "value", "at": {"bytes": {"start": 1, "len": 7}}})",
      // the status field is read after the mode field: no table
      R"({"role": "mode", "at": {"bytes": {"start": 8, "len": 1}}, "optional": true}, {"role": "status", "at": {"bytes": {"start": 0, "len": 1}}}, {"role": "value", "at": {"bytes": {"start": 1, "len": 7}}})",
  };
  // Some rules overlap so that status bytes can pull one field two ways. `P` is 0x50: bit 16
  // reports stable and bit 64 reports not stable, and the table must treat that exactly as the
  // long way does. The text ends with a comma because `error_pattern` follows it.
  const std::string bits = R"("status_bits": [
      {"mask": 16, "equals": 16, "set_means": {"stable": true}, "clear_means": {"stable": false}},
      {"mask": 4, "equals": 4, "set_means": {"zero": true}, "clear_means": {}},
      {"mask": 96, "equals": 32, "set_means": {"mode": "net"}, "clear_means": {}},
      {"mask": 64, "set_means": {"mode": "tare", "stable": false}, "clear_means": {}},
      {"mask": 1, "set_means": {"overload": true, "error": "E1"}, "clear_means": {}}],
    "status_tokens": [{"match": "G", "mode": "gross"}, {"match": "z", "zero": false}],
    "overload_values": ["+^^^^^^"], "underload_values": ["-UUUUUU"], )";
  std::vector<std::string> frames = {"P+058870", "@+049450", "T+000000",   "p+036000",  "P-000120", "H+^^^^^^",
                                     "H-UUUUUU", "A error 05", "A ERROR 7", "xErr",      "E12",      "P+0588",
                                     "",         "Q",          "Pfault",    "\xE9rr 3",  "\xC9RR",   "P+05887N",
                                     "B+000001", "G+000001",   "z+000001",  " +000010",  "a error x"};
  // Puts each of the 256 possible status bytes in front of a plain weight, so no byte value is
  // left uncompared. The string constructor with a count also keeps the zero byte, which a C
  // string would end at.
  for (unsigned byte = 0; byte < 256; ++byte) frames.push_back(std::string(1, static_cast<char>(byte)) + "+001250");
  for (const std::string& pattern : error_patterns) {
    for (const std::string& fields : status_fields) {
      // Dumping the pattern as JSON adds the quotes and doubles its backslashes, so `\d` reaches
      // the regex unchanged after the section is parsed.
      nlohmann::json quoted = pattern;
      const auto decoder = profile_with({{"decoder", R"({"format": "ascii", "layout": {"kind": "fixed"}, )" + bits +
                                                         R"("error_pattern": )" + quoted.dump() + R"(, "fields": [)" +
                                                         fields + "]}"}})
                               .decoder.validate();
      ASSERT_TRUE(decoder.has_value()) << pattern << ": " << decoder.error().text();
      // Without this check the comparison below could pass with no shortcut in use, since the long
      // way would be compared with itself.
      ASSERT_NE(decoder->shortcuts(), nullptr);
      const Decoder long_way = decoder->TEST_without_shortcuts();
      for (const std::string& frame : frames) {
        SCOPED_TRACE(pattern + " / " + fields + " / frame " + frame);
        EXPECT_EQ(fields_of(*decoder, frame), fields_of(long_way, frame));
      }
    }
  }
}

// Sections whose frames the fixed plan may read, and neighbours that must go the long way; every
// frame decodes to the same fields (or the same refusal) either way.
TEST(DecoderShortcuts, TheFixedPlanReadsFramesAsTheLongWay) {
  // Again some rules can clash: the status byte 0x08 reports stable through mask 8 and not stable
  // through the clear side of mask 16, and 0x22 asks for both net and tare.
  const std::string bits = R"("status_bits": [
      {"mask": 16, "equals": 16, "set_means": {"stable": true}, "clear_means": {"stable": false}},
      {"mask": 4, "equals": 4, "set_means": {"zero": true}, "clear_means": {}},
      {"mask": 32, "equals": 32, "set_means": {"mode": "net"}, "clear_means": {}},
      {"mask": 2, "equals": 2, "set_means": {"mode": "tare"}, "clear_means": {}},
      {"mask": 8, "set_means": {"stable": true, "error": "E8"}, "clear_means": {}},
      {"mask": 1, "set_means": {"underload": true}, "clear_means": {}}], )";
  const std::string status = R"({"role": "status", "at": {"bytes": {"start": 0, "len": 1}}})";
  const std::string value = R"({"role": "value", "at": {"bytes": {"start": 1, "len": 7}}})";
  // `extra` must end with a comma or be empty, since the `fields` key comes straight after it.
  // `planned` is the expected answer to whether the section gets a fixed plan.
  struct Section {
    std::string extra;   // keys before "fields"
    std::string fields;  // the list's items
    bool planned;
  };
  // The planned sections show that field order, overlapping fields, an optional field past the
  // usual end and a status byte after the value do not rule out a plan. An overload text such as
  // `0000000` does, because it is also a well-formed number and reading the digits alone would
  // miss its meaning.
  const std::vector<Section> sections = {
      {R"("overload_values": ["+^^^^^^"], "underload_values": ["-UUUUUU"], )", status + ", " + value, true},
      {R"("number": {"implied_decimals": 2}, )", status + ", " + value, true},
      {"", status + R"(, {"role": "gross", "at": {"bytes": {"start": 1, "len": 4}}, "number": {"implied_decimals": 1}},
                        {"role": "tare", "at": {"bytes": {"start": 5, "len": 3}}, "number": {"decimal_comma": true}})",
       true},
      {"", value + ", " + status + R"(, {"role": "net", "at": {"bytes": {"start": 8, "len": 3}}, "optional": true})",
       true},
      {"", status + ", " + value + R"(, {"role": "gross", "at": {"bytes": {"start": 2, "len": 2}}})", true},
      {"", R"({"role": "status", "at": {"bytes": {"start": 7, "len": 1}}}, {"role": "value", "at": {"bytes": {"start": 0, "len": 7}}})",
       true},
      // a weight text of overload written as plain digits, a stripped field, a unit field
      {R"("overload_values": ["+999999", "0000000"], )", status + ", " + value, false},
      {"", status + R"(, {"role": "value", "at": {"bytes": {"start": 1, "len": 7}}, "strip_prefix": "+"})", false},
      {"", status + ", " + value + R"(, {"role": "unit", "at": {"bytes": {"start": 8, "len": 2}}, "optional": true})",
       false},
  };
  // The weights vary signs, spaces, separators, length and trailing bytes, and include digit runs
  // around 2^64, which is 18446744073709551616. The literal with `\xA9` is split in two because a
  // hex escape takes in every hex digit after it and would swallow the 58870.
  std::vector<std::string> frames = {
      "P+058870", "@+049450", "T+000000", "p+036000", "P-000120", "P-000000", "P+999999", "P0000000", "P0000001",
      "P+0588",   "P",        "",         "H+^^^^^^", "H-UUUUUU", "P+05887N", "P+ 58870", "P +58870", "P+58870 ",
      "P +5887",  "P+5.870",  "P+5,870",  "P++58870", "P-+58870", "P+",       "P-",       "P+-",      "P\xC3\xA9" "58870",
      "P+058870kg", "P+058870\r", "P+0588700", "P+0588701234", "P+058870+12", "P+058870 12", "P\t058870",
      "P99999999999999999999", "P9999999999999999999", "P+9999999999999999999", "P18446744073709551616",
      "9+000010", "\x7F+000010", "P+00001\x80"};
  for (unsigned byte = 0; byte < 256; ++byte) frames.push_back(std::string(1, static_cast<char>(byte)) + "+001250");
  // These frames are seven bytes long, one fewer than status and value take together, and end in
  // each possible byte.
  for (unsigned byte = 0; byte < 256; ++byte) frames.push_back("P+0012" + std::string(1, static_cast<char>(byte)));
  for (const Section& section : sections) {
    const auto decoder = profile_with({{"decoder", R"({"format": "ascii", "layout": {"kind": "fixed"}, )" + bits +
                                                       section.extra + R"("fields": [)" + section.fields + "]}"}})
                             .decoder.validate();
    ASSERT_TRUE(decoder.has_value()) << section.fields << ": " << decoder.error().text();
    // Agreement alone would not reveal a section that lost its plan or gained one it must not
    // have, so the choice itself is checked. EXPECT lets the frames be compared even when this
    // fails.
    EXPECT_EQ(decoder->TEST_has_fixed_plan(), section.planned) << section.extra << section.fields;
    const Decoder long_way = decoder->TEST_without_shortcuts();
    EXPECT_FALSE(long_way.TEST_has_fixed_plan());
    for (const std::string& frame : frames) {
      SCOPED_TRACE(section.extra + section.fields + " / frame " + frame);
      EXPECT_EQ(fields_of(*decoder, frame), fields_of(long_way, frame));
    }
  }
}

// No frame is decoded here; the test only pins that the built-in profile qualifies for the fixed
// plan. Giving that profile a feature the plan does not cover, such as the unit field in the
// sections above, would make it fail.
TEST(DecoderShortcuts, TheSimulatorIsReadByTheFixedPlan) {
  auto profile = Profile::from_json(builtin_simulator_profile_json());
  ASSERT_TRUE(profile.has_value());
  const auto decoder = profile->decoder.validate();
  ASSERT_TRUE(decoder.has_value());
  EXPECT_TRUE(decoder->TEST_has_fixed_plan());
}

}  // namespace
}  // namespace brv_weigh::protocol
