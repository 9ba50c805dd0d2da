// The `checksum` section: the record, the algorithm tagged by `type` (a CRC-16 by preset name,
// number or its five parameters), the field and its encoding, and their array forms. A fault in a
// tagged record is found after the record was read, so it stands just after it.
#include <gtest/gtest.h>

#include "brv_weigh/protocol/profile.h"
#include "profile_test_support.h"

namespace brv_weigh::protocol {
namespace {

using checksum::Algorithm;
using checksum::ChecksumConfig;
using checksum::Crc16Params;
using checksum::FieldEncoding;
using testing::check_cases;
using testing::read_with;

// The values stand in the order poly, init, refin, refout, xorout, which the array form of `crc16`
// uses too. The explicit cases below give the same numbers in decimal, as JSON has no hexadecimal:
// 32773 is 0x8005 and 65535 is 0xFFFF.
const Crc16Params kModbus{0x8005, 0xFFFF, true, true, 0x0000};
// Expected for both `ibm_3740` and `ccitt_false`, two names of one parameter set. Polynomial and
// start value equal those of kX25, so only the reflection flags and the final XOR show whether the
// reader mixed the two up.
const Crc16Params kIbm3740{0x1021, 0xFFFF, false, false, 0x0000};
// Also what preset number 5 must give. The seven names share six numbers, 0 to 5, because
// `ccitt_false` and `ibm_3740` read as the same preset; that leaves 5 for `x25`, the last in the
// list.
const Crc16Params kX25{0x1021, 0xFFFF, true, true, 0xFFFF};
// A single member without braces, so that it can be joined before or after others in an object.
// Its offset 2 and size 2 must agree with `crc_field` in the first test, which holds the values
// expected from it.
const std::string kField = R"("field": {"offset_from_end": 2, "encoding": {"type": "binary", "size": 2}})";

// Leaves out both range keys, so a case built here also relies on their default of 0. The argument
// is inserted as it stands and must be a complete JSON value.
std::string with_algorithm(std::string_view algorithm) {
  return R"({"algorithm": )" + std::string(algorithm) + ", " + kField + "}";
}

// Each section is read as part of a profile and the result compared as a whole optional record, so
// a wrong range, field or encoding fails a case just as a wrong CRC parameter does.
TEST(ProfileChecksum, Reads) {
  const ChecksumConfig crc_field{.range_end_from_end = 0, .field = {2, FieldEncoding::Binary{2, false}}};
  // Works on a copy of `crc_field`, so no case alters what the next one expects; only the
  // algorithm differs between them.
  const auto crc = [&](Crc16Params params) {
    ChecksumConfig config = crc_field;
    config.algorithm = Algorithm::Crc16{params};
    return config;
  };
  // The cases write the same meaning in several ways: key order is free, a null CRC parameter
  // beside a preset counts as not given, and a preset may be a name, a number or a one-key object.
  // In an array the tag comes first and the values follow without keys, the preset ahead of the
  // five parameters, so `["crc16", null, 32773, ...]` needs its null to hold the preset's place.
  const struct {
    const char* name;
    std::string section;
    std::optional<ChecksumConfig> expected;
  } cases[] = {
      {"null", "null", std::nullopt},
      {"the worked XOR layout",
       R"({"algorithm": {"type": "xor"}, "range_start": 1, "range_end_from_end": 3,)"
       R"( "field": {"offset_from_end": 2, "encoding": {"type": "ascii_hex", "digits": 2}}})",
       ChecksumConfig{Algorithm::Xor{}, 1, 3, {2, FieldEncoding::AsciiHex{2}}}},
      {"none with a field", R"({"algorithm": {"type": "none"}, "field": {"offset_from_end": 0, "encoding": {"type": "ascii_hex", "digits": 0}}})",
       ChecksumConfig{Algorithm::None{}, 0, 0, {0, FieldEncoding::AsciiHex{0}}}},
      {"modbus preset", with_algorithm(R"({"type": "crc16", "preset": "modbus"})"), crc(kModbus)},
      {"preset with null parameters", with_algorithm(R"({"preset": "modbus", "poly": null, "type": "crc16"})"),
       crc(kModbus)},
      {"ibm_3740 is ccitt_false", with_algorithm(R"({"type": "crc16", "preset": "ibm_3740"})"), crc(kIbm3740)},
      {"ccitt_false", with_algorithm(R"({"type": "crc16", "preset": "ccitt_false"})"), crc(kIbm3740)},
      {"preset by number", with_algorithm(R"({"type": "crc16", "preset": 5})"), crc(kX25)},
      {"preset as a one-key object", with_algorithm(R"({"type": "crc16", "preset": {"modbus": null}})"), crc(kModbus)},
      {"preset as a one-key object with an empty object",
       with_algorithm(R"({"type": "crc16", "preset": {"x25": {}}})"), crc(kX25)},
      {"explicit parameters",
       with_algorithm(R"({"type": "crc16", "poly": 32773, "init": 65535, "refin": true, "refout": true, "xorout": 0})"),
       crc(kModbus)},
      {"a zero polynomial reads",
       with_algorithm(R"({"type": "crc16", "poly": 0, "init": 0, "refin": false, "refout": false, "xorout": 0})"),
       crc({0, 0, false, false, 0})},
      {"binary without big_endian is little-endian",
       R"({"algorithm": {"type": "sum16"}, "field": {"offset_from_end": 2, "encoding": {"type": "binary", "size": 3}}})",
       ChecksumConfig{Algorithm::Sum16{}, 0, 0, {2, FieldEncoding::Binary{3, false}}}},
      {"arrays in declared order, the tag first", R"([["lrc"], 1, 3, [2, ["binary", 1, true]]])",
       ChecksumConfig{Algorithm::Lrc{}, 1, 3, {2, FieldEncoding::Binary{1, true}}}},
      {"crc16 array with the preset", R"({"algorithm": ["crc16", "modbus"], "field": [2, ["binary", 2]]})",
       crc(kModbus)},
      {"crc16 array with the parameters", R"({"algorithm": ["crc16", null, 32773, 65535, true, true, 0], "field": [2, ["binary", 2]]})",
       crc(kModbus)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_with("checksum", c.section);
    // Has to end the test before the dereference below. The streamed text is evaluated only when
    // the check fails, so `error()` is not asked of a successful result.
    ASSERT_TRUE(read.has_value()) << read.error();
    // Both sides are optionals: the `null` case passes only if `checksum` is empty, not if it
    // holds a record full of defaults.
    EXPECT_EQ(read->checksum, c.expected);
  }
}

// The `|` in a section marks the position the error must report and is not part of the JSON. A
// wrong tag is reported at the tag, as in `"crc32"|`, while a fault in the other members comes
// after the record, as in `{"type": "xor", "preset": "arc"}|`. Where the tagged record is the last
// member, the position lies past the enclosing object's brace as well, as in the case with the
// algorithm last.
TEST(ProfileChecksum, Refusals) {
  const std::string presets = "one of `arc`, `modbus`, `xmodem`, `kermit`, `ccitt_false`, `ibm_3740`, `x25`";
  // One parameter beside a preset is enough for this text, provided it is not null; `"poly": null`
  // beside a preset reads, as the test above shows.
  const std::string either = "give either `preset` or the explicit CRC parameters, not both";
  // A null parameter counts as missing here too: five keys with `xorout` null get the same text as
  // four keys, or as the type alone.
  const std::string all = "give `preset`, or all of `poly`, `init`, `refin`, `refout` and `xorout`";
  // For a tagged array the reported length leaves out the tag: `["xor", 1]` has length 1 where 0
  // is allowed. An empty array lacks the tag itself, hence the missing `type`. The field array has
  // no tag, so `[2]` is plainly 1 value out of 2.
  check_cases(
      "checksum",
      {
          {"without field", R"({"algorithm": {"type": "xor"}}|)", "missing field `field`"},
          {"without field, algorithm none", R"({"algorithm": {"type": "none"}}|)", "missing field `field`"},
          {"without algorithm", "{" + kField + "}|", "missing field `algorithm`"},
          {"unknown key", R"({"algorithm": {"type": "xor"}, "range"|: 1})",
           "unknown field `range`, expected one of `algorithm`, `range_start`, `range_end_from_end`, `field`"},
          {"repeated key", R"({"range_start": 1, "range_start"|: 2})", "duplicate field `range_start`"},
          {"range_start null", R"({"range_start": null|})", "invalid type: null, expected u64"},
          {"xor with a preset", R"({"algorithm": {"type": "xor", "preset": "arc"}|, )" + kField + "}",
           "unknown field `preset`, there are no fields"},
          {"xor with poly, the algorithm last", "{" + kField + R"(, "algorithm": {"poly": 1, "type": "xor"}}|)",
           "unknown field `poly`, there are no fields"},
          {"preset and a parameter", R"({"algorithm": {"type": "crc16", "preset": "modbus", "poly": 1}|, )" + kField + "}",
           either},
          {"only the type", R"({"algorithm": {"type": "crc16"}|, )" + kField + "}", all},
          {"four of five", R"({"algorithm": {"type": "crc16", "poly": 1, "init": 0, "refin": true, "refout": true}|, )" + kField + "}",
           all},
          {"a parameter null", R"({"algorithm": {"type": "crc16", "poly": 1, "init": 0, "refin": true, "refout": true, "xorout": null}|, )" +
                                   kField + "}",
           all},
          {"preset name in capitals", R"({"algorithm": {"type": "crc16", "preset": "MODBUS"}|, )" + kField + "}",
           "unknown variant `MODBUS`, expected " + presets},
          {"preset number beyond the table", R"({"algorithm": {"type": "crc16", "preset": 6}|, )" + kField + "}",
           "invalid value: integer `6`, expected variant index 0 <= i < 6"},
          {"preset as a two-key object", R"({"algorithm": {"type": "crc16", "preset": {"arc": null, "x25": null}}|, )" + kField + "}",
           "invalid value: map, expected map with a single key"},
          {"preset as an empty object", R"({"algorithm": {"type": "crc16", "preset": {}}|, )" + kField + "}",
           "invalid value: map, expected map with a single key"},
          {"preset as a boolean", R"({"algorithm": {"type": "crc16", "preset": true}|, )" + kField + "}",
           "invalid type: boolean `true`, expected string or map"},
          {"poly beyond 16 bits", R"({"algorithm": {"type": "crc16", "poly": 65536}|, )" + kField + "}",
           "invalid value: integer `65536`, expected u16"},
          {"poly negative", R"({"algorithm": {"type": "crc16", "poly": -1}|, )" + kField + "}",
           "invalid value: integer `-1`, expected u16"},
          {"no type", R"({"algorithm": {"preset": "arc"}|, )" + kField + "}", "missing field `type`"},
          {"unknown type", R"({"algorithm": {"type": "crc32"|}, )" + kField + "}",
           "unknown variant `crc32`, expected one of `none`, `xor`, `lrc`, `sum8`, `sum16`, `crc16`"},
          {"repeated type", R"({"algorithm": {"type": "xor", "type"|: "xor"}, )" + kField + "}",
           "duplicate field `type`"},
          {"algorithm as a bare name", R"({"algorithm": "xor"|, )" + kField + "}",
           "invalid type: string \"xor\", expected internally tagged enum AlgorithmRepr"},
          {"empty algorithm array", R"({"algorithm": []|, )" + kField + "}", "missing field `type`"},
          {"algorithm array too long", R"({"algorithm": ["xor", 1]|, )" + kField + "}",
           "invalid length 1, expected unit variant AlgorithmRepr with 0 elements"},
          {"encoding without size", R"({"algorithm": {"type": "xor"}, "field": {"offset_from_end": 2, "encoding": {"type": "binary"}}|})",
           "missing field `size`"},
          {"encoding big_endian null",
           R"({"algorithm": {"type": "xor"}, "field": {"offset_from_end": 2, "encoding": {"type": "binary", "size": 1, "big_endian": null}}|})",
           "invalid type: null, expected a boolean"},
          {"unknown encoding", R"({"algorithm": {"type": "xor"}, "field": {"offset_from_end": 2, "encoding": {"type": "hex"|}}})",
           "unknown variant `hex`, expected `binary` or `ascii_hex`"},
          {"field without offset", R"({"algorithm": {"type": "xor"}, "field": {"encoding": {"type": "ascii_hex", "digits": 2}}|})",
           "missing field `offset_from_end`"},
          {"digits beyond a byte", R"({"algorithm": {"type": "xor"}, "field": {"offset_from_end": 2, "encoding": {"type": "ascii_hex", "digits": 256}}|})",
           "invalid value: integer `256`, expected u8"},
          {"field array too short", R"({"algorithm": {"type": "xor"}, "field": [2]|})",
           "invalid length 1, expected struct ChecksumField with 2 elements"},
      });
}

}  // namespace
}  // namespace brv_weigh::protocol
