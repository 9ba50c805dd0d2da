// The built-in simulator profile: it registers with its samples passing, and its frames decode
// to the readings the indicator means.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "brv_weigh/protocol/builtin.h"
#include "brv_weigh/protocol/registry.h"

namespace brv_weigh::protocol {
namespace {

using reading::ReadingStatus;
using reading::Stability;
using reading::StabilitySource;
using reading::Unit;
using reading::WeightMode;

// Copies the characters one for one with no terminating zero, so "" becomes a frame of no bytes
// and "P+0588" one of six. The expected error texts quote these lengths.
bytes::Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::shared_ptr<const Pipeline> simulator() {
  // Built on the first call and shared by both decoding tests. The registry is destroyed when the
  // lambda returns; the shared pointer keeps the pipeline alive after that.
  static const std::shared_ptr<const Pipeline> pipeline = [] {
    Registry registry;
    auto added = registry.import_json(builtin_simulator_profile_json());
    // EXPECT rather than ASSERT, because ASSERT leaves with a plain `return`, which cannot stand
    // in a lambda that returns a pointer.
    EXPECT_TRUE(added.has_value()) << added.error().text();
    return registry.get(kSimulatorProfileId);
  }();
  return pipeline;
}

TEST(SimulatorProfile, RegistersWithItsSamplesPassing) {
  Registry registry;
  auto added = registry.import_json(builtin_simulator_profile_json());
  ASSERT_TRUE(added.has_value()) << added.error().text();
  EXPECT_EQ(registry.len(), 1u);
  const auto pipeline = registry.get("dravenley-simulator");
  ASSERT_NE(pipeline, nullptr);
  EXPECT_EQ(pipeline->profile().version, 1u);
  EXPECT_EQ(pipeline->profile().samples.size(), 7u);
  // Shared pointers compare by address, so both lookups must hand out the same pipeline object. A
  // version that was not registered, or an id that differs in case, gives null.
  EXPECT_EQ(registry.get_version("dravenley-simulator", 1), pipeline);
  EXPECT_EQ(registry.get_version("dravenley-simulator", 2), nullptr);
  EXPECT_EQ(registry.get("Dravenley-simulator"), nullptr);
  EXPECT_NE(pipeline->decoder().error_pattern(), nullptr);
  EXPECT_EQ(pipeline->decoder().layout_pattern(), nullptr);
}

// The rows fill these members by position, so their order matters. The device error row stops
// after `value` and takes the defaults: not zero, stability and mode unknown.
struct Expected {
  std::string name;
  std::string frame;  // without its line end, as the framer delivers it
  ReadingStatus status;
  std::optional<std::string> value;
  bool zero = false;
  Stability stability = Stability::Unknown;
  WeightMode mode = WeightMode::Unknown;
};

TEST(SimulatorProfile, FramesDecodeToTheIndicatorsReadings) {
  // Byte 0 is the status character and bytes 1 to 7 are the sign and six digits: in "P+058870" the
  // `P` means stable and "+058870" reads as 58870.
  const std::vector<Expected> cases = {
      {"stable weight", "P+058870", ReadingStatus::normal(), "58870", false, Stability::Stable},
      {"moving weight", "@+049450", ReadingStatus::normal(), "49450", false, Stability::Unstable},
      {"stable zero", "T+000000", ReadingStatus::normal(), "0", true, Stability::Stable},
      {"net weight", "p+036000", ReadingStatus::normal(), "36000", false, Stability::Stable, WeightMode::Net},
      {"tare weight", "R+001200", ReadingStatus::normal(), "1200", false, Stability::Stable, WeightMode::Tare},
      {"negative weight", "P-000450", ReadingStatus::normal(), "-450", false, Stability::Stable},
      {"overload", "H+^^^^^^", ReadingStatus::overload(), std::nullopt, false, Stability::Unstable},
      {"underload", "H-UUUUUU", ReadingStatus::underload(), std::nullopt, false, Stability::Unstable},
      {"device error", "A error 05", ReadingStatus::device_error("05"), std::nullopt},
  };
  const WallTime at = std::chrono::system_clock::now();
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.name);
    auto reading = simulator()->decode(bytes_of(c.frame), "scale-1", at);
    // A failure here ends the whole test, not just this row, because the lines below dereference
    // the reading.
    ASSERT_TRUE(reading.has_value()) << reading.error().text();
    EXPECT_EQ(reading->device, "scale-1");
    EXPECT_EQ(reading->timestamp, at);
    EXPECT_EQ(reading->profile_id, "dravenley-simulator");
    EXPECT_EQ(reading->profile_version, 1u);
    EXPECT_EQ(reading->raw, bytes_of(c.frame));
    EXPECT_EQ(reading->status, c.status);
    EXPECT_EQ(reading->mode, c.mode);
    EXPECT_EQ(reading->stability, c.stability);
    EXPECT_EQ(reading->stability_source,
              c.stability == Stability::Unknown ? StabilitySource::Unknown : StabilitySource::Device);
    EXPECT_EQ(reading->flags.zero, c.zero);
    EXPECT_FALSE(reading->unit_text.has_value());
    // Net and tare frames leave these empty too: "p+036000" puts 36000 in `value`, and `mode`
    // tells that it is a net weight.
    EXPECT_FALSE(reading->gross.has_value());
    EXPECT_FALSE(reading->net.has_value());
    EXPECT_FALSE(reading->tare.has_value());
    EXPECT_EQ(reading->unit, Unit::Kg);  // the default unit, with or without a weight
    if (c.value) {
      ASSERT_TRUE(reading->value.has_value());
      EXPECT_TRUE(reading->value->identical(*Decimal::parse(*c.value))) << reading->value->to_string();
      ASSERT_TRUE(reading->normalized_kg.has_value());
      // The unit is already kilograms, so normalising must leave the number as it was.
      EXPECT_TRUE(reading->normalized_kg->identical(*Decimal::parse(*c.value)));
      EXPECT_EQ(reading->flags.negative, c.value->starts_with('-'));
    } else {
      EXPECT_FALSE(reading->value.has_value());
      EXPECT_FALSE(reading->normalized_kg.has_value());
      // The underload frame "H-UUUUUU" has a minus sign, yet without a value the reading is not
      // flagged negative.
      EXPECT_FALSE(reading->flags.negative);
    }
  }
}

TEST(SimulatorProfile, FramesThatDoNotDecode) {
  // `status` is read before `value`, so the empty frame is refused for its status byte. "A error "
  // has no digits to make it a device error, so its bytes 1 to 7 are read as a number, and the
  // first character refused is `e`, not the space before it.
  const struct {
    std::string name;
    std::string frame;
    std::string text;
  } cases[] = {
      {"short frame", "P+0588", "field `value` needs bytes 1..8 but the frame has 6"},
      {"letters for digits", "P+05X870", "field `value` is not a valid number: unexpected character `X`"},
      {"error report without digits", "A error ", "field `value` is not a valid number: unexpected character `e`"},
      {"empty frame", "", "field `status` needs bytes 0..1 but the frame has 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reading = simulator()->decode(bytes_of(c.frame), "scale-1", {});
    ASSERT_FALSE(reading.has_value());
    EXPECT_EQ(reading.error().kind(), error::Error::Kind::Decode);
    EXPECT_EQ(reading.error().text(), c.text);
  }
}

}  // namespace
}  // namespace brv_weigh::protocol
