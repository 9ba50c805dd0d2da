// Pipeline::decode: unit resolution, the choice of weight and mode, status, flags, kilograms and
// the checksum step.
#include <gtest/gtest.h>

#include <string>

#include "pipeline_test_support.h"

namespace brv_weigh::protocol {
namespace {

using reading::ReadingStatus;
using reading::Unit;
using reading::WeightMode;
using testing::bytes_of;
using testing::decimal;
using testing::pipeline_with;

// Optional parts: a mode letter (g, n, t, u), then V, G, N and T weights, then a space and a unit.
const std::string kDecoder = R"j({"format": "ascii",
    "layout": {"kind": "regex",
               "pattern": "^(?P<m>[gntuzZ])?(?:V(?P<v>[^GNT ]+))?(?:G(?P<g>[^NT ]+))?(?:N(?P<n>[^T ]+))?(?:T(?P<t>[^ ]+))?(?: (?P<u>.*))?$"},
    "status_tokens": [{"match": "g", "mode": "gross"}, {"match": "n", "mode": "net"}, {"match": "t", "mode": "tare"},
                      {"match": "u", "mode": "unknown"}, {"match": "z", "zero": true}, {"match": "Z", "zero": false}],
    "fields": [{"role": "mode", "at": {"group": "m"}, "optional": true},
               {"role": "value", "at": {"group": "v"}, "optional": true},
               {"role": "gross", "at": {"group": "g"}, "optional": true},
               {"role": "net", "at": {"group": "n"}, "optional": true},
               {"role": "tare", "at": {"group": "t"}, "optional": true},
               {"role": "unit", "at": {"group": "u"}, "optional": true}]})j";

// Builds the pipeline from the one decoder above and changes only the units section, given as JSON
// text. In that decoder the letters z and Z set the zero flag and leave the mode alone.
std::shared_ptr<const Pipeline> with_units(const std::string& units) { return pipeline_with(kDecoder, {{"units", units}}); }

// A value field wins over the other weights, and the mode is then only what the frame says.
// Without one, a known mode picks the weight of its own role, with no fallback: gN80 has a net
// weight but fails. With no mode or an unknown one, gross comes before net and the mode follows
// the choice, so uN80 reads as Net. Tare alone is not taken as the weight.
TEST(PipelineDecode, ChoosesTheWeightAndMode) {
  // These frames carry no unit text, so the default unit supplies the Kg that the checks after the
  // loop expect.
  const auto pipeline = with_units(R"({"default_unit": "kg"})");
  const struct {
    std::string name;
    std::string frame;
    std::optional<std::string> weight;  // none: "frame has no weight"
    // Not compared in rows without a weight, since the loop moves on after checking the error.
    WeightMode mode = WeightMode::Unknown;
  } cases[] = {
      {"value without a mode", "V5G100", "5", WeightMode::Unknown},
      {"value with a mode", "nV5G100N80", "5", WeightMode::Net},
      {"gross before net", "G100N80T20", "100", WeightMode::Gross},
      {"net without gross", "N80T20", "80", WeightMode::Net},
      {"net mode", "nG100N80", "80", WeightMode::Net},
      {"tare mode", "tG100N80T20", "20", WeightMode::Tare},
      {"unknown mode", "uN80", "80", WeightMode::Net},
      {"tare mode without tare", "tG100N80", std::nullopt},
      {"tare alone", "T20", std::nullopt},
      {"gross mode without gross", "gN80", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reading = pipeline->decode(bytes_of(c.frame), "d", {});
    if (!c.weight) {
      ASSERT_FALSE(reading.has_value());
      EXPECT_EQ(reading.error().text(), "frame does not match the layout: frame has no weight");
      continue;
    }
    ASSERT_TRUE(reading.has_value()) << reading.error().text();
    EXPECT_TRUE(reading->value->identical(decimal(*c.weight)));
    EXPECT_EQ(reading->mode, c.mode);
  }
  // Every weight the frame carried is kept, paired with the reading's unit.
  auto reading = pipeline->decode(bytes_of("tG100N80T20"), "d", {});
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(reading->gross, (reading::Weight{decimal("100"), Unit::Kg}));
  EXPECT_EQ(reading->net, (reading::Weight{decimal("80"), Unit::Kg}));
  EXPECT_EQ(reading->tare, (reading::Weight{decimal("20"), Unit::Kg}));
  // Without a unit text and without a default unit the weight is still read, but its unit stays
  // empty and no kilograms can be computed.
  reading = with_units("{}")->decode(bytes_of("G100"), "d", {});
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(reading->gross, (reading::Weight{decimal("100"), std::nullopt}));
  EXPECT_FALSE(reading->normalized_kg.has_value());
}

// The text is trimmed first, and only if nothing remains does the default unit apply. Otherwise
// the map is searched exactly, then with case folded if that is on, and the canonical names come
// last. When folding makes two keys equal, the lower one in byte order wins: for "Kg", "KG" sorts
// before "kg" and gives lb. A text that matches nothing leaves the unit empty even when a default
// is set, so a foreign unit is not taken for the default.
TEST(PipelineDecode, ResolvesUnits) {
  const struct {
    std::string name;
    std::string units;
    std::string frame;
    std::optional<Unit> unit;
    // The trimmed text in the frame's own spelling, not folded. It is kept even when no unit was
    // found for it.
    std::optional<std::string> unit_text;
  } cases[] = {
      {"map entry", R"({"map": {"KGS": "kg"}})", "V1 KGS", Unit::Kg, "KGS"},
      {"case-insensitive map", R"({"map": {"kg": "kg"}, "case_insensitive": true, "accept_canonical": false})", "V1 KG",
       Unit::Kg, "KG"},
      {"neither folding nor canonical names", R"({"map": {"kg": "kg"}, "accept_canonical": false, "default_unit": "lb"})",
       "V1 KG", std::nullopt, "KG"},
      {"canonical name", "{}", "V1 lb", Unit::Lb, "lb"},
      {"canonical name in capitals", "{}", "V1 LB", std::nullopt, "LB"},
      {"canonical name folded", R"({"case_insensitive": true})", "V1 LB", Unit::Lb, "LB"},
      {"canonical names off", R"({"accept_canonical": false})", "V1 lb", std::nullopt, "lb"},
      {"exact entry first", R"({"map": {"KG": "lb", "kg": "g"}, "case_insensitive": true})", "V1 kg", Unit::G, "kg"},
      {"folded keys in byte order", R"({"map": {"KG": "lb", "kg": "g"}, "case_insensitive": true})", "V1 Kg", Unit::Lb, "Kg"},
      {"Unicode lower-casing", R"({"map": {"ΚΙΛΆ": "kg"}, "case_insensitive": true})", "V1 κιλά", Unit::Kg, "κιλά"},
      {"the map before canonical names", R"({"map": {"lb": "oz"}})", "V1 lb", Unit::Oz, "lb"},
      {"no unit text: the default unit", R"({"default_unit": "t"})", "V1", Unit::Tonne, std::nullopt},
      {"Unicode white space only: the default unit", R"({"default_unit": "t"})", "V1 \u00A0\u2003", Unit::Tonne, std::nullopt},
      {"Unicode white space trimmed", "{}", "V1 \u00A0kg\u2003", Unit::Kg, "kg"},
      {"unknown text: no unit and no default", R"({"default_unit": "t"})", "V1 pounds", std::nullopt, "pounds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The units section is part of the pipeline, so each row builds its own.
    auto reading = with_units(c.units)->decode(bytes_of(c.frame), "d", {});
    ASSERT_TRUE(reading.has_value()) << reading.error().text();
    EXPECT_EQ(reading->unit, c.unit);
    EXPECT_EQ(reading->unit_text, c.unit_text);
    // Kilograms are present exactly when a unit was resolved.
    EXPECT_EQ(reading->normalized_kg.has_value(), c.unit.has_value());
  }
}

// The kilograms are exact decimals without trailing zeros: 12.5 lb times 0.45359237 is
// 5.669904625, and 2.000 t is 2000. The zero flag follows the value unless the frame tells it, and
// then the frame wins both ways: zV5 is zero and ZV0 is not. Minus zero does not count as
// negative. Without a unit both flags are still set from the value.
TEST(PipelineDecode, KilogramsAndFlags) {
  const struct {
    std::string name;
    std::string frame;
    std::string kg;  // "" for none
    bool zero;
    bool negative;
  } cases[] = {
      {"pounds", "V12.5 lb", "5.669904625", false, false},
      {"ounces", "V1 oz", "0.028349523125", false, false},
      {"grams", "V1500 g", "1.5", false, false},
      {"tonnes", "V2.000 t", "2000", false, false},
      {"milligrams", "V-250 mg", "-0.00025", false, true},
      {"zero at a scale", "V0.00 g", "0", true, false},
      {"minus zero", "V-0 kg", "0", true, false},
      {"zero told by the frame", "zV5 kg", "5", true, false},
      {"not zero told by the frame", "ZV0 kg", "0", false, false},
      {"no unit", "V-3", "", false, true},
  };
  const auto pipeline = with_units("{}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reading = pipeline->decode(bytes_of(c.frame), "d", {});
    ASSERT_TRUE(reading.has_value()) << reading.error().text();
    if (c.kg.empty()) {
      EXPECT_FALSE(reading->normalized_kg.has_value());
    } else {
      ASSERT_TRUE(reading->normalized_kg.has_value());
      EXPECT_EQ(reading->normalized_kg->to_string(), c.kg);
    }
    EXPECT_EQ(reading->flags.zero, c.zero);
    EXPECT_EQ(reading->flags.negative, c.negative);
  }
  // The largest mantissa times 1000 no longer fits a decimal. The whole decode then fails, instead
  // of returning a reading that merely lacks its kilograms.
  auto overflow = pipeline->decode(bytes_of("V79228162514264337593543950335 t"), "d", {});
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error(), error::Error(error::DecodeError::Overflow{"value"}));
}

// When a token sets several conditions, a device error comes before overload, and overload before
// underload. The error text is trimmed, and if nothing is left, as with the em space, the status
// has no text.
TEST(PipelineDecode, StatusFromIndications) {
  const auto pipeline = pipeline_with(R"({"format": "ascii", "layout": {"kind": "tokens", "separator": "whitespace"},
      "status_tokens": [{"match": "E1", "error": " E1 "}, {"match": "EX", "error": ""}, {"match": "ES", "error": "\u2003"},
                        {"match": "OU", "overload": true, "underload": true}, {"match": "U", "underload": true},
                        {"match": "EO", "error": "7", "overload": true}, {"match": "OK"}],
      "fields": [{"role": "status", "at": {"token": 0}}, {"role": "value", "at": {"token": 1}, "optional": true}]})");
  const struct {
    std::string frame;
    ReadingStatus status;
    // With an error, overload or underload the weight may be missing. With a normal status it may
    // not, which the lone "OK" after the loop shows.
    bool has_value;
  } cases[] = {
      {"E1", ReadingStatus::device_error("E1"), false},
      {"EX 5", ReadingStatus::device_error(std::nullopt), true},
      {"ES", ReadingStatus::device_error(std::nullopt), false},
      {"EO 5", ReadingStatus::device_error("7"), true},
      {"OU", ReadingStatus::overload(), false},
      {"U -3", ReadingStatus::underload(), true},
      {"OK 3", ReadingStatus::normal(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    auto reading = pipeline->decode(bytes_of(c.frame), "d", {});
    ASSERT_TRUE(reading.has_value()) << reading.error().text();
    EXPECT_EQ(reading->status, c.status);
    EXPECT_EQ(reading->value.has_value(), c.has_value);
  }
  auto no_weight = pipeline->decode(bytes_of("OK"), "d", {});
  ASSERT_FALSE(no_weight.has_value());
  EXPECT_EQ(no_weight.error(), error::Error(error::DecodeError::Layout{"frame has no weight"}));
}

// The checksum covers all but the last two characters. For "123" it is 0x31 ^ 0x32 ^ 0x33 = 0x30,
// written as the digits "30".
TEST(PipelineDecode, ChecksumComesFirst) {
  // XOR over the text before the two hex digits at the end.
  const auto pipeline = pipeline_with(
      R"({"format": "ascii", "layout": {"kind": "fixed"}, "fields": [{"role": "value", "at": {"bytes": {"start": 0, "len": 3}}}],
          "error_pattern": "E"})",
      {{"checksum", R"({"algorithm": {"type": "xor"}, "range_end_from_end": 2,
                        "field": {"offset_from_end": 2, "encoding": {"type": "ascii_hex", "digits": 2}}})"}});
  auto reading = pipeline->decode(bytes_of("123" "30"), "d", {});
  ASSERT_TRUE(reading.has_value()) << reading.error().text();
  EXPECT_EQ(reading->value->to_string(), "123");
  // The raw bytes keep the checksum digits, although they are not part of the value.
  EXPECT_EQ(reading->raw, bytes_of("12330"));
  // A frame that fails its checksum is not decoded, not even for its error pattern.
  reading = pipeline->decode(bytes_of("E2331"), "d", {});
  ASSERT_FALSE(reading.has_value());
  EXPECT_EQ(reading.error().kind(), error::Error::Kind::Checksum);
  // For "E23" the XOR is 0x45 ^ 0x32 ^ 0x33 = 0x44, but the frame says 31. The frame also matches
  // the error pattern "E", so a checksum error here proves which step runs first.
  EXPECT_EQ(reading.error().text(), "checksum mismatch: computed 0x44, received 0x31");
}

}  // namespace
}  // namespace brv_weigh::protocol
