// DecoderConfig::validate: every rule of a usable decoder section, with the exact joined text.
#include <gtest/gtest.h>

#include <string>

#include "pipeline_test_support.h"

namespace brv_weigh::protocol {
namespace {

using testing::validation_of;

// Runs decoder sections, written as JSON text, through validation and compares the whole resulting
// string, so the wording, order and number of messages are all pinned. Small builders paste field
// fragments into an ascii section with one of three layouts, or into a binary section, and each
// test hands a table of rows to check. The fragments are joined as plain text, so commas and
// escapes are up to the caller. Many rows sit on either side of a limit; others break several
// rules at once to show which checks still run after the first failure.
struct Case {
  std::string name;
  std::string section;
  // The order counts: messages are joined as listed, so a row with two faults also pins which one
  // is reported first.
  std::vector<std::string> messages;  // none: the section compiles
};

// Builds from a row's messages the one string that validation should give, then compares for
// equality. A row without messages expects an empty string, so the same comparison covers both
// usable and refused sections.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Every row fails on the same source line below, so the name is what tells a reader which row
    // it was.
    SCOPED_TRACE(c.name);
    std::string expected;
    // The separator is chosen while expected still shows whether a message came before: messages A
    // and B give "A; B", with nothing in front of A.
    for (const std::string& message : c.messages) expected += (expected.empty() ? "" : "; ") + message;
    // The prefix appears once per section, not once per message, and must stay out of the empty
    // string that stands for a usable section.
    if (!expected.empty()) expected = "invalid decoder configuration: " + expected;
    // A non-fatal check, so one wrong row does not hide the results of the rows after it.
    EXPECT_EQ(validation_of(c.section), expected);
  }
}

// The keys land directly after a comma, so at least one key is needed; an empty argument would
// leave a trailing comma and broken JSON.
std::string ascii(const std::string& keys) { return R"({"format": "ascii", )" + keys + "}"; }
// The text in more is pasted right behind the closing bracket of the fields, so it must bring its
// own leading comma. The fields are the inside of a JSON array and may be empty, which is how the
// row without fields is made.
std::string fixed(const std::string& fields, const std::string& more = "") {
  return ascii(R"("layout": {"kind": "fixed"}, "fields": [)" + fields + "]" + more);
}
// Works like fixed, with the separator set to whitespace. Rows about other separators have to call
// ascii and spell out the layout themselves.
std::string tokens(const std::string& fields, const std::string& more = "") {
  return ascii(R"("layout": {"kind": "tokens", "separator": "whitespace"}, "fields": [)" + fields + "]" + more);
}
// The pattern goes into a JSON string without escaping, so a backslash must already be doubled for
// JSON. In an ordinary C++ literal that makes four: the row with pL writes four, JSON sees two and
// the pattern holds one.
std::string regex(const std::string& pattern, const std::string& fields) {
  return ascii(R"("layout": {"kind": "regex", "pattern": ")" + pattern + R"("}, "fields": [)" + fields + "]");
}
// A minimal weight field that satisfies the rule about value, gross or net, so rows on other
// subjects get no extra message. In a fixed or regex layout the same field serves as the location
// that does not fit.
const std::string kValue = R"({"role": "value", "at": {"token": 0}})";
// Messages print such a span with an exclusive end: start 1 and len 7 read as 1..8, which is too
// long for a max_frame_len of 7, while 0..7 just fits.
std::string value_bytes(int start, int len) {
  return R"({"role": "value", "at": {"bytes": {"start": )" + std::to_string(start) + R"(, "len": )" + std::to_string(len) + "}}}";
}

// Some failures replace later checks and others add to them. A location of the wrong sort is the
// only message, even with length 0. A start of 70000 gives the limit message but none about
// max_frame_len 7. Length 0 at start 9 gives two, since 9..9 still lies beyond 8. Each repeat of a
// role is reported, so three value fields give two messages.
TEST(DecoderValidation, AsciiFieldsAndLayout) {
  // A pattern that is too long or does not compile silences the check for its group: the row with
  // 4097 bytes asks for a group the pattern lacks, yet only the length is reported. An empty
  // pattern still lets the misplaced token location through as a second message. Format errors
  // carry the place they were found, "number" for the section and the role for a field, and a unit
  // field with 29 decimals is told both that it may not have a format and that 29 is above 28.
  check({
      {"the simulator's decoder",
       fixed(R"({"role": "status", "at": {"bytes": {"start": 0, "len": 1}}}, )" + value_bytes(1, 7),
             R"(, "status_bits": [{"mask": 16, "equals": 16, "set_means": {"stable": true}, "clear_means": {"stable": false}}],
                "overload_values": ["+^^^^^^"], "underload_values": ["+UUUUUU"], "error_pattern": "^. error (?P<code>[0-9]+)$")"),
       {}},
      {"no fields", fixed(""), {"at least one field must have the role value, gross or net"}},
      {"only tare", tokens(R"({"role": "tare", "at": {"token": 0}})"),
       {"at least one field must have the role value, gross or net"}},
      {"net suffices", tokens(R"({"role": "net", "at": {"token": 0}})"), {}},
      {"value twice", tokens(kValue + ", " + kValue), {"role `value` appears more than once"}},
      {"value three times", tokens(kValue + ", " + kValue + ", " + kValue),
       {"role `value` appears more than once", "role `value` appears more than once"}},
      {"span beyond max_frame_len", fixed(value_bytes(1, 7), R"(, "max_frame_len": 7)"),
       {"field `value`: bytes 1..8 exceed max_frame_len 7"}},
      {"span ending at max_frame_len", fixed(value_bytes(0, 7), R"(, "max_frame_len": 7)"), {}},
      {"no max_frame_len", fixed(value_bytes(60000, 5000)), {}},
      {"start above the limit", fixed(value_bytes(70000, 1), R"(, "max_frame_len": 7)"),
       {"field `value`: offset or length above 65536"}},
      {"length 0", fixed(value_bytes(0, 0)), {"field `value`: length must be at least 1"}},
      {"length 0 beyond max_frame_len", fixed(value_bytes(9, 0), R"(, "max_frame_len": 8)"),
       {"field `value`: length must be at least 1", "field `value`: bytes 9..9 exceed max_frame_len 8"}},
      {"max_frame_len 0 and no weight", fixed("", R"(, "max_frame_len": 0)"),
       {"max_frame_len must be at least 1", "at least one field must have the role value, gross or net"}},
      {"bytes in a tokens layout", tokens(value_bytes(0, 0)), {"field `value`: its location does not fit the layout"}},
      {"token in a fixed layout", fixed(kValue), {"field `value`: its location does not fit the layout"}},
      {"token 65536", tokens(R"({"role": "value", "at": {"token": 65536}})"), {}},
      {"token 65537", tokens(R"({"role": "value", "at": {"token": 65537}})"), {"field `value`: token index above 65536"}},
      {"empty text separator", ascii(R"("layout": {"kind": "tokens", "separator": {"text": ""}}, "fields": [)" + kValue + "]"),
       {"token separator must not be empty"}},
      {"empty any_of separator", ascii(R"("layout": {"kind": "tokens", "separator": {"any_of": ""}}, "fields": [)" + kValue + "]"),
       {"token separator must not be empty"}},
      {"group named in the pattern", regex("(?P<weight>[0-9]+)", R"({"role": "value", "at": {"group": "weight"}})"), {}},
      {"group missing from the pattern", regex("(?P<weight>[0-9]+)", R"({"role": "value", "at": {"group": "wt"}})"),
       {"field `value`: the pattern has no group `wt`"}},
      {"pattern of 4097 bytes", regex(std::string(4097, 'a'), R"({"role": "value", "at": {"group": "wt"}})"),
       {"layout pattern: pattern must be 1 to 4096 bytes"}},
      {"pattern of 4096 bytes", regex(std::string(4086, 'a') + "(?P<w>.)", R"({"role": "value", "at": {"group": "w"}})"), {}},
      {"empty pattern", regex("", kValue), {"layout pattern: pattern must be 1 to 4096 bytes",
                                            "field `value`: its location does not fit the layout"}},
      {"pattern that does not compile", regex("(?P<w>[0-9]+", R"({"role": "value", "at": {"group": "w"}})"),
       {"layout pattern: missing ): (?P<w>[0-9]+"}},
      {"pattern beyond the memory budget", regex("(?P<w>\\\\pL{1000})", R"({"role": "value", "at": {"group": "w"}})"),
       {"layout pattern: pattern too large - compile failed"}},
      {"pattern within the memory budget", regex("(?P<w>.{1000})", R"({"role": "value", "at": {"group": "w"}})"), {}},
      {"empty error_pattern", tokens(kValue, R"(, "error_pattern": "")"), {"error_pattern: pattern must be 1 to 4096 bytes"}},
      {"error_pattern that does not compile", tokens(kValue, R"(, "error_pattern": "[")"),
       {"error_pattern: missing ]: ["}},
      {"section number", tokens(kValue, R"(, "number": {"implied_decimals": 29})"),
       {"number: implied_decimals 29 is above 28"}},
      {"field number", tokens(R"({"role": "value", "at": {"token": 0}, "number": {"implied_decimals": 30}})"),
       {"field `value`: implied_decimals 30 is above 28"}},
      {"number on a unit field", tokens(kValue + R"(, {"role": "unit", "at": {"token": 1}, "number": {"implied_decimals": 29}})"),
       {"field `unit`: only weight fields have a number format", "field `unit`: implied_decimals 29 is above 28"}},
      {"empty prefix and suffix", tokens(R"({"role": "value", "at": {"token": 0}, "strip_prefix": "", "strip_suffix": ""})"),
       {"field `value`: strip_prefix must not be empty", "field `value`: strip_suffix must not be empty"}},
  });
}

// Status data needs a consumer and a status field needs data. Tokens are satisfied by a status or
// a mode field, but bits only by a status field, so bits beside a lone mode field are still
// refused.
TEST(DecoderValidation, AsciiStatus) {
  const std::string status = R"({"role": "status", "at": {"token": 1}})";
  const std::string mode = R"({"role": "mode", "at": {"token": 2}})";
  // Both this fragment and the next begin with a comma, so either can be passed as more by itself,
  // or the two can be joined.
  const std::string token = R"(, "status_tokens": [{"match": "ST", "stable": true}])";
  // Leaving out equals is allowed; the row that pairs this rule with a status field expects no
  // message.
  const std::string bit = R"(, "status_bits": [{"mask": 1}])";
  // The equals check looks for bits the mask cannot pass: 48 is 0x30, and mask 0x10 leaves 0x20
  // over. With case folded, "st", "ST" and "sT" are one token, and each repeat is named in its own
  // spelling. The no-break space is a JSON escape inside the raw string but a C++ escape in the
  // expected text, and it counts as untrimmed. Two values shared by both load lists still give a
  // single message.
  check({
      {"status without tokens or bits", tokens(kValue + ", " + status), {"a status field needs status_tokens or status_bits"}},
      {"status with bits", tokens(kValue + ", " + status, bit), {}},
      {"mode without tokens", tokens(kValue + ", " + mode), {"a mode field needs status_tokens"}},
      {"mode with tokens", tokens(kValue + ", " + mode, token), {}},
      {"bits without a status field", tokens(kValue, bit), {"status_bits need a status field"}},
      {"bits with only a mode field", tokens(kValue + ", " + mode, token + bit), {"status_bits need a status field"}},
      {"tokens without status or mode", tokens(kValue, token), {"status_tokens need a status or mode field"}},
      {"tokens and bits without status or mode", tokens(kValue, token + bit),
       {"status_tokens need a status or mode field", "status_bits need a status field"}},
      {"status field of 2 bytes for bits",
       fixed(value_bytes(0, 1) + R"(, {"role": "status", "at": {"bytes": {"start": 1, "len": 2}}})", bit),
       {"the status field must be 1 byte long for status_bits"}},
      {"tokens differing in case", tokens(kValue + ", " + status, R"(, "status_tokens": [{"match": "st"}, {"match": "ST"}])"), {}},
      {"tokens differing in case, folded",
       tokens(kValue + ", " + status, R"(, "status_tokens": [{"match": "st"}, {"match": "ST"}, {"match": "sT"}], "status_ignore_case": true)"),
       {"status token `ST` appears more than once", "status token `sT` appears more than once"}},
      {"bit rule mask 0", tokens(kValue + ", " + status, R"(, "status_bits": [{"mask": 1}, {"mask": 0}])"),
       {"status_bits[1]: mask must not be 0"}},
      {"bit rule mask 0 with equals", tokens(kValue + ", " + status, R"(, "status_bits": [{"mask": 0, "equals": 1}])"),
       {"status_bits[0]: mask must not be 0", "status_bits[0]: equals 0x01 has bits outside mask 0x00"}},
      {"equals outside mask", tokens(kValue + ", " + status, R"(, "status_bits": [{"mask": 16, "equals": 48}])"),
       {"status_bits[0]: equals 0x30 has bits outside mask 0x10"}},
      {"untrimmed and empty load values",
       tokens(kValue, R"(, "overload_values": ["OL", "OL "], "underload_values": ["", "\u00A0UL"])"),
       {"overload/underload value `OL ` must be non-empty and trimmed", "overload/underload value `` must be non-empty and trimmed",
        "overload/underload value `\u00A0UL` must be non-empty and trimmed"}},
      {"values in both lists", tokens(kValue, R"(, "overload_values": ["A", "B"], "underload_values": ["B", "A"])"),
       {"a value is both an overload and an underload value"}},
  });
}

// The byte order is always given, so no row here depends on what happens without it. As with the
// ascii builders, more must start with a comma.
std::string binary(const std::string& fields, const std::string& more = "") {
  return R"({"format": "binary", "big_endian": true, "fields": [)" + fields + "]" + more + "}";
}
// The offset is fixed at 0, so two fields built here overlap. That adds no message of its own, as
// the row with a repeated role shows.
std::string field(const std::string& keys, const std::string& role = "value") {
  return R"({"role": ")" + role + R"(", "offset": 0, )" + keys + "}";
}

// For kinds of fixed size the span comes from the kind, not from len: a u16 with len 3 in a frame
// of 2 bytes is told about the mismatch only, because 0..2 fits. For kinds that take their size
// from len, a missing len gives both the "required" message and the one for length 0, while an
// explicit 0 gives only the latter.
TEST(DecoderValidation, BinaryFields) {
  // The decimal places of scale_factor add to decimals, or to float_decimals for float kinds. With
  // decimals 9, 20 places make 29 and are refused, while 19 make 28 and pass; 19 places with
  // float_decimals 10 make 29 again. A zero factor is recognised by value, so "0.000" counts. Sign
  // nibbles are checked one by one: 16 and 17 each get a message, after the one about combining
  // bcd_sign with sign. A repeated role comes before the faults of the repeated field.
  check({
      {"u16", binary(field(R"("kind": "u16")")), {}},
      {"u16 with len 3", binary(field(R"("kind": "u16", "len": 3)"), R"(, "max_frame_len": 2)"),
       {"field `value`: len 3 does not match the kind's 2"}},
      {"u16 with len 0", binary(field(R"("kind": "u16", "len": 0)")), {"field `value`: len 0 does not match the kind's 2"}},
      {"bcd_packed with len 17", binary(field(R"("kind": "bcd_packed", "len": 17)")), {"field `value`: len 17 is above 16"}},
      {"bcd_unpacked with len 33", binary(field(R"("kind": "bcd_unpacked", "len": 33)")), {"field `value`: len 33 is above 32"}},
      {"ascii_hex with len 25", binary(field(R"("kind": "ascii_hex", "len": 25)")), {"field `value`: len 25 is above 24"}},
      {"ascii_decimal with len 64", binary(field(R"("kind": "ascii_decimal", "len": 64)")), {}},
      {"bcd_packed without len", binary(field(R"("kind": "bcd_packed")")),
       {"field `value`: len is required for this kind", "field `value`: length must be at least 1"}},
      {"bcd_packed with len 0", binary(field(R"("kind": "bcd_packed", "len": 0)")), {"field `value`: length must be at least 1"}},
      {"decimals 29", binary(field(R"("kind": "u8", "decimals": 29)")), {"field `value`: decimals 29 is above 28"}},
      {"f32 without float_decimals", binary(field(R"("kind": "f32")")), {"field `value`: float kinds need float_decimals"}},
      {"f64 with float_decimals 29", binary(field(R"("kind": "f64", "float_decimals": 29)")),
       {"field `value`: float_decimals 29 is above 28"}},
      {"u32 with float_decimals", binary(field(R"("kind": "u32", "float_decimals": 2)")),
       {"field `value`: float_decimals is only for float kinds"}},
      {"float with decimals 29", binary(field(R"("kind": "f32", "float_decimals": 2, "decimals": 29)")),
       {"field `value`: decimals 29 is above 28", "field `value`: decimals must be 0 for float kinds (use float_decimals)"}},
      {"scale_factor zero", binary(field(R"("kind": "u8", "scale_factor": "0.000")")), {"field `value`: scale_factor must not be 0"}},
      {"scale_factor of 20 places, decimals 9", binary(field(R"("kind": "u8", "decimals": 9, "scale_factor": "0.00000000000000000001")")),
       {"field `value`: scale_factor and decimals together exceed 28 decimal places"}},
      {"scale_factor of 19 places, decimals 9", binary(field(R"("kind": "u8", "decimals": 9, "scale_factor": "0.0000000000000000001")")), {}},
      {"scale_factor with float_decimals", binary(field(R"("kind": "f32", "float_decimals": 10, "scale_factor": "0.0000000000000000001")")),
       {"field `value`: scale_factor and decimals together exceed 28 decimal places"}},
      {"msb_mask on i16", binary(field(R"("kind": "i16", "sign": {"msb_mask": 128})")),
       {"field `value`: sign msb_mask is only for unsigned integer kinds"}},
      {"msb_mask 0", binary(field(R"("kind": "u16", "sign": {"msb_mask": 0})")), {"field `value`: sign msb_mask must not be 0"}},
      {"sign flag on bcd_packed", binary(field(R"("kind": "bcd_packed", "len": 2, "sign": {"flag": {"offset": 3, "mask": 1}})")), {}},
      {"sign flag on f32", binary(field(R"("kind": "f32", "float_decimals": 1, "sign": {"flag": {"offset": 3, "mask": 0}})")),
       {"field `value`: a sign flag is only for unsigned integer, BCD and ascii_hex kinds", "field `value`: sign flag: mask must not be 0"}},
      {"sign flag beyond max_frame_len", binary(field(R"("kind": "u8", "sign": {"flag": {"offset": 8, "mask": 1}})"), R"(, "max_frame_len": 8)"),
       {"field `value`: sign flag: bytes 8..9 exceed max_frame_len 8"}},
      {"bcd_sign in both lists", binary(field(R"("kind": "bcd_packed", "len": 2, "bcd_sign": {"position": "last", "positive": [12], "negative": [13, 12]})")),
       {"field `value`: a bcd_sign nibble is both positive and negative"}},
      {"bcd_sign not a nibble", binary(field(R"("kind": "bcd_packed", "len": 2, "bcd_sign": {"position": "last", "positive": [12], "negative": [20]})")),
       {"field `value`: bcd_sign value 20 is not a nibble (0-15)"}},
      {"bcd_sign empty negative on bcd_unpacked",
       binary(field(R"("kind": "bcd_unpacked", "len": 2, "bcd_sign": {"position": "first", "positive": [12], "negative": []})")),
       {"field `value`: bcd_sign is only for bcd_packed", "field `value`: bcd_sign needs positive and negative nibble values"}},
      {"bcd_sign with sign", binary(field(R"("kind": "bcd_packed", "len": 2, "sign": {"flag": {"offset": 2, "mask": 1}},
          "bcd_sign": {"position": "first", "positive": [16, 12], "negative": [17]})")),
       {"field `value`: bcd_sign and sign cannot both be set", "field `value`: bcd_sign value 16 is not a nibble (0-15)",
        "field `value`: bcd_sign value 17 is not a nibble (0-15)"}},
      {"ascii zone on u8", binary(field(R"("kind": "u8", "ascii_zone_allowed": true)")),
       {"field `value`: ascii_zone_allowed is only for bcd_unpacked"}},
      {"number on u8", binary(field(R"("kind": "u8", "number": {"implied_decimals": 2})")),
       {"field `value`: number is only for ascii_decimal", "field `value`: number.implied_decimals must be 0; use decimals"}},
      {"location beyond max_frame_len", binary(field(R"("kind": "u32")"), R"(, "max_frame_len": 3)"),
       {"field `value`: bytes 0..4 exceed max_frame_len 3"}},
      {"repeated role first", binary(field(R"("kind": "u8")") + ", " + field(R"("kind": "u8", "decimals": 30)")),
       {"role `value` appears more than once", "field `value`: decimals 30 is above 28"}},
      {"only tare", binary(field(R"("kind": "u8")", "tare")), {"at least one field must have the role value, gross or net"}},
      {"no fields and max_frame_len 0", binary("", R"(, "max_frame_len": 0)"),
       {"max_frame_len must be at least 1", "at least one field must have the role value, gross or net"}},
  });
}

// Flags are named by their index and the unit by its key, so a message can be traced to its entry
// even though neither has a role.
TEST(DecoderValidation, BinaryFlagsAndUnit) {
  // One valid field keeps the weight rule satisfied, so the expected messages come from the flags
  // or the unit alone.
  const std::string value = field(R"("kind": "u8")");
  // A flag covers one byte. At max_frame_len 8, offset 7 covers 7..8 and fits, while offset 8
  // covers 8..9 and does not. An empty unit at offset 5 is refused twice, because 5..5 already
  // starts beyond 4.
  check({
      {"flag at max_frame_len", binary(value, R"(, "max_frame_len": 8, "flags": [{"offset": 7, "mask": 1}, {"offset": 8, "mask": 1}])"),
       {"flags[1]: bytes 8..9 exceed max_frame_len 8"}},
      {"flag mask 0 with equals", binary(value, R"(, "flags": [{"offset": 1, "mask": 0, "equals": 2}])"),
       {"flags[0]: mask must not be 0", "flags[0]: equals 0x02 has bits outside mask 0x00"}},
      {"flag offset above the limit", binary(value, R"(, "flags": [{"offset": 65537, "mask": 1}])"),
       {"flags[0]: offset or length above 65536"}},
      {"unit of 64 bytes", binary(value, R"(, "unit": {"offset": 1, "len": 64})"), {}},
      {"unit of 65 bytes", binary(value, R"(, "unit": {"offset": 1, "len": 65})"), {"unit: len above 64"}},
      {"empty unit beyond max_frame_len", binary(value, R"(, "max_frame_len": 4, "unit": {"offset": 5, "len": 0})"),
       {"unit: length must be at least 1", "unit: bytes 5..5 exceed max_frame_len 4"}},
  });
}

}  // namespace
}  // namespace brv_weigh::protocol
