/*
 * Checks how a reading of the weighing library becomes the console's own reading, and when a
 * software judge of stability is made for a device. The tests start from one complete, stable
 * reading and one device marked legal for trade, then change just the parts under test. The two
 * halves meet in the last test, where the judge settles a reading's stability and the conversion
 * reports it as a software decision.
 */
#include "scale/driver_reading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scale::driver {
namespace {

namespace lib = brv_weigh::reading;
using brv_weigh::Decimal;
using parser::Flag;
using parser::ReadingState;

// The connection is left at its default, so tests that need a simulator set it themselves.
config::DeviceConfig legal_scale() {
  config::DeviceConfig device;
  device.id = "bridge-1";
  device.name = "Weighbridge";
  device.legal.legal_for_trade = true;
  return device;
}

// A baseline with each field consistent with the others. Tests that change one field rely on the
// rest staying valid, so a change here reaches nearly all of them.
lib::Reading library_reading() {
  lib::Reading reading;
  reading.device = "bridge-1";
  reading.timestamp = brv_weigh::WallTime(std::chrono::milliseconds(1'700'000'000'123));
  const std::string raw = "P+058870";
  // The library holds the raw frame as bytes, not text, so it is copied element by element.
  reading.raw.assign(raw.begin(), raw.end());
  reading.value = *Decimal::parse("58870");
  reading.unit = lib::Unit::Kg;
  reading.normalized_kg = *Decimal::parse("58870");
  reading.mode = lib::WeightMode::Gross;
  reading.stability = lib::Stability::Stable;
  reading.stability_source = lib::StabilitySource::Device;
  return reading;
}

// The value and the kilogram figure are equal here because the unit is already kg.
TEST(ConsoleReading, CarriesTheLegalValueAndTheKilogramFigure) {
  const runner::Reading reading = console_reading(library_reading(), legal_scale());
  EXPECT_EQ(reading.device_id, "bridge-1");
  EXPECT_EQ(reading.state, ReadingState::weight);
  EXPECT_EQ(reading.value->to_string(), "58870");
  EXPECT_EQ(reading.unit, normalize::Unit::kg);
  EXPECT_EQ(reading.kg->to_string(), "58870");
  EXPECT_EQ(reading.display->to_string(), "58870");
  EXPECT_TRUE(reading.stable);
  EXPECT_FALSE(reading.software_stable);
  EXPECT_EQ(reading.flags, (std::vector<Flag>{Flag::stable, Flag::gross}));
  EXPECT_EQ(reading.raw, "P+058870");
  // Two upper-case hex digits per byte with a space between: "P" is 50, "+" is 2B and "0" is 30.
  EXPECT_EQ(reading.raw_hex, "50 2B 30 35 38 38 37 30");
  EXPECT_EQ(reading.at_ms, 1'700'000'000'123u);
  EXPECT_TRUE(reading.legal_for_trade);
  EXPECT_TRUE(reading.custom.empty());
  EXPECT_FALSE(reading.status_byte);
  EXPECT_TRUE(reading.bits.empty());
}

// The flags are compared as a list, so their order counts: stable or motion first, then zero,
// negative or the status, and the weight mode last. A net, zero, stable reading thus gives stable,
// zero, net, and an unknown mode adds nothing.
TEST(ConsoleReading, StatesModesAndFlagsInOrder) {
  struct Case {
    const char* name;
    lib::ReadingStatus status;
    lib::WeightMode mode;
    lib::Stability stability;
    lib::StabilitySource source;
    // The first member is zero and the second negative, as the rows with {true, false} and {false,
    // true} show.
    lib::ReadingFlags flags;
    ReadingState state;
    std::optional<std::string> code;
    std::vector<Flag> expected;
    // True only in the row where the reading is stable and the software is the source. Stability
    // reported by the device must not be marked as a software decision.
    bool software_stable;
  };
  const auto stable = lib::Stability::Stable;
  const auto device = lib::StabilitySource::Device;
  const auto software = lib::StabilitySource::Software;
  const std::vector<Case> cases = {
      {"a net, zero, stable reading", lib::ReadingStatus::normal(), lib::WeightMode::Net, stable, device, {true, false},
       ReadingState::weight, std::nullopt, {Flag::stable, Flag::zero, Flag::net}, false},
      {"unknown stability counts as motion", lib::ReadingStatus::normal(), lib::WeightMode::Unknown,
       lib::Stability::Unknown, lib::StabilitySource::Unknown, {}, ReadingState::weight, std::nullopt, {Flag::motion},
       false},
      {"moving and negative tare", lib::ReadingStatus::normal(), lib::WeightMode::Tare, lib::Stability::Unstable,
       device, {false, true}, ReadingState::weight, std::nullopt, {Flag::motion, Flag::negative, Flag::tare}, false},
      {"overload", lib::ReadingStatus::overload(), lib::WeightMode::Unknown, lib::Stability::Unknown,
       lib::StabilitySource::Unknown, {}, ReadingState::overload, std::nullopt, {Flag::motion, Flag::overload}, false},
      {"underload", lib::ReadingStatus::underload(), lib::WeightMode::Gross, lib::Stability::Unknown,
       lib::StabilitySource::Unknown, {}, ReadingState::underload, std::nullopt,
       {Flag::motion, Flag::underload, Flag::gross}, false},
      {"a device error with its code", lib::ReadingStatus::device_error("05"), lib::WeightMode::Unknown,
       lib::Stability::Unknown, lib::StabilitySource::Unknown, {}, ReadingState::error, "05",
       {Flag::motion, Flag::error}, false},
      {"stable by software judgement", lib::ReadingStatus::normal(), lib::WeightMode::Gross, stable, software, {},
       ReadingState::weight, std::nullopt, {Flag::stable, Flag::gross}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built afresh for each row, so that no status or flag carries over from the row before.
    lib::Reading library = library_reading();
    library.status = c.status;
    library.mode = c.mode;
    library.stability = c.stability;
    library.stability_source = c.source;
    library.flags = c.flags;
    const runner::Reading reading = console_reading(library, legal_scale());
    EXPECT_EQ(reading.state, c.state);
    // Empty except in the device error row, where the library's code "05" must arrive with its
    // leading zero.
    EXPECT_EQ(reading.error_code, c.code);
    EXPECT_EQ(reading.flags, c.expected);
    EXPECT_EQ(reading.software_stable, c.software_stable);
  }
}

TEST(ConsoleReading, UnitsRawBytesAndTimes) {
  const std::vector<std::pair<lib::Unit, normalize::Unit>> units = {
      {lib::Unit::Mg, normalize::Unit::mg}, {lib::Unit::G, normalize::Unit::g},   {lib::Unit::Kg, normalize::Unit::kg},
      {lib::Unit::Tonne, normalize::Unit::t}, {lib::Unit::Lb, normalize::Unit::lb}, {lib::Unit::Oz, normalize::Unit::oz},
  };
  for (const auto& [from, to] : units) {
    lib::Reading library = library_reading();
    library.unit = from;
    EXPECT_EQ(console_reading(library, legal_scale()).unit, to);
  }
  // From here on, one reading gathers the awkward inputs: no unit, no value, no kilogram figure,
  // bytes that aren't text and a time before 1970.
  lib::Reading library = library_reading();
  library.unit.reset();
  library.value.reset();
  library.normalized_kg.reset();
  library.raw = {0x02, 'A', 0xFF, '1'};
  library.timestamp = brv_weigh::WallTime(std::chrono::milliseconds(-5));
  const runner::Reading reading = console_reading(library, legal_scale());
  EXPECT_FALSE(reading.unit);
  EXPECT_FALSE(reading.value);
  EXPECT_FALSE(reading.kg);
  // The byte 0xFF can't occur in UTF-8, so the text holds the replacement character EF BF BD in
  // its place, while the hex form below keeps the original FF. The literal is split because a hex
  // escape takes in each hex digit that follows: without the break, "A" and "1" would become part
  // of the escapes before them.
  EXPECT_EQ(reading.raw, "\x02" "A\xEF\xBF\xBD" "1");
  EXPECT_EQ(reading.raw_hex, "02 41 FF 31");
  // The console's time is unsigned, so -5 ms must become 0 instead of wrapping round to a huge
  // number.
  EXPECT_EQ(reading.at_ms, 0u);
}

TEST(ConsoleReading, ASimulatorIsNeverLegalForTrade) {
  config::DeviceConfig device = legal_scale();
  device.connection = config::Connection::simulator;
  // The device still has its legal-for-trade setting on. The connection alone overrides it.
  EXPECT_FALSE(console_reading(library_reading(), device).legal_for_trade);
}

TEST(StabilityJudge, OnlyWhereTheDeviceAsksAndTheLibraryAccepts) {
  config::DeviceConfig device = legal_scale();
  EXPECT_FALSE(stability_judge(device));  // off by default
  device.normalize.stability.enabled = true;
  device.normalize.stability.band = *Decimal::parse("0.5");
  auto judge = stability_judge(device);
  ASSERT_TRUE(judge);
  // The readings and the window come from the device's defaults, and the oldest sample allowed is
  // as old as the window is long.
  EXPECT_EQ(judge->config().samples, 5u);
  EXPECT_EQ(judge->config().window_ms, 1000u);
  EXPECT_EQ(judge->config().max_sample_age_ms, 1000u);
  EXPECT_EQ(judge->config().min_stable_ms, 0u);

  // Values that are too small are raised rather than refused: 0 readings become 2, and a window of
  // 0 ms becomes 1 ms.
  device.normalize.stability.readings = 0;
  device.normalize.stability.window_ms = 0;
  judge = stability_judge(device);
  ASSERT_TRUE(judge);
  EXPECT_EQ(judge->config().samples, 2u);
  EXPECT_EQ(judge->config().window_ms, 1u);

  // Values that are too large aren't lowered to fit, unlike the small ones above, so the device
  // gets no judge at all.
  device.normalize.stability.readings = 1025;  // refused by the library
  EXPECT_FALSE(stability_judge(device));
  // Back to an accepted count, so that the negative band is the only reason left for a refusal.
  device.normalize.stability.readings = 5;
  device.normalize.stability.band = *Decimal::parse("-1");
  EXPECT_FALSE(stability_judge(device));
  // The band is valid again too, which leaves the simulator connection as the sole cause.
  device.normalize.stability.band = *Decimal::parse("0.5");
  device.connection = config::Connection::simulator;
  EXPECT_FALSE(stability_judge(device));
}

TEST(StabilityJudge, DecidesOnlyWhatTheFrameLeftOpen) {
  config::DeviceConfig device = legal_scale();
  // Two readings are enough for a verdict, so the second update below can already decide.
  device.normalize.stability = {true, 2, *Decimal::parse("1"), 1000};
  auto judge = stability_judge(device);
  ASSERT_TRUE(judge);
  const brv_weigh::Instant start{};
  lib::Reading first = library_reading();
  // The baseline is stable by the device's own word, which would leave the judge nothing to
  // decide.
  first.stability = lib::Stability::Unknown;
  first.stability_source = lib::StabilitySource::Unknown;
  judge->update(first, start);
  lib::Reading second = first;
  // Both readings are 58870 and lie 100 ms apart, so the change of 0 is within the band of 1 and
  // the time within the window of 1000 ms.
  judge->update(second, start + std::chrono::milliseconds(100));
  EXPECT_EQ(second.stability, lib::Stability::Stable);
  EXPECT_TRUE(console_reading(second, device).software_stable);
}

}  // namespace
}  // namespace scale::driver
