/*
 * Drives the stability estimator with made-up readings and times and checks the verdict written
 * into each reading. Most tests build an estimator with make(), then pass it readings through
 * feed(), which also checks that the verdict's source agrees. The estimator keeps its window from
 * call to call, so the steps of a test depend on their order and on the times given. The verdict
 * is Unknown until the window holds enough samples, and then follows from the spread against the
 * band and from how long the band has held. The last part checks the limits of the configuration
 * and the text of its failures.
 */
#include "brv_weigh/stability.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brv_weigh::stability {
namespace {

using reading::Reading;
using reading::ReadingStatus;
using reading::Stability;
using reading::StabilitySource;
using reading::Unit;

// Times are offsets from this fixed instant and no clock is read, so an age such as 1001 ms is
// exact.
const Instant kStart{};

Instant at_ms(std::int64_t ms) { return kStart + std::chrono::milliseconds(ms); }

Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

// Only value and unit are set; status and stability keep the defaults of Reading. Pass
// std::nullopt for a reading without a unit.
Reading weight(std::string_view value, std::optional<Unit> unit = Unit::Kg) {
  Reading reading;
  reading.value = dec(value);
  reading.unit = unit;
  return reading;
}

// `samples` is the fewest readings that give a verdict, not the size of the window. The three
// times are of one type, so swapping them still compiles.
StabilityConfig config(std::size_t samples, std::uint64_t window_ms, std::string_view band,
                       std::uint64_t min_stable_ms, std::uint64_t max_sample_age_ms) {
  return {samples, window_ms, dec(band), min_stable_ms, max_sample_age_ms};
}

// Feeds one reading and answers the verdict it was given.
Stability feed(StabilityEstimator& estimator, Reading reading, std::int64_t ms) {
  // update() writes its verdict into the reading it is given. Here that is feed()'s own copy, so a
  // caller can pass the same reading again unmarked.
  estimator.update(reading, at_ms(ms));
  // The source follows the verdict: Unknown with Unknown, else Software.
  EXPECT_EQ(reading.stability_source,
            reading.stability == Stability::Unknown ? StabilitySource::Unknown : StabilitySource::Software);
  return reading.stability;
}

StabilityEstimator make(const StabilityConfig& settings) {
  auto estimator = StabilityEstimator::create(settings);
  EXPECT_TRUE(estimator) << (estimator ? "" : estimator.error().text());
  return std::move(estimator).value();
}

TEST(StabilityEstimator, SpreadAgainstTheBandWithinTheWindow) {
  // Three samples are needed, so the first two readings stay Unknown although their spread is only
  // 0.2.
  auto estimator = make(config(3, 1000, "0.5", 0, 1000));
  struct Step {
    std::string value;
    std::int64_t ms;
    Stability verdict;
  };
  const std::vector<Step> steps = {
      {"10.0", 0, Stability::Unknown},     {"10.2", 100, Stability::Unknown},
      {"10.4", 200, Stability::Stable},    {"10.6", 300, Stability::Unstable},  // spread 0.6
      {"10.6", 600, Stability::Unstable},  {"10.6", 1000, Stability::Unstable},  // 10.0 exactly 1000 ms old stays
      {"10.6", 1001, Stability::Stable},                                         // 10.0 aged out: spread 0.4
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.value + " at " + std::to_string(step.ms));
    EXPECT_EQ(feed(estimator, weight(step.value), step.ms), step.verdict);
  }
}

TEST(StabilityEstimator, SpreadEqualToTheBandIsSteady) {
  auto estimator = make(config(2, 1000, "0.5", 0, 1000));
  EXPECT_EQ(feed(estimator, weight("10.0"), 0), Stability::Unknown);
  // The scale does not matter: 10.50 less 10.0 is exactly the band of 0.5 and still passes, while
  // 10.51 makes it 0.51.
  EXPECT_EQ(feed(estimator, weight("10.50"), 100), Stability::Stable);
  EXPECT_EQ(feed(estimator, weight("10.51"), 200), Stability::Unstable);
}

// The time in band is kept apart from the samples: the window spans only 300 ms, yet the 1000 ms
// count from the reading at 0, long after that has left the window. That first reading starts the
// count even though its own verdict is Unknown.
TEST(StabilityEstimator, MinStableTimeCountsFromTheFirstInBandReading) {
  auto estimator = make(config(2, 300, "0.5", 1000, 1000));
  EXPECT_EQ(feed(estimator, weight("10.0"), 0), Stability::Unknown);
  for (std::int64_t ms = 100; ms <= 900; ms += 100) {
    SCOPED_TRACE(ms);
    EXPECT_EQ(feed(estimator, weight("10.0"), ms), Stability::Unstable);
  }
  EXPECT_EQ(feed(estimator, weight("10.0"), 999), Stability::Unstable);
  EXPECT_EQ(feed(estimator, weight("10.0"), 1000), Stability::Stable);
  // An out-of-band reading clears the mark; the second starts again once the band holds.
  EXPECT_EQ(feed(estimator, weight("12.0"), 1100), Stability::Unstable);
  EXPECT_EQ(feed(estimator, weight("12.0"), 1200), Stability::Unstable);
  EXPECT_EQ(feed(estimator, weight("12.0"), 1300), Stability::Unstable);  // 10.0 of 1000 still in the window
  // At 1400 the window reaches back to 1100 and holds nothing but 12.0, so the band holds again
  // and the count starts here. Stable is therefore due at 2400 and not at 2100, 1000 ms after the
  // first 12.0.
  for (std::int64_t ms = 1400; ms <= 2300; ms += 100) {
    SCOPED_TRACE(ms);
    EXPECT_EQ(feed(estimator, weight("12.0"), ms), Stability::Unstable);
  }
  EXPECT_EQ(feed(estimator, weight("12.0"), 2399), Stability::Unstable);
  EXPECT_EQ(feed(estimator, weight("12.0"), 2400), Stability::Stable);
}

TEST(StabilityEstimator, NonNormalOrValuelessReadingsEmptyTheWindow) {
  for (const bool with_value : {true, false}) {
    SCOPED_TRACE(with_value ? "overload with a value" : "overload without a value");
    auto estimator = make(config(2, 1000, "0.5", 0, 1000));
    EXPECT_EQ(feed(estimator, weight("10.0"), 0), Stability::Unknown);
    EXPECT_EQ(feed(estimator, weight("10.0"), 100), Stability::Stable);
    // The value equals those in the window, so only the status can be the reason for the Unknown
    // that follows.
    Reading overload = weight("10.0");
    if (!with_value) overload.value.reset();
    overload.status = ReadingStatus::overload();
    EXPECT_EQ(feed(estimator, overload, 200), Stability::Unknown);
    // Shows that the window was emptied: had the samples from 0 and 100 stayed, two equal values
    // would give Stable here.
    EXPECT_EQ(feed(estimator, weight("10.0"), 300), Stability::Unknown);
    EXPECT_EQ(feed(estimator, weight("10.0"), 400), Stability::Stable);
  }
  auto estimator = make(config(2, 1000, "0.5", 0, 1000));
  feed(estimator, weight("10.0"), 0);
  Reading error = weight("10.0");
  error.status = ReadingStatus::device_error("E7");
  EXPECT_EQ(feed(estimator, error, 100), Stability::Unknown);
  EXPECT_EQ(feed(estimator, weight("10.0"), 200), Stability::Unknown);
}

// The numbers stay at 10.0 throughout, so each Unknown comes from too few samples since the last
// change of unit. Going from pounds to no unit counts as a change; two readings without a unit
// count as alike.
TEST(StabilityEstimator, AnotherUnitStartsAfreshTwoMissingUnitsDoNot) {
  auto estimator = make(config(2, 1000, "0.5", 0, 1000));
  EXPECT_EQ(feed(estimator, weight("10.0", Unit::Kg), 0), Stability::Unknown);
  EXPECT_EQ(feed(estimator, weight("10.0", Unit::Kg), 100), Stability::Stable);
  EXPECT_EQ(feed(estimator, weight("10.0", Unit::Lb), 200), Stability::Unknown);
  EXPECT_EQ(feed(estimator, weight("10.0", std::nullopt), 300), Stability::Unknown);
  EXPECT_EQ(feed(estimator, weight("10.0", std::nullopt), 400), Stability::Stable);
}

TEST(StabilityEstimator, GapLongerThanTheSampleAgeStartsAfresh) {
  // The window of 10000 ms would keep all these samples, which leaves the 500 ms limit between
  // neighbouring readings as the only cause of a fresh start.
  auto estimator = make(config(2, 10000, "0.5", 0, 500));
  EXPECT_EQ(feed(estimator, weight("10.0"), 0), Stability::Unknown);
  EXPECT_EQ(feed(estimator, weight("10.0"), 500), Stability::Stable);  // exactly the age: kept
  EXPECT_EQ(feed(estimator, weight("10.0"), 1001), Stability::Unknown);  // 501 ms: afresh
  EXPECT_EQ(feed(estimator, weight("10.0"), 1100), Stability::Stable);
}

TEST(StabilityEstimator, TimeRunningBackwardsStartsAfresh) {
  auto estimator = make(config(2, 10000, "0.5", 0, 500));
  EXPECT_EQ(feed(estimator, weight("10.0"), 1000), Stability::Unknown);
  EXPECT_EQ(feed(estimator, weight("10.0"), 1100), Stability::Stable);
  // 1050 lies before the last reading at 1100, so the window restarts with this reading as its
  // only sample.
  EXPECT_EQ(feed(estimator, weight("10.0"), 1050), Stability::Unknown);
}

TEST(StabilityEstimator, DeviceVerdictStaysAndItsValueEntersTheWindow) {
  auto estimator = make(config(2, 1000, "0.5", 0, 1000));
  EXPECT_EQ(feed(estimator, weight("10.0"), 0), Stability::Unknown);
  Reading marked = weight("50.0");
  marked.stability = Stability::Stable;
  marked.stability_source = StabilitySource::Device;
  // Calls update() directly because feed() expects Software as the source of a Stable verdict, and
  // here the source must stay Device.
  estimator.update(marked, at_ms(100));
  EXPECT_EQ(marked.stability, Stability::Stable);
  EXPECT_EQ(marked.stability_source, StabilitySource::Device);
  // The window holds 10.0, 50.0 and 10.0 now: far beyond the band.
  EXPECT_EQ(feed(estimator, weight("10.0"), 200), Stability::Unstable);
}

TEST(StabilityEstimator, WindowKeepsAtMost1024Samples) {
  // A band of 0 makes the single 0 among the tens decide the verdict, and the long limits keep it
  // from ageing out. Only the cap on the count can remove it.
  auto estimator = make(config(2, 1'000'000, "0", 0, 1'000'000));
  EXPECT_EQ(feed(estimator, weight("0"), 0), Stability::Unknown);
  for (int i = 1; i < 1023; ++i) feed(estimator, weight("10"), i);
  // Times run from 0, so the reading at 1023 is sample 1024 and just fits.
  EXPECT_EQ(feed(estimator, weight("10"), 1023), Stability::Unstable);  // 0 is still the lowest
  EXPECT_EQ(feed(estimator, weight("10"), 1024), Stability::Stable);    // sample 1025 drops the 0
}

TEST(StabilityEstimator, ResetEmptiesTheWindow) {
  auto estimator = make(config(2, 1000, "0.5", 0, 1000));
  feed(estimator, weight("10.0"), 0);
  EXPECT_EQ(feed(estimator, weight("10.0"), 100), Stability::Stable);
  estimator.reset();
  // Only 100 ms after an equal reading, so without the reset this would be Stable.
  EXPECT_EQ(feed(estimator, weight("10.0"), 200), Stability::Unknown);
  EXPECT_EQ(feed(estimator, weight("10.0"), 300), Stability::Stable);
}

TEST(StabilityEstimator, MixedScalesCompareNumerically) {
  auto estimator = make(config(2, 1000, "0.5", 0, 1000));
  feed(estimator, weight("10"), 0);
  EXPECT_EQ(feed(estimator, weight("10.500"), 100), Stability::Stable);
  // The window now spans 9.99 to 10.500, a spread of 0.51. Compared as text, "9.99" would sort
  // above "10.500".
  EXPECT_EQ(feed(estimator, weight("9.99"), 200), Stability::Unstable);
}

TEST(StabilityConfigValidate, ReportsEveryFailureInOrder) {
  // Four of the five settings are bad, and the message lists them all, joined by semicolons. The
  // band comes last there although it is third in the argument list; min_stable_ms may be 0.
  const auto invalid = config(1, 0, "-1", 0, 0).validate();
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind(), error::Error::Kind::Config);
  EXPECT_EQ(invalid.error().text(),
            "invalid configuration: stability: samples must be between 2 and 1024, got 1; window_ms must be greater "
            "than 0; max_sample_age_ms must be greater than 0; max_variation must not be negative, got -1");

  struct Case {
    std::string name;
    StabilityConfig settings;
    std::string failure;  // empty: valid
  };
  // Both ends of the sample range are allowed. A band of -0.0 passes because it equals zero, and
  // min_stable_ms has no upper limit.
  const std::vector<Case> cases = {
      {"samples 1024", config(1024, 1, "0", 0, 1), ""},
      {"samples 2", config(2, 1, "0", 0, 1), ""},
      {"samples 1025", config(1025, 1, "0", 0, 1), "stability: samples must be between 2 and 1024, got 1025"},
      {"negative zero band", config(2, 1, "-0.0", 0, 1), ""},
      {"negative band keeps its digits", config(2, 1, "-0.50", 0, 1), "stability: max_variation must not be negative, got -0.50"},
      {"min stable unchecked", config(2, 1, "0", UINT64_MAX, 1), ""},
  };
  // create() must agree with validate() on every case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = c.settings.validate();
    if (c.failure.empty()) {
      EXPECT_TRUE(result);
      EXPECT_TRUE(StabilityEstimator::create(c.settings));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), error::Error(error::Error::Config{c.failure}));
      EXPECT_FALSE(StabilityEstimator::create(c.settings));
    }
  }
}

// Converted to a signed or finer time unit, UINT64_MAX could turn negative or small. A wrapped
// window or sample age would drop the first reading and give Unknown; a wrapped minimum stable
// time would give Stable. Unstable rules out both.
TEST(StabilityEstimator, HugeTimeLimitsDoNotWrap) {
  auto estimator = make(config(2, UINT64_MAX, "0", UINT64_MAX, UINT64_MAX));
  EXPECT_EQ(feed(estimator, weight("1"), 0), Stability::Unknown);
  EXPECT_EQ(feed(estimator, weight("1"), 1'000'000'000), Stability::Unstable);  // min stable not reached
}

}  // namespace
}  // namespace brv_weigh::stability
