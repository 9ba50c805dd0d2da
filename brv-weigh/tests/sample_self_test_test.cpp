// The samples' self-test: how a profile's sample frames are cut, decoded and compared with their
// expectations before the profile registers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "brv_weigh/protocol/registry.h"
#include "pipeline_test_support.h"

namespace brv_weigh::protocol {
namespace {

using testing::profile_with;

// A decoder reading a status token (S stable, M moving, O overload, E error, N net, Z zero), a
// weight and a unit, separated by spaces.
const std::string kDecoder = R"({"format": "ascii", "layout": {"kind": "tokens", "separator": "whitespace"},
    "status_tokens": [{"match": "S", "stable": true}, {"match": "M", "stable": false}, {"match": "O", "overload": true},
                      {"match": "E", "error": "E7"}, {"match": "N", "mode": "net"}, {"match": "Z", "zero": true},
                      {"match": "-"}],
    "fields": [{"role": "status", "at": {"token": 0}}, {"role": "value", "at": {"token": 1}, "optional": true},
               {"role": "unit", "at": {"token": 2}, "optional": true}]})";

// The outcome of registering a profile whose samples are `samples`: "" or the failure's text.
std::string outcome(const std::string& samples, std::map<std::string, std::string> keys = {}) {
  keys.emplace("decoder", kDecoder);
  keys["samples"] = samples;
  Registry registry;
  auto added = registry.add_profile(profile_with(keys));
  if (added) {
    EXPECT_EQ(registry.len(), 1u);
    return "";
  }
  EXPECT_EQ(registry.len(), 0u);
  return added.error().text();
}

std::string sample(const std::string& frame, const std::string& expect) {
  return R"({"frame": ")" + frame + R"(\r\n", "description": "ignored", "expect": )" + expect + "}";
}

std::string failed(std::size_t index, const std::string& message) {
  return "profile `test-profile` sample " + std::to_string(index) + " failed: " + message;
}

TEST(SampleSelfTest, ComparesTheReadingWithTheExpectation) {
  const struct {
    std::string name;
    std::string frame;
    std::string expect;
    std::string failure;  // "" when the sample passes
  } cases[] = {
      {"everything as expected", "S 12.50 lb",
       R"({"value": "12.50", "unit": "lb", "mode": "unknown", "stable": true, "status": "normal", "zero": false, "negative": false})", ""},
      {"value of another scale", "S 12.50", R"({"value": "12.5"})", "value: expected 12.5, got 12.50"},
      {"value and stability", "M 58880", R"({"value": "58870", "stable": true})",
       "value: expected 58870, got 58880; stable: expected true, got Some(false)"},
      {"value missing", "O", R"({"value": "1"})", "value: expected 1, got nothing"},
      {"no value expected", "O 12.5", R"({"no_value": true})", "value: expected nothing, got 12.5"},
      {"no value false is not compared", "S 12.5", R"({"no_value": false})", ""},
      {"minus zero and zero agree", "S -0.0", R"({"value": "0.0", "negative": false, "zero": true})", ""},
      {"gross missing", "S 1", R"({"gross": "1", "net": "2", "tare": "3"})",
       "gross: expected 1, got nothing; net: expected 2, got nothing; tare: expected 3, got nothing"},
      {"unit", "S 1 lb", R"({"unit": "t"})", "unit: expected t, got Some(Lb)"},
      {"unit of a tonne", "S 1 t", R"({"unit": "kg"})", "unit: expected kg, got Some(Tonne)"},
      {"no unit", "S 1", R"({"unit": "mg"})", "unit: expected mg, got None"},
      {"mode", "N 1", R"({"mode": "gross"})", "mode: expected Gross, got Net"},
      {"stability not told", "- 1", R"({"stable": false})", "stable: expected false, got None"},
      {"status", "O 1", R"({"status": "normal"})", "status: expected Normal, got Overload"},
      {"device error status", "E", R"({"status": "device_error", "no_value": true})", ""},
      {"status kind only", "E", R"({"status": "overload"})", "status: expected Overload, got DeviceError"},
      {"zero", "Z 5", R"({"zero": false})", "zero: expected false, got true"},
      {"negative", "S -5", R"({"negative": false, "zero": true})",
       "zero: expected true, got false; negative: expected false, got true"},
      {"nothing expected", "S 5", "{}", ""},
      {"decode failure", "S abc", "{}", "field `value` is not a valid number: unexpected character `a`"},
      {"decode failure expected", "S abc", R"({"rejected": true})", ""},
      {"reading where a rejection is expected", "S 12.50", R"({"rejected": true})", "expected rejection, got a reading Some(12.50)"},
      {"reading without value where a rejection is expected", "O", R"({"rejected": true})",
       "expected rejection, got a reading None"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome("[" + sample(c.frame, c.expect) + "]"), c.failure.empty() ? "" : failed(0, c.failure));
  }
}

TEST(SampleSelfTest, CutsEachSampleIntoOneFrame) {
  EXPECT_EQ(outcome("[]"), failed(0, "the profile has no samples to test"));
  EXPECT_EQ(outcome(R"([{"frame": "S 1\r\nS 2\r\n", "expect": {}}])"), failed(0, "the sample cut into 2 frames, expected exactly one"));
  EXPECT_EQ(outcome(R"([{"frame": "S 1\r\nS 2\r\n", "expect": {"rejected": true}}])"),
            failed(0, "the sample cut into 2 frames, expected exactly one"));
  // Bytes the framer only throws away give no frame: that passes only as an expected rejection.
  const std::string oversized = R"([{"frame": ")" + std::string(40, 'x') + R"(\r\n", "expect": {"rejected": true}}])";
  EXPECT_EQ(outcome(oversized, {{"framing", R"({"method": "delimiter", "delimiter": "\\r\\n", "max_frame_len": 32})"}}), "");
  EXPECT_EQ(outcome(R"([{"frame": "S 1", "expect": {}}])"), failed(0, "the sample cut into 0 frames, expected exactly one"));
  // Each sample has a framer of its own: bytes left by one sample do not reach the next.
  EXPECT_EQ(outcome(R"([{"frame": "M 9", "expect": {"rejected": true}}, {"frame": "S 1\r\n", "expect": {"value": "1", "stable": true}}])"), "");
  // A silence gap frame is handed out by the flush after the gap.
  EXPECT_EQ(outcome(R"([{"frame": "S 1", "expect": {"value": "1"}}])", {{"framing", R"({"method": "silence_gap", "gap_ms": 50})"}}), "");
}

TEST(SampleSelfTest, ReportsTheFirstFailingSample) {
  const std::string samples = "[" + sample("S 1", R"({"value": "2"})") + ", " + sample("S 1", "{}") + ", " +
                              sample("S 3", R"({"value": "4"})") + "]";
  EXPECT_EQ(outcome(samples), failed(0, "value: expected 2, got 1"));
  const std::string later = "[" + sample("S 1", "{}") + ", " + sample("S 1", "{}") + ", " + sample("S 3", R"({"value": "4"})") + "]";
  EXPECT_EQ(outcome(later), failed(2, "value: expected 4, got 3"));
  // A profile that fails validation is never self-tested.
  EXPECT_EQ(outcome("[]", {{"version", "0"}}), "invalid profile `test-profile`: version starts at 1");
}

// A binary indicator whose frames end in a CRC-16 (little-endian) over the bytes before it.
std::map<std::string, std::string> crc_profile(const std::string& preset) {
  return {
      {"framing", R"({"method": "fixed_length", "length": 6})"},
      {"checksum", R"({"algorithm": {"type": "crc16", "preset": ")" + preset + R"("}, "range_end_from_end": 2,
                      "field": {"offset_from_end": 2, "encoding": {"type": "binary", "size": 2, "big_endian": false}}})"},
      {"decoder", R"({"format": "binary", "big_endian": true, "fields": [{"role": "value", "offset": 2, "kind": "u16"}]})"},
      {"samples", R"([{"frame": {"hex": "01 03 00 64 F0 33"}, "expect": {"value": "100"}}])"},
  };
}

TEST(SampleSelfTest, ChecksumPresets) {
  Registry registry;
  auto modbus = registry.add_profile(profile_with(crc_profile("modbus")));
  EXPECT_TRUE(modbus.has_value()) << modbus.error().text();
  auto xmodem = registry.add_profile(profile_with(crc_profile("xmodem")));
  ASSERT_FALSE(xmodem.has_value());
  EXPECT_EQ(xmodem.error(), error::ProfileError(error::ProfileError::Duplicate{"test-profile", 1}));
  auto other = Registry().add_profile(profile_with(crc_profile("xmodem")));
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().text(), failed(0, "checksum mismatch: computed 0x3c6, received 0x33f0"));
}

TEST(SampleSelfTest, BinaryFloatRoundedFromItsShortestText) {
  // The single-precision value nearest 2.345 lies below it; its shortest text is 2.345, which
  // rounds half up to 2.35.
  std::map<std::string, std::string> keys = {
      {"framing", R"({"method": "fixed_length", "length": 4})"},
      {"decoder", R"({"format": "binary", "big_endian": true, "fields": [{"role": "value", "offset": 0, "kind": "f32", "float_decimals": 2}]})"},
      {"samples", R"([{"frame": {"hex": "4016147B"}, "expect": {"value": "2.35"}}, {"frame": {"hex": "40160419"}, "expect": {"value": "2.34"}}])"},
  };
  Registry registry;
  auto added = registry.add_profile(profile_with(keys));
  EXPECT_TRUE(added.has_value()) << added.error().text();
}

TEST(SampleSelfTest, FuzzSeedProfilesRegister) {
  // The seed documents of the fuzz targets are real profiles: each registers with its samples.
  for (const auto& entry : std::filesystem::directory_iterator(BRV_WEIGH_FUZZ_SEEDS_DIR)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream file(entry.path());
    std::stringstream text;
    text << file.rdbuf();
    Registry registry;
    auto added = registry.import_json(text.str());
    EXPECT_TRUE(added.has_value()) << added.error().text();
  }
}

}  // namespace
}  // namespace brv_weigh::protocol
