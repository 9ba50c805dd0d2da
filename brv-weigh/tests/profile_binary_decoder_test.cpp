// The `decoder` section with `format` "binary": the section's keys, the 12 keys of a field with its
// 16 kinds, signs, BCD sign nibbles, flag rules and the unit span. Faults inside the tagged section
// stand just after it.
#include <gtest/gtest.h>

#include "brv_weigh/protocol/profile.h"
#include "profile_test_support.h"

namespace brv_weigh::protocol {
namespace {

using reading::WeightMode;
using testing::check_cases;
using testing::read_with;

// A binary section, big-endian, with `fields` and further `keys`.
std::string binary(std::string_view fields, std::string_view keys = "") {
  // `fields` may be "" for an empty list, and the comma before `keys` is left out when there are
  // none. Since `big_endian` is already written here, a test for its absence has to spell out the
  // section itself.
  return R"({"format": "binary", "big_endian": true, "fields": [)" + std::string(fields) + "]" +
         (keys.empty() ? "" : ", " + std::string(keys)) + "}";
}

// The comma after `kind` is fixed, so `keys` must hold at least one key; an empty text would leave
// a trailing comma and a syntax fault. `role`, `offset` and `kind` are already present and must
// not be given again.
std::string field(std::string_view keys) { return R"({"role": "value", "offset": 0, "kind": "u16", )" + std::string(keys) + "}"; }

BinaryConfig binary_of(std::string_view section) {
  auto read = read_with("decoder", section);
  EXPECT_TRUE(read.has_value()) << read.error();
  // A refused section ends here with a default config, since the failure above does not stop the
  // function and `read` holds no profile to look into.
  if (!read) return {};
  const auto* config = read->decoder.get_if<BinaryConfig>();
  EXPECT_NE(config, nullptr);
  // Copies the config out before `read`, which owns it, goes away.
  return config ? *config : BinaryConfig{};
}

TEST(ProfileBinaryDecoder, MinimalSection) {
  // Flags, unit and frame limit are left at their defaults, so both spellings below must leave
  // them unset.
  const BinaryConfig expected{.big_endian = true,
                              .fields = {{.role = BinaryFieldRole::Value, .offset = 0, .kind = BinaryFieldKind::U16}}};
  EXPECT_EQ(binary_of(R"({"format": "binary", "big_endian": true, "fields": [{"role": "value", "offset": 0, "kind": "u16"}]})"),
            expected);
  // In the array form the frame limit comes between `big_endian` and `fields`, so it needs a null
  // to hold its place. The trailing flags and unit can be left out, as can the members of the
  // field after its kind.
  EXPECT_EQ(binary_of(R"(["binary", true, null, [["value", 0, "u16"]]])"), expected);
  const BinaryConfig empty = binary_of(R"({"fields": [], "big_endian": false, "format": "binary"})");
  EXPECT_TRUE(empty.fields.empty());
  EXPECT_TRUE(empty.flags.empty());
  EXPECT_FALSE(empty.unit.has_value());
  EXPECT_FALSE(empty.max_frame_len.has_value());
}

TEST(ProfileBinaryDecoder, EveryKindByName) {
  // The order must be that of the `BinaryFieldKind` enumerators, because the index is cast to the
  // enum below: `u8` is 0, `f32` is 10 and `ascii_hex` is 15. A new kind needs its name at the
  // matching place.
  const std::string_view names[] = {"u8",  "i8",  "u16", "i16", "u24",        "i24",          "u32",           "i32",
                                    "u64", "i64", "f32", "f64", "bcd_packed", "bcd_unpacked", "ascii_decimal", "ascii_hex"};
  for (std::size_t k = 0; k < std::size(names); ++k) {
    SCOPED_TRACE(names[k]);
    // The same `len` of 4 is given to each kind, even those whose name fixes a width, such as
    // `u8`. Reading stores it without checking that it fits.
    const BinaryConfig config =
        binary_of(binary(R"({"role": "net", "offset": 1, "kind": ")" + std::string(names[k]) + R"(", "len": 4})"));
    ASSERT_EQ(config.fields.size(), 1u);
    EXPECT_EQ(config.fields[0].kind, static_cast<BinaryFieldKind>(k));
    EXPECT_EQ(name(config.fields[0].kind), names[k]);
    EXPECT_EQ(config.fields[0].role, BinaryFieldRole::Net);
    EXPECT_EQ(config.fields[0].len, 4u);
  }
}

TEST(ProfileBinaryDecoder, FieldKeys) {
  // Four fields spread the keys so that each way of writing a sign gets its own field; one `sign`
  // can hold a mask or a flag, not both.
  const BinaryConfig config = binary_of(binary(
      R"({"role": "gross", "offset": 2, "kind": "bcd_packed", "len": 3, "big_endian": false, "decimals": 255,)"
      R"( "scale_factor": "0.5", "float_decimals": null, "bcd_sign": {"position": "last", "positive": [12, 15], "negative": [13]},)"
      R"( "ascii_zone_allowed": true, "number": {"decimal_comma": true}},)"
      R"({"role": {"tare": null}, "offset": 0, "kind": {"f32": {}}, "scale_factor": "5e-1", "float_decimals": 2, "sign": {"msb_mask": 128}},)"
      R"({"role": "value", "offset": 0, "kind": "u16", "sign": {"flag": {"offset": 5, "mask": 6}}},)"
      R"({"role": "value", "offset": 0, "kind": "u16", "sign": {"flag": [3, 1]}, "scale_factor": null, "bcd_sign": null})",
      R"("max_frame_len": 64, "flags": [{"offset": 1, "mask": 16, "equals": 16, "set_means": {"stable": true}, "clear_means": {"stable": false}},)"
      R"( {"offset": 2, "mask": 4}], "unit": {"offset": 8, "len": 2})"));
  ASSERT_EQ(config.fields.size(), 4u);
  const BinaryField& bcd = config.fields[0];
  EXPECT_EQ(bcd.role, BinaryFieldRole::Gross);
  EXPECT_EQ(bcd.offset, 2u);
  EXPECT_EQ(bcd.kind, BinaryFieldKind::BcdPacked);
  EXPECT_EQ(bcd.len, 3u);
  // The field states its own byte order, which here differs from the section's `big_endian` true.
  EXPECT_EQ(bcd.big_endian, false);
  EXPECT_EQ(bcd.decimals, 255);
  ASSERT_TRUE(bcd.scale_factor.has_value());
  EXPECT_TRUE(bcd.scale_factor->identical(*Decimal::parse("0.5")));
  // The nibbles are written in decimal, as JSON has no hexadecimal: 12 and 15 are 0xC and 0xF, and
  // 13 is 0xD.
  EXPECT_EQ(bcd.bcd_sign, (BcdSignNibble{NibblePosition::Last, {12, 15}, {13}}));
  EXPECT_TRUE(bcd.ascii_zone_allowed);
  EXPECT_EQ(bcd.number, NumberFormat{.decimal_comma = true});
  const BinaryField& f32 = config.fields[1];
  EXPECT_EQ(f32.role, BinaryFieldRole::Tare);
  EXPECT_EQ(f32.kind, BinaryFieldKind::F32);
  // "5e-1" must give the very same decimal as "0.5" in the first field, so exponents are accepted
  // in the text.
  EXPECT_TRUE(f32.scale_factor->identical(*Decimal::parse("0.5")));
  EXPECT_EQ(f32.float_decimals, 2);
  EXPECT_EQ(f32.sign, SignSource(SignSource::MsbMask{128}));
  EXPECT_EQ(config.fields[2].sign, SignSource(SignSource::Flag{5, 6}));
  // The array form is offset, then mask, so [3, 1] means mask 1 on the byte at offset 3.
  EXPECT_EQ(config.fields[3].sign, SignSource(SignSource::Flag{3, 1}));
  EXPECT_FALSE(config.fields[3].scale_factor.has_value());
  EXPECT_EQ(config.max_frame_len, 64u);
  // The second rule leaves out `equals` and both meanings; it reads with no value and two empty
  // indications.
  const std::vector<FlagRule> flags = {{1, 16, 16, {.stable = true}, {.stable = false}}, {2, 4, std::nullopt, {}, {}}};
  EXPECT_EQ(config.flags, flags);
  EXPECT_EQ(config.unit, (TextSpan{8, 2}));
  // A field with only its required keys has every default.
  const BinaryConfig plain = binary_of(binary(R"({"role": "value", "offset": 2, "kind": "u16"})"));
  // `at` throws on an empty list, so a failed read shows up as a test failure and not as an access
  // out of bounds.
  EXPECT_EQ(plain.fields.at(0), (BinaryField{.role = BinaryFieldRole::Value, .offset = 2, .kind = BinaryFieldKind::U16}));
}

TEST(ProfileBinaryDecoder, Refusals) {
  // Listed in enumerator order, as in the test of the names above, so a new kind has to be added
  // in both places.
  const std::string kinds =
      "one of `u8`, `i8`, `u16`, `i16`, `u24`, `i24`, `u32`, `i32`, `u64`, `i64`, `f32`, `f64`, `bcd_packed`, "
      "`bcd_unpacked`, `ascii_decimal`, `ascii_hex`";
  // These are the members of a field in array order. The list has no `signed`: signedness comes
  // from the kind or from `sign`.
  const std::string field_keys =
      "one of `role`, `offset`, `kind`, `len`, `big_endian`, `decimals`, `scale_factor`, `sign`, `float_decimals`, "
      "`bcd_sign`, `ascii_zone_allowed`, `number`";
  // Rows that end in "" and have no `|` must read without fault: a null unit, a null field
  // `number`, and an `f32` with a length of 8. Null is not accepted everywhere, though:
  // `decimals`, `flags` and `ascii_zone_allowed` refuse it. A scale factor must be a quoted
  // decimal, so 0.5 without quotes is refused, as is a text with more than 28 decimal places.
  // `unit` is no field role here; the unit has its own key in the section.
  check_cases(
      "decoder",
      {
          {"no big_endian", R"({"format": "binary", "fields": []}|)", "missing field `big_endian`"},
          {"no fields", R"({"format": "binary", "big_endian": true}|)", "missing field `fields`"},
          {"unknown key", binary("", R"("status_bits": [])") + "|",
           "unknown field `status_bits`, expected one of `big_endian`, `max_frame_len`, `fields`, `flags`, `unit`"},
          {"flags null", binary("", R"("flags": null)") + "|", "invalid type: null, expected a sequence"},
          {"unit null reads", binary("", R"("unit": null)"), ""},
          {"unit without len", binary("", R"("unit": {"offset": 1})") + "|", "missing field `len`"},
          {"unknown role", binary(R"({"role": "unit", "offset": 0, "kind": "u8"})") + "|",
           "unknown variant `unit`, expected one of `value`, `gross`, `net`, `tare`"},
          {"kind in capitals", binary(R"({"role": "value", "offset": 0, "kind": "U8"})") + "|",
           "unknown variant `U8`, expected " + kinds},
          {"field without kind", binary(R"({"role": "value", "offset": 0})") + "|", "missing field `kind`"},
          {"field without offset", binary(R"({"role": "value", "kind": "u8"})") + "|", "missing field `offset`"},
          {"negative offset", binary(R"({"role": "value", "offset": -1, "kind": "u8"})") + "|",
           "invalid value: integer `-1`, expected u64"},
          {"unknown field key", binary(field(R"("signed": true)")) + "|", "unknown field `signed`, expected " + field_keys},
          {"decimals beyond a byte", binary(field(R"("decimals": 256)")) + "|", "invalid value: integer `256`, expected u8"},
          {"decimals null", binary(field(R"("decimals": null)")) + "|", "invalid type: null, expected u8"},
          {"ascii_zone_allowed null", binary(field(R"("ascii_zone_allowed": null)")) + "|",
           "invalid type: null, expected a boolean"},
          {"scale factor as a number", binary(field(R"("scale_factor": 0.5)")) + "|",
           "invalid type: floating point `0.5`, expected a decimal number in a string"},
          {"scale factor not a number", binary(field(R"("scale_factor": "half")")) + "|", "`half` is not a decimal number"},
          {"scale factor with too many places", binary(field(R"("scale_factor": "0.00000000000000000000000000001")")) + "|",
           "`0.00000000000000000000000000001` has more than 28 decimal places"},
          {"sign as a bare name", binary(field(R"("sign": "msb_mask")")) + "|",
           "invalid type: unit variant, expected newtype variant"},
          {"sign with both forms", binary(field(R"("sign": {"msb_mask": 128, "flag": [1, 1]})")) + "|",
           "invalid value: map, expected map with a single key"},
          {"sign with neither", binary(field(R"("sign": {})")) + "|", "invalid value: map, expected map with a single key"},
          {"flag sign without mask", binary(field(R"("sign": {"flag": {"offset": 3}})")) + "|", "missing field `mask`"},
          {"flag sign with another key", binary(field(R"("sign": {"flag": {"offset": 3, "mask": 1, "bit": 0}})")) + "|",
           "unknown field `bit`, expected `offset` or `mask`"},
          {"flag sign array of one", binary(field(R"("sign": {"flag": [3]})")) + "|",
           "invalid length 1, expected struct variant SignSource::Flag with 2 elements"},
          {"msb mask beyond a byte", binary(field(R"("sign": {"msb_mask": 256})")) + "|",
           "invalid value: integer `256`, expected u8"},
          {"bcd sign without negative", binary(field(R"("bcd_sign": {"position": "first", "positive": [12]})")) + "|",
           "missing field `negative`"},
          {"bcd sign in the middle", binary(field(R"("bcd_sign": {"position": "middle", "positive": [], "negative": []})")) + "|",
           "unknown variant `middle`, expected `first` or `last`"},
          {"bcd sign nibble beyond a byte", binary(field(R"("bcd_sign": {"position": "last", "positive": [256], "negative": []})")) + "|",
           "invalid value: integer `256`, expected u8"},
          {"flag rule without mask", binary("", R"("flags": [{"offset": 1}])") + "|", "missing field `mask`"},
          {"flag rule without offset", binary("", R"("flags": [{"mask": 1}])") + "|", "missing field `offset`"},
          {"flag rule mode", binary("", R"("flags": [{"offset": 1, "mask": 1, "set_means": {"mode": "Gross"}}])") + "|",
           "unknown variant `Gross`, expected one of `gross`, `net`, `tare`, `unknown`"},
          {"float decimals text", binary(field(R"("float_decimals": "2")")) + "|",
           "invalid type: string \"2\", expected u8"},
          {"field number null reads", binary(field(R"("number": null)")), ""},
          {"f32 with len reads", binary(R"({"role": "value", "offset": 0, "kind": "f32", "len": 8})"), ""},
      });
}

}  // namespace
}  // namespace brv_weigh::protocol
