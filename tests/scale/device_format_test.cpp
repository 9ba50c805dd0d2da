/*
 * Checks how a device's own decimal places and unit are applied to a weight that a protocol
 * profile has already decoded. From the profile, implied_places tells how many places its value
 * field assumes, or nothing when that cannot be known. With that number, apply can tell digits the
 * profile scaled from a value whose frame carried its own point, and it keeps value, unit and
 * kilogram weight in step. Tables cover the two functions separately. The last test then runs a
 * raw frame through both, which needs the order decode, implied_places on the same pipeline's
 * profile, apply.
 */
#include "scale/device_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brv_weigh/protocol/builtin.h"
#include "brv_weigh/protocol/registry.h"

namespace scale::driver {
namespace {

namespace protocol = brv_weigh::protocol;
using brv_weigh::Decimal;
using brv_weigh::reading::Reading;
using brv_weigh::reading::Unit;

// The parse result is dereferenced unchecked, so pass only text that is a valid decimal.
Decimal dec(const char* text) { return *Decimal::parse(text); }

// The section's number format is always set, while the field gets its own only when field_places
// is given. That lets the cases show both the fallback to the section and the field taking
// precedence.
protocol::Profile ascii_profile(std::uint8_t section_places, std::optional<std::uint8_t> field_places = std::nullopt,
                                protocol::AsciiFieldRole role = protocol::AsciiFieldRole::Value) {
  protocol::AsciiConfig ascii;
  ascii.number.implied_decimals = section_places;
  protocol::AsciiField field;
  field.role = role;
  if (field_places) field.number = protocol::NumberFormat{.implied_decimals = *field_places};
  ascii.fields.push_back(field);
  protocol::Profile profile;
  profile.decoder = ascii;
  return profile;
}

// Builds a profile with a single value field. The scale factor stays empty unless a case asks for
// one, because its mere presence changes the expected answer.
protocol::Profile binary_profile(protocol::BinaryFieldKind kind, std::uint8_t decimals,
                                 std::optional<Decimal> scale_factor = std::nullopt) {
  protocol::BinaryConfig binary;
  binary.fields.push_back(protocol::BinaryField{.role = protocol::BinaryFieldRole::Value,
                                                .kind = kind,
                                                .decimals = decimals,
                                                .scale_factor = scale_factor});
  protocol::Profile profile;
  profile.decoder = binary;
  return profile;
}

// Zero and empty mean different things here: 0 says that the digits are read as whole units, while
// empty says that the profile does not settle the number of places. Floats, a scale factor and a
// missing value field all give empty. Where section and field both have a format, the field wins,
// so 2 and 3 give 3.
TEST(ImpliedPlaces, ComeFromTheProfilesValueField) {
  struct Case {
    const char* name;
    protocol::Profile profile;
    std::optional<std::uint32_t> places;
  };
  const std::vector<Case> cases = {
      {"ascii, the section's format", ascii_profile(0), 0},
      {"ascii, the section's places", ascii_profile(2), 2},
      {"ascii, the field's own format", ascii_profile(2, 3), 3},
      {"ascii without a value field", ascii_profile(2, std::nullopt, protocol::AsciiFieldRole::Net), std::nullopt},
      {"binary integer", binary_profile(protocol::BinaryFieldKind::U32, 2), 2},
      {"binary decimal text", binary_profile(protocol::BinaryFieldKind::AsciiDecimal, 1), 1},
      {"binary float", binary_profile(protocol::BinaryFieldKind::F32, 0), std::nullopt},
      {"binary with a scale factor", binary_profile(protocol::BinaryFieldKind::U16, 0, dec("0.5")), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(implied_places(c.profile), c.places);
  }
}

// A unit text stands for a unit that the frame itself named. Left empty, the unit is only the
// profile's assumption, and the device's unit may replace it.
Reading reading_of(std::optional<Decimal> value, std::optional<Unit> unit, std::optional<std::string> unit_text = {}) {
  Reading reading;
  reading.value = value;
  reading.unit = unit;
  reading.unit_text = std::move(unit_text);
  // The kilogram weight is filled in as for a decoded reading, so a case fails if apply changes
  // value or unit and leaves the old weight behind.
  if (value && unit) reading.normalized_kg = brv_weigh::reading::to_kg(*value, *unit);
  return reading;
}

TEST(ApplyDeviceFormat, GivesFramesWithoutPointOrUnitTheDevicesOwn) {
  struct Case {
    const char* name;
    DeviceFormat format;
    Reading reading;
    std::optional<Decimal> value;
    std::optional<Unit> unit;
    std::optional<Decimal> kg;
  };
  // Each format lists the device's places, the device's unit and the places implied by the
  // profile. When the value has exactly the implied places, its digits are kept and the point is
  // moved: 123.45 with 2 implied and 3 wanted becomes 12.345, and with 0 wanted 12345. A value of
  // 12.50 where 0 are implied must have brought its own point and stays. Places come before the
  // unit's conversion: 2500 becomes 2.500 tonnes, which is 2500 kg.
  const std::vector<Case> cases = {
      {"a bench scale's digits read by a profile of whole kilograms", {3, std::nullopt, 0},
       reading_of(dec("12505"), Unit::Kg), dec("12.505"), Unit::Kg, dec("12.505")},
      {"a negative weight", {3, std::nullopt, 0}, reading_of(dec("-1230"), Unit::Kg), dec("-1.230"), Unit::Kg,
       dec("-1.23")},
      {"the device's places over the profile's", {3, std::nullopt, 2}, reading_of(dec("123.45"), Unit::Kg),
       dec("12.345"), Unit::Kg, dec("12.345")},
      {"fewer places than the profile's", {0, std::nullopt, 2}, reading_of(dec("123.45"), Unit::Kg), dec("12345"),
       Unit::Kg, dec("12345")},
      {"a frame with its own point", {3, std::nullopt, 0}, reading_of(dec("12.50"), Unit::Kg), dec("12.50"),
       Unit::Kg, dec("12.5")},
      {"a profile that cannot tell", {3, std::nullopt, std::nullopt}, reading_of(dec("12505"), Unit::Kg),
       dec("12505"), Unit::Kg, dec("12505")},
      {"the device's unit for a frame without one", {std::nullopt, Unit::G, 0}, reading_of(dec("12505"), Unit::Kg),
       dec("12505"), Unit::G, dec("12.505")},
      {"a unit the frame named stays", {std::nullopt, Unit::G, 0}, reading_of(dec("12505"), Unit::Lb, "lb"),
       dec("12505"), Unit::Lb, brv_weigh::reading::to_kg(dec("12505"), Unit::Lb)},
      {"a unit where the profile gave none", {std::nullopt, Unit::Kg, 0}, reading_of(dec("500"), std::nullopt),
       dec("500"), Unit::Kg, dec("500")},
      {"places and unit together", {3, Unit::Tonne, 0}, reading_of(dec("2500"), Unit::Kg), dec("2.500"), Unit::Tonne,
       dec("2500")},
      {"an overload carries no value", {3, Unit::G, 0}, reading_of(std::nullopt, Unit::Kg), std::nullopt, Unit::G,
       std::nullopt},
      {"nothing set", {std::nullopt, std::nullopt, 0}, reading_of(dec("12505"), Unit::Kg), dec("12505"), Unit::Kg,
       dec("12505")},
  };
  // Each case is copied because apply changes the reading in place and the table is const.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    apply(c.format, c.reading);
    ASSERT_EQ(c.reading.value.has_value(), c.value.has_value());
    if (c.value) {
      // Compared as text so that the number of decimal places counts too: -1.230 must keep its
      // final zero.
      EXPECT_EQ(c.reading.value->to_string(), c.value->to_string());
    }
    EXPECT_EQ(c.reading.unit, c.unit);
    ASSERT_EQ(c.reading.normalized_kg.has_value(), c.kg.has_value());
    if (c.kg) {
      EXPECT_EQ(c.reading.normalized_kg->to_string(), c.kg->to_string());
    }
  }
}

}  // namespace
}  // namespace scale::driver

namespace scale::driver {
namespace {

// The fault this mends, end to end: the built-in simulator's profile reads a bench scale's frame
// (e 0.001, no decimal point) as whole kilograms, 1000 times too heavy, until the device's own
// three places are applied.
TEST(ApplyDeviceFormat, ABenchScaleOnTheSimulatorProfileReadsInKilograms) {
  brv_weigh::protocol::Registry registry;
  ASSERT_TRUE(registry.import_json(brv_weigh::protocol::builtin_simulator_profile_json()));
  // The profile can only be fetched by its id once the import above has put it into the registry.
  const auto pipeline = registry.get(brv_weigh::protocol::kSimulatorProfileId);
  ASSERT_NE(pipeline, nullptr);
  const std::string frame = "P+012505\r\n";
  // The decoder is given the frame without its terminator: 8 of the 10 bytes, leaving out the
  // carriage return and line feed. The view points into the string, which therefore has to stay
  // alive during the call.
  auto reading = pipeline->decode(brv_weigh::bytes::ByteView(reinterpret_cast<const std::uint8_t*>(frame.data()),
                                                             frame.size() - 2),
                                  "bench-1", brv_weigh::WallTime{});
  ASSERT_TRUE(reading) << reading.error().text();
  EXPECT_EQ(reading->value->to_string(), "12505");

  // The implied places must come from the pipeline that decoded this frame. They match the 0
  // places of 12505, so the device's 3 places apply and the value becomes 12.505.
  apply(DeviceFormat{3, std::nullopt, implied_places(pipeline->profile())}, *reading);
  EXPECT_EQ(reading->value->to_string(), "12.505");
  EXPECT_EQ(reading->unit, brv_weigh::reading::Unit::Kg);
  EXPECT_EQ(reading->normalized_kg->to_string(), "12.505");
}

}  // namespace
}  // namespace scale::driver
