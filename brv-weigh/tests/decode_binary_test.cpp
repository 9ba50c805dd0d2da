// The fields of binary frames: integers, floats, BCD, ASCII numbers, signs, scale factors, flag
// rules and the unit text.
#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <string>

#include "brv_weigh/protocol/fields.h"
#include "pipeline_test_support.h"

namespace brv_weigh::protocol {
namespace {

using testing::profile_with;

// A binary section with one value field `field` (its role filled in, and offset 0 and a
// big-endian section unless `field` and `extra` say otherwise) and `extra` section keys; compiled
// unless `checked` is false.
Decoder binary_decoder(const std::string& field, const std::string& extra = "", bool checked = true) {
  // Only `extra` is searched, so a `big_endian` key inside `field` leaves the section's key at
  // true. That is how the cases with a field-level false check that the field's own order wins
  // over the section's.
  const std::string order = extra.find("\"big_endian\"") == std::string::npos ? R"("big_endian": true, )" : "";
  // The default offset is left out only when `field` begins with its `"offset"` key. A case that
  // moves the value must therefore put that key first, as in `"offset": 6, "kind": "u32"`; placed
  // later, the object would hold the key twice.
  const std::string offset = field.starts_with("\"offset\"") ? "" : R"("offset": 0, )";
  // `field` lands inside the value object, while `extra` lands after the closing bracket of the
  // fields list. `extra` must therefore bring its own leading comma, as in `, "big_endian":
  // false`, and may be empty.
  const std::string section = R"({"format": "binary", )" + order + R"("fields": [{"role": "value", )" + offset + field +
                              "}]" + extra + "}";
  const DecoderConfig config = profile_with({{"decoder", section}}).decoder;
  // Returning before `validate()` lets a case reach failures at decode time that validation would
  // stop earlier, such as 29 decimals or an f32 without `float_decimals`.
  if (!checked) return Decoder::TEST_uncompiled(config);
  auto decoder = config.validate();
  // The streamed message is evaluated only when the expectation fails, so `error()` is not called
  // on a decoder that holds a value. EXPECT is used because the ASSERT macros return void and
  // cannot stand in a function that returns a Decoder.
  EXPECT_TRUE(decoder.has_value()) << decoder.error().text() << "\n" << section;
  return decoder ? *decoder : Decoder::TEST_uncompiled(config);
}

// Cases are brace-initialised by position, so the member order is part of every table below. Only
// `extra` and `checked` have defaults, and a case that sets `checked` must spell out `extra` too,
// even when it is empty. An empty `value` is a third form of expectation: decoding succeeds but
// yields no value.
struct Case {
  std::string name;
  std::string field;  // the value field's keys after role and offset
  bytes::Bytes frame;
  std::string value;  // the decimal's text; or, starting with "!", the failure's text after it
  std::string extra = "";
  bool checked = true;  // false: a section that validation refuses, decoded as it is
};

// Shifting the bit pattern gives the most significant byte first on any host, matching the
// section's default big-endian order. For example 1.5F has the bits 0x3FC00000 and becomes 3F C0
// 00 00.
bytes::Bytes float_bytes(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  return {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
          static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

// Emits eight bytes, most significant first, by shifting 56, 48 and so on down to 0. The counter
// has to be signed: it ends the loop by reaching -8, and an unsigned one would wrap round instead.
bytes::Bytes double_bytes(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  bytes::Bytes out;
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
  return out;
}

// Builds a fresh decoder for each case, decodes its frame and picks one of three expectations from
// the form of `value`. A failing ASSERT returns from this function, so the cases after it in the
// same table do not run; a failing EXPECT lets them go on.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoder decoder = binary_decoder(c.field, c.extra, c.checked);
    auto fields = decode_fields(decoder, c.frame);
    // The leading `!` only marks a failure and is cut off before the comparison, so the rest must
    // equal the error text exactly. Should decoding succeed instead, the message prints the value
    // that was decoded.
    if (c.value.starts_with('!')) {
      ASSERT_FALSE(fields.has_value()) << (fields->value ? fields->value->to_string() : "no value");
      EXPECT_EQ(fields.error().text(), c.value.substr(1));
    } else if (c.value.empty()) {
      ASSERT_TRUE(fields.has_value()) << fields.error().text();
      EXPECT_FALSE(fields->value.has_value()) << fields->value->to_string();
    } else {
      ASSERT_TRUE(fields.has_value()) << fields.error().text();
      ASSERT_TRUE(fields->value.has_value());
      // Comparing the text rather than the number makes the count of decimal places part of the
      // result: 30.0 and 30 would be different answers here.
      EXPECT_EQ(fields->value->to_string(), c.value);
    }
  }
}

// In the first case 0x012C is 300, and one decimal place makes it 30.0. With `msb_mask` the top
// byte carries a sign bit beside a plain magnitude, so 80 05 is -5, whereas `i16` is two's
// complement and reads FF FE as -2. In little-endian order the mask applies to the last byte,
// since that is the most significant one. A sign flag needs all bits of its mask: with mask 3, the
// byte 0x03 negates and 0x01 does not. Spans in the messages exclude their end, so a u32 at offset
// 6 needs 6..10.
TEST(BinaryFields, Integers) {
  check({
      {"u16 big-endian", R"("kind": "u16", "decimals": 1)", {0x01, 0x2C}, "30.0"},
      {"u16 little-endian", R"("kind": "u16", "decimals": 1, "big_endian": false)", {0x2C, 0x01}, "30.0"},
      {"section byte order", R"("kind": "u16")", {0x2C, 0x01}, "300", R"(, "big_endian": false)"},
      {"u16 msb_mask", R"("kind": "u16", "sign": {"msb_mask": 128})", {0x80, 0x05}, "-5"},
      {"u16 msb_mask zero", R"("kind": "u16", "sign": {"msb_mask": 128})", {0x80, 0x00}, "0"},
      {"u16 msb_mask little-endian", R"("kind": "u16", "big_endian": false, "sign": {"msb_mask": 128})", {0x05, 0x80}, "-5"},
      {"u8 sign flag set", R"("kind": "u8", "sign": {"flag": {"offset": 1, "mask": 3}})", {0x07, 0x03}, "-7"},
      {"u8 sign flag partly set", R"("kind": "u8", "sign": {"flag": {"offset": 1, "mask": 3}})", {0x07, 0x01}, "7"},
      {"sign flag beyond the frame", R"("kind": "u8", "sign": {"flag": {"offset": 2, "mask": 1}})", {0x07, 0x01},
       "!field `value sign` needs bytes 2..3 but the frame has 2"},
      {"i16", R"("kind": "i16")", {0xFF, 0xFE}, "-2"},
      {"i24", R"("kind": "i24")", {0x80, 0x00, 0x00}, "-8388608"},
      {"i8 positive", R"("kind": "i8", "decimals": 2)", {0x7F}, "1.27"},
      {"u24", R"("kind": "u24")", {0x01, 0x00, 0x00}, "65536"},
      {"u32", R"("kind": "u32")", {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
      {"u64", R"("kind": "u64")", bytes::Bytes(8, 0xFF), "18446744073709551615"},
      {"i64 minimum", R"("kind": "i64")", {0x80, 0, 0, 0, 0, 0, 0, 0}, "-9223372036854775808"},
      {"beyond the frame", R"("offset": 6, "kind": "u32")", bytes::Bytes(8, 0),
       "!field `value` needs bytes 6..10 but the frame has 8"},
      {"decimals above 28", R"("kind": "u8", "decimals": 29)", {0x01}, "!field `value` overflows", "", false},
  });
  // The range failure carries the field, the span and the frame length.
  const Decoder at_six = Decoder::TEST_uncompiled(profile_with({{"decoder", R"({"format": "binary", "big_endian": true,
      "fields": [{"role": "value", "offset": 6, "kind": "u32"}]})"}}).decoder);
  auto fields = decode_fields(at_six, bytes::Bytes(8, 0));
  ASSERT_FALSE(fields.has_value());
  // Compares the structured error instead of its text. The members are the field's name, its
  // start, its exclusive end (6 + 4 = 10) and the frame length, so callers can rely on the numbers
  // and not only on the wording.
  EXPECT_EQ(fields.error(), (error::DecodeError::FieldRange{"value", 6, 10, 8}));
}

// Rounding starts from the shortest decimal text that reads back as the same float, and halves go
// away from zero. The double 2.675 lies slightly below 2.675 in binary, yet its shortest text is
// 2.675, so two places give 2.68. The f32 bytes 4C EB 79 A3 are exactly 123456792, but floats of
// that size are 8 apart, so 123456790 already identifies the value and is what appears. A result
// that rounds to zero loses its minus sign.
TEST(BinaryFields, Floats) {
  check({
      {"f32 with two places", R"("kind": "f32", "float_decimals": 2)", float_bytes(1.5F), "1.50"},
      {"rounded up from the shortest text", R"("kind": "f32", "float_decimals": 2)", float_bytes(2.345F), "2.35"},
      {"rounded down", R"("kind": "f32", "float_decimals": 2)", float_bytes(2.344F), "2.34"},
      {"half rounds up, not to even", R"("kind": "f32", "float_decimals": 2)", float_bytes(0.125F), "0.13"},
      {"shortest text, not binary digits", R"("kind": "f32", "float_decimals": 10)", float_bytes(0.1F), "0.1000000000"},
      {"f64 below its binary half", R"("kind": "f64", "float_decimals": 2)", double_bytes(2.675), "2.68"},
      {"negative rounds away from zero", R"("kind": "f32", "float_decimals": 2)", float_bytes(-2.345F), "-2.35"},
      {"tiny negative is zero without sign", R"("kind": "f64", "float_decimals": 2)", double_bytes(-0.001), "0.00"},
      {"minus zero", R"("kind": "f64", "float_decimals": 1)", double_bytes(-0.0), "0.0"},
      {"large value", R"("kind": "f64", "float_decimals": 0)", double_bytes(1e20), "100000000000000000000"},
      {"too large", R"("kind": "f64", "float_decimals": 0)", double_bytes(1e30), "!field `value` overflows"},
      {"f32 large: fewest digits, not binary digits", R"("kind": "f32", "float_decimals": 2)", {0x4C, 0xEB, 0x79, 0xA3},
       "123456790.00"},
      {"f32 large negative", R"("kind": "f32", "float_decimals": 1)", float_bytes(-123456792.0F), "-123456790.0"},
      {"f32 1e20 without exponent", R"("kind": "f32", "float_decimals": 2)", float_bytes(1e20F),
       "100000000000000000000.00"},
      {"f64 1e23 without exponent", R"("kind": "f64", "float_decimals": 2)", double_bytes(1e23),
       "100000000000000000000000.00"},
      {"f64 shortest digits then zeros", R"("kind": "f64", "float_decimals": 0)", double_bytes(1.2345678901234568e21),
       "1234567890123456800000"},
      {"f32 small without exponent", R"("kind": "f32", "float_decimals": 10)", float_bytes(1e-7F), "0.0000001000"},
      {"f64 small rounded up", R"("kind": "f64", "float_decimals": 5)", double_bytes(1.5e-5), "0.00002"},
      {"f32 small negative cut", R"("kind": "f32", "float_decimals": 7)", float_bytes(-0.000012345F), "-0.0000123"},
      {"f64 smallest subnormal is zero", R"("kind": "f64", "float_decimals": 28)",
       double_bytes(std::numeric_limits<double>::denorm_min()), "0.0000000000000000000000000000"},
      {"f64 rounding carries into the whole part", R"("kind": "f64", "float_decimals": 1)", double_bytes(9.96), "10.0"},
      {"little-endian f32", R"("kind": "f32", "float_decimals": 1, "big_endian": false)", {0x00, 0x00, 0xC0, 0x3F}, "1.5"},
      {"infinity", R"("kind": "f64", "float_decimals": 2)", double_bytes(std::numeric_limits<double>::infinity()),
       "!field `value` is not a valid number: the float is NaN or infinite"},
      {"not a number", R"("kind": "f32", "float_decimals": 2)", {0x7F, 0xC0, 0x00, 0x00},
       "!field `value` is not a valid number: the float is NaN or infinite"},
      {"without float_decimals", R"("kind": "f32")", float_bytes(1.5F),
       "!field `value` is not a valid number: float_decimals is not configured", "", false},
      {"infinity after an overload flag", R"("offset": 1, "kind": "f64", "float_decimals": 2)",
       [] {
         // The flag byte goes in front, so the double fills bytes 1 to 8, as the field's offset
         // says. With the overload flag set, the infinite float must not refuse the frame; the
         // empty expectation checks that the frame decodes and simply carries no value.
         auto frame = double_bytes(std::numeric_limits<double>::infinity());
         frame.insert(frame.begin(), 0x01);
         return frame;
       }(),
       "", R"(, "flags": [{"offset": 0, "mask": 1, "set_means": {"overload": true}}])"},
  });
}

TEST(BinaryFields, Bcd) {
  // The text stops inside the `bcd_sign` object on purpose: each case appends its own `positive`
  // and `negative` lists and the closing brace. The lists hold nibble values in decimal, so 12 is
  // 0xC and 13 is 0xD.
  const std::string last_sign = R"("kind": "bcd_packed", "len": 3, "bcd_sign": {"position": "last", )";
  // Packed bytes hold two digits each: 12 34 5D gives the digits 1 2 3 4 5 and the sign nibble D,
  // hence -12345. Little-endian order reverses the bytes but not the nibbles within them, so 4D 12
  // is read as 12 4D and gives -124. Unpacked bytes hold one digit in the low nibble, and the high
  // nibble must be zero unless the ASCII zone is allowed. A refused byte is quoted as a character
  // when printable and in hex otherwise.
  check({
      {"packed with a negative sign nibble", last_sign + R"("positive": [12], "negative": [13]})", {0x12, 0x34, 0x5D}, "-12345"},
      {"packed with a positive sign nibble", last_sign + R"("positive": [12], "negative": [13]})", {0x12, 0x34, 0x5C}, "12345"},
      {"sign nibble not listed", last_sign + R"("positive": [12], "negative": [11]})", {0x12, 0x34, 0x5D},
       "!field `value` is not a valid number: sign nibble 0xD is not configured"},
      {"sign nibble first", R"("kind": "bcd_packed", "len": 2, "bcd_sign": {"position": "first", "positive": [0], "negative": [15]})",
       {0xF1, 0x23}, "-123"},
      {"little-endian packed", R"("kind": "bcd_packed", "len": 2, "big_endian": false, "decimals": 1)", {0x34, 0x12}, "123.4"},
      {"little-endian sign nibble last", R"("kind": "bcd_packed", "len": 2, "big_endian": false,
          "bcd_sign": {"position": "last", "positive": [12], "negative": [13]})", {0x4D, 0x12}, "-124"},
      {"packed without sign", R"("kind": "bcd_packed", "len": 1)", {0x1A},
       "!field `value` is not a valid number: BCD nibble 0xA is not a decimal digit"},
      {"packed with a sign flag", R"("kind": "bcd_packed", "len": 1, "sign": {"flag": {"offset": 1, "mask": 1}})",
       {0x42, 0x01}, "-42"},
      {"packed negative zero", R"("kind": "bcd_packed", "len": 1, "sign": {"flag": {"offset": 1, "mask": 1}})",
       {0x00, 0x01}, "0"},
      {"29 digits overflow", R"("kind": "bcd_packed", "len": 15)", bytes::Bytes(15, 0x99), "!field `value` overflows"},
      {"unpacked with ASCII zone", R"("kind": "bcd_unpacked", "len": 2, "ascii_zone_allowed": true)", {0x31, 0x32}, "12"},
      {"unpacked without ASCII zone", R"("kind": "bcd_unpacked", "len": 2)", {0x31, 0x32},
       "!field `value` is not a valid number: unpacked BCD byte `1` has a non-zero high nibble"},
      {"unpacked byte shown in hex", R"("kind": "bcd_unpacked", "len": 2)", {0x01, 0x85},
       "!field `value` is not a valid number: unpacked BCD byte 0x85 has a non-zero high nibble"},
      {"unpacked nibble above 9", R"("kind": "bcd_unpacked", "len": 2)", {0x01, 0x0B},
       "!field `value` is not a valid number: BCD nibble 0xB is not a decimal digit"},
      {"unpacked little-endian", R"("kind": "bcd_unpacked", "len": 3, "big_endian": false, "decimals": 2)",
       {0x03, 0x02, 0x01}, "1.23"},
  });
}

TEST(BinaryFields, AsciiNumbers) {
  // Spaces around a number are ignored, but one between hex digits is refused. Implied decimals
  // shift the digits, so 125 with two places is 1.25 and hex 1FA, which is 506, becomes 50.6 with
  // one. A written decimal point contradicts implied decimals and is refused unless
  // `point_overrides_implied` is set, in which case the point decides.
  check({
      {"ascii_decimal with implied decimals", R"("kind": "ascii_decimal", "len": 6, "decimals": 2)",
       bytes::Bytes{' ', '-', '1', '2', '5', ' '}, "-1.25"},
      {"ascii_decimal with a comma", R"("kind": "ascii_decimal", "len": 4, "number": {"decimal_comma": true})",
       bytes::Bytes{'1', ',', '2', '5'}, "1.25"},
      {"ascii_decimal with a point", R"("kind": "ascii_decimal", "len": 3, "decimals": 1)", bytes::Bytes{'1', '.', '2'},
       "!field `value` is not a valid number: a decimal separator where implied decimals are configured"},
      {"ascii_decimal point overriding", R"("kind": "ascii_decimal", "len": 4, "decimals": 1,
          "number": {"point_overrides_implied": true})", bytes::Bytes{'1', '.', '2', '5'}, "1.25"},
      {"ascii_hex", R"("kind": "ascii_hex", "len": 4)", bytes::Bytes{' ', '1', 'f', ' '}, "31"},
      {"ascii_hex upper case with decimals", R"("kind": "ascii_hex", "len": 3, "decimals": 1)", bytes::Bytes{'1', 'F', 'A'}, "50.6"},
      {"ascii_hex inner space", R"("kind": "ascii_hex", "len": 3)", bytes::Bytes{'1', ' ', 'f'},
       "!field `value` is not a valid number: 0x20 is not a hex digit"},
      {"ascii_hex letter", R"("kind": "ascii_hex", "len": 2)", bytes::Bytes{'1', 'g'},
       "!field `value` is not a valid number: `g` is not a hex digit"},
      {"ascii_hex blank", R"("kind": "ascii_hex", "len": 3)", bytes::Bytes{' ', ' ', ' '},
       "!field `value` is not a valid number: no hex digits"},
      {"ascii_hex of 24 digits", R"("kind": "ascii_hex", "len": 24)", bytes::Bytes(24, 'F'), "79228162514264337593543950335"},
      {"ascii_hex reaching 2^96", R"("kind": "ascii_hex", "len": 25)",
       [] {
         // A 1 followed by 24 zeros in hex is 16^24, which is 2^96. That is one more than the
         // value of 24 F digits in the case above, the largest that still fits, so the two cases
         // pin both sides of the limit.
         bytes::Bytes digits(25, '0');
         digits[0] = '1';
         return digits;
       }(),
       "!field `value` overflows", "", false},
  });
}

TEST(BinaryFields, ScaleFactor) {
  // 0x04D2 is 1234, or 123.4 with one decimal place. Multiplying adds the places of both factors
  // and keeps trailing zeros, so times 0.5 gives 61.70, while a zero value comes out as plain 0.
  // In the last case 20 + 9 = 29 places exceed the limit of 28, so it overflows although the
  // number itself is tiny.
  check({
      {"half", R"("kind": "u16", "decimals": 1, "scale_factor": "0.5")", {0x04, 0xD2}, "61.70"},
      {"three tenths", R"("kind": "u16", "decimals": 1, "scale_factor": "0.3")", {0x04, 0xD2}, "37.02"},
      {"zero value", R"("kind": "u16", "decimals": 1, "scale_factor": "0.25")", {0x00, 0x00}, "0"},
      {"negative factor", R"("kind": "u8", "scale_factor": "-2")", {0x03}, "-6"},
      {"too many places", R"("kind": "u8", "decimals": 20, "scale_factor": "0.000000001")", {0x03},
       "!field `value` overflows", "", false},
  });
}

TEST(BinaryFields, FlagRulesAndUnit) {
  // The frame is a u16 in bytes 0 and 1, a flag byte at 2 and three bytes of unit text from 3. The
  // second rule has `equals`, so it is set only when the byte masked with 6 is exactly 2; for any
  // other result its `clear_means` applies.
  const std::string flags = R"(, "flags": [{"offset": 2, "mask": 1, "set_means": {"stable": true}, "clear_means": {"stable": false}},
      {"offset": 2, "mask": 6, "equals": 2, "set_means": {"mode": "net"}, "clear_means": {"zero": false}}],
      "unit": {"offset": 3, "len": 3})";
  const Decoder decoder = binary_decoder(R"("kind": "u16")", flags);
  // The flag byte 0x03 has bit 0 set, which means stable, and 3 masked with 6 is 2, which means
  // net. The unit text loses its leading space.
  auto fields = decode_fields(decoder, bytes::Bytes{0x00, 0x07, 0x03, ' ', 'k', 'g'});
  ASSERT_TRUE(fields.has_value()) << fields.error().text();
  // Comparing whole structs also checks the members not named here: they must keep their defaults,
  // so a rule that wrongly set `zero` would fail the test.
  EXPECT_EQ(*fields, (DecodedFields{.unit_text = "kg", .value = Decimal::from_int(7), .stable = true,
                                    .mode = reading::WeightMode::Net}));
  // Now 0x04 leaves bit 0 clear, so stable is false, and 4 masked with 6 is 4 rather than 2, so
  // the second rule's clear side reports zero as false and no mode is set. A unit of spaces only
  // leaves the unit text unset.
  fields = decode_fields(decoder, bytes::Bytes{0x00, 0x07, 0x04, ' ', ' ', ' '});
  ASSERT_TRUE(fields.has_value()) << fields.error().text();
  EXPECT_EQ(*fields, (DecodedFields{.value = Decimal::from_int(7), .stable = false, .zero = false}));

  // Each frame has a complete value and breaks at a later step: the flag byte is missing, the unit
  // is one byte short, or the unit holds 0xFF, which cannot occur in UTF-8. One bad part refuses
  // the whole frame rather than returning the fields read so far.
  const struct {
    std::string name;
    bytes::Bytes frame;
    std::string failure;
  } failures[] = {
      {"flag byte at the frame's end", {0x00, 0x07}, "field `flag` needs bytes 2..3 but the frame has 2"},
      {"unit beyond the frame", {0x00, 0x07, 0x01, 'k', 'g'}, "field `unit` needs bytes 3..6 but the frame has 5"},
      {"unit no text", {0x00, 0x07, 0x01, 'k', 0xFF, 'g'}, "frame is not valid text"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    auto failed = decode_fields(decoder, c.frame);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text(), c.failure);
  }

  // Both rules read byte 1, and 0x03 sets both of their bits, so one reports stable and the other
  // not stable. The decoder must refuse the frame instead of letting the later rule win.
  const Decoder contradicting = binary_decoder(R"("kind": "u8")", R"(, "flags": [
      {"offset": 1, "mask": 1, "set_means": {"stable": true}}, {"offset": 1, "mask": 2, "set_means": {"stable": false}}])");
  auto contradiction = decode_fields(contradicting, bytes::Bytes{0x01, 0x03});
  ASSERT_FALSE(contradiction.has_value());
  EXPECT_EQ(contradiction.error().text(), "frame does not match the layout: the frame carries contradictory stability indications");
}

}  // namespace
}  // namespace brv_weigh::protocol
