// The legal rules: freshness, the refusal order and the indicator's own tare at Material Preparation.
#include "scale/legal.h"

#include <gtest/gtest.h>

namespace scale::legal {
namespace {

using brv_weigh::Decimal;
using parser::ReadingState;
using parser::WeightMode;
using runner::ConnState;

// The parse result is dereferenced unchecked, so pass only texts that are valid decimals.
Decimal dec(const char* text) { return *Decimal::parse(text); }

// Builds a reading in kilograms, so value and kg hold the same number. The raw text is the mode's
// label, a space and the text as given: weight("10.250", WeightMode::net) has raw "N 10.250",
// trailing zero kept. The state stays at its default, which the rules below must accept as a
// weight.
runner::Reading weight(const char* kg, WeightMode mode = WeightMode::gross, bool stable = true,
                       std::uint64_t at_ms = 10'000) {
  runner::Reading reading;
  reading.value = dec(kg);
  reading.unit = normalize::Unit::kg;
  reading.kg = dec(kg);
  reading.mode = mode;
  reading.stable = stable;
  reading.at_ms = at_ms;
  reading.raw = std::string(parser::label(mode)) + " " + kg;
  return reading;
}

// Leaves value, unit and kg unset. Called with ReadingState::weight it therefore gives a reading
// that claims to be a weight but has none, as the "no value" row needs.
runner::Reading condition(ReadingState state, std::optional<std::string> code = std::nullopt) {
  runner::Reading reading;
  reading.state = state;
  reading.error_code = std::move(code);
  reading.at_ms = 10'000;
  return reading;
}

TEST(LegalRefuse, TheFirstRuleThatAppliesAnswers) {
  // Two rules apply to this reading, overload and not stable. The expected answer shows that the
  // state is judged before the movement.
  runner::Reading unstable_overload = condition(ReadingState::overload);
  unstable_overload.stable = false;
  runner::Reading no_unit = weight("100");
  // Value and kg stay at 100, so the missing unit alone must lead to NO_WEIGHT.
  no_unit.unit.reset();
  // An empty expected means the reading is accepted. Rows that meet several rules fix the order:
  // the first is an overload that is also not fresh, and must answer NOT_FRESH. The same gross
  // reading passes at the platform and is refused for a net, so the purpose decides which modes
  // are accepted.
  struct Case {
    const char* name;
    runner::Reading reading;
    Purpose purpose;
    bool fresh;
    std::optional<std::string> expected;
  } cases[] = {
      {"stale before anything", condition(ReadingState::overload), Purpose::platform, false, std::string(NOT_FRESH)},
      {"unstable overload reports overload", unstable_overload, Purpose::platform, true, std::string(OVERLOAD)},
      {"underload", condition(ReadingState::underload), Purpose::platform, true, std::string(UNDERLOAD)},
      {"error with code", condition(ReadingState::error, "05"), Purpose::platform, true,
       "The indicator reports an error (error 05). Clear it on the indicator, then weigh again."},
      {"error without code", condition(ReadingState::error), Purpose::platform, true,
       "The indicator reports an error. Clear it on the indicator, then weigh again."},
      {"no unit", no_unit, Purpose::platform, true, std::string(NO_WEIGHT)},
      {"no value", condition(ReadingState::weight), Purpose::platform, true, std::string(NO_WEIGHT)},
      {"moving", weight("100", WeightMode::gross, false), Purpose::platform, true, std::string(SETTLING)},
      {"net at the platform", weight("100", WeightMode::net), Purpose::platform, true, std::string(SHOWS_NET)},
      {"tare at the platform", weight("100", WeightMode::tare), Purpose::platform, true, std::string(SHOWS_TARE)},
      {"gross at the platform", weight("100"), Purpose::platform, true, std::nullopt},
      {"no mode at the platform", weight("100", WeightMode::unknown), Purpose::platform, true, std::nullopt},
      {"gross for a net", weight("100"), Purpose::net, true, std::string(NOT_NET)},
      {"net for a net", weight("100", WeightMode::net), Purpose::net, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Freshness is handed in as a plain flag, so these rows need no clock or device status;
    // is_fresh has its own test below.
    EXPECT_EQ(refuse(c.reading, c.purpose, c.fresh, NoJurisdiction{}), c.expected);
  }
  EXPECT_EQ(NoJurisdiction{}.name(), "None");
}

TEST(LegalFresh, AllThreeConditionsMustHold) {
  // With the limit of 3000 ms used below, the oldest time that still counts is 20,000 - 3000 =
  // 17,000.
  constexpr std::uint64_t now = 20'000;
  runner::DeviceStatus receiving;
  receiving.state = ConnState::receiving;
  receiving.last_valid_ms = 19'000;
  receiving.last_rx_ms = 19'900;
  // Copies the receiving status and replaces all three fields; {} for a time means that nothing of
  // that kind was ever received.
  auto with = [&](ConnState state, std::optional<std::uint64_t> valid, std::optional<std::uint64_t> rx) {
    runner::DeviceStatus status = receiving;
    status.state = state;
    status.last_valid_ms = valid;
    status.last_rx_ms = rx;
    return status;
  };
  runner::Reading overload = condition(ReadingState::overload);
  // Replaces the 10,000 set by condition(), so the reading itself is only 100 ms old. The two
  // overload rows then differ in last_rx_ms alone.
  overload.at_ms = 19'900;
  // The limit is inclusive: a reading at 17,000 is exactly 3000 ms old and passes, one at 16,999
  // fails although its status is recent. The reading at 25,000 lies after now; an unsigned now -
  // at_ms would wrap to a huge age, so its expected true guards that subtraction.
  struct Case {
    const char* name;
    runner::Reading reading;
    runner::DeviceStatus status;
    bool expected;
  } cases[] = {
      {"recent and receiving", weight("1", WeightMode::gross, true, 19'000), receiving, true},
      {"connected", weight("1", WeightMode::gross, true, 19'000), with(ConnState::connected, 19'000, 19'000), true},
      {"stale state", weight("1", WeightMode::gross, true, 19'000), with(ConnState::stale, 19'000, 19'000), false},
      {"reconnecting", weight("1", WeightMode::gross, true, 19'000), with(ConnState::reconnecting, 19'000, 19'000),
       false},
      {"no valid reading ever", weight("1", WeightMode::gross, true, 19'000), with(ConnState::receiving, {}, {}),
       false},
      {"reading exactly stale_ms old", weight("1", WeightMode::gross, true, 17'000),
       with(ConnState::receiving, 17'000, 17'000), true},
      {"reading older than stale_ms", weight("1", WeightMode::gross, true, 16'999),
       with(ConnState::receiving, 19'000, 19'000), false},
      {"reading from the future", weight("1", WeightMode::gross, true, 25'000), receiving, true},
      // Overload frames carry no weight: the last valid weight grows old while frames still come.
      {"overload frames keep the scale fresh", overload, with(ConnState::receiving, 5'000, 19'900), true},
      {"overload with nothing received lately", overload, with(ConnState::receiving, 5'000, 5'000), false},
      {"a weight is judged by its last weight", weight("1", WeightMode::gross, true, 19'900),
       with(ConnState::receiving, 5'000, 19'900), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_fresh(c.reading, c.status, 3000, now), c.expected);
  }
}

TEST(IndicatorWeights, TheTareAndGrossThatGoWithANet) {
  // The tare is 100 ms and the gross 200 ms older than the net, close enough for both to be used.
  // The numbers agree: 10.250 + 2.400 = 12.650.
  const runner::Reading net = weight("10.250", WeightMode::net, true, 5000);
  const runner::Reading tare = weight("2.400", WeightMode::tare, true, 4900);
  const runner::Reading gross = weight("12.650", WeightMode::gross, true, 4800);

  const auto all = indicator_weights(net, tare, gross);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->tare, 2.4);
  EXPECT_EQ(all->gross, 12.65);
  EXPECT_EQ(all->raw, "G 12.650 | T 2.400 | N 10.250");

  // With no gross sent, the gross is worked out as net plus tare, and the raw text lists only the
  // readings that were really used.
  const auto no_gross = indicator_weights(net, tare, std::nullopt);
  ASSERT_TRUE(no_gross) << no_gross.error();
  EXPECT_EQ(no_gross->gross, 12.65);
  EXPECT_EQ(no_gross->raw, "T 2.400 | N 10.250");

  // 12.65 and 12.650 must count as equal: the sum is compared by value, not by text or number of
  // places.
  const auto two_places = indicator_weights(net, tare, weight("12.65", WeightMode::gross, true, 4800));
  ASSERT_TRUE(two_places) << two_places.error();

  // This gross is 4000 ms older than the net. Had it been used, 99 against 12.650 would have been
  // refused.
  const auto old_gross = indicator_weights(net, tare, weight("99", WeightMode::gross, true, 1000));
  ASSERT_TRUE(old_gross) << old_gross.error();  // a gross that does not go with the net is ignored
  EXPECT_EQ(old_gross->gross, 12.65);

  // Minus zero is not below zero, so it is accepted as a tare, unlike the -0.010 in the refusals
  // below.
  runner::Reading negative_zero_tare = tare;
  negative_zero_tare.kg = dec("-0.000");
  EXPECT_TRUE(indicator_weights(net, negative_zero_tare, std::nullopt));
}

TEST(IndicatorWeights, Refusals) {
  const runner::Reading net = weight("10.250", WeightMode::net, true, 5000);
  const runner::Reading tare = weight("2.400", WeightMode::tare, true, 4900);
  // Keeps the good weight and time, so the state alone causes the refusal.
  runner::Reading overloaded_tare = tare;
  overloaded_tare.state = ReadingState::overload;
  // Every row is tried against the net at 5000. A tare at 2999 is 5000 - 2999 = 2001 ms older,
  // already too old, and is answered as if none had been sent. The wrong gross is at 4800, the age
  // accepted in the test above, so it is compared and not ignored: 12.700 against 12.650.
  struct Case {
    const char* name;
    std::optional<runner::Reading> tare;
    std::optional<runner::Reading> gross;
    std::string expected;
  } cases[] = {
      {"no tare", std::nullopt, std::nullopt, std::string(NO_TARE_SENT)},
      {"tare 2001 ms older", weight("2.400", WeightMode::tare, true, 2999), std::nullopt, std::string(NO_TARE_SENT)},
      {"tare not a weight", overloaded_tare, std::nullopt, std::string(NO_TARE_SENT)},
      {"tare below zero", weight("-0.010", WeightMode::tare, true, 4900), std::nullopt, std::string(TARE_BELOW_ZERO)},
      {"gross that is not net plus tare", tare, weight("12.700", WeightMode::gross, true, 4800),
       "The indicator's gross (12.700 kg) is not its net plus its tare (12.650 kg). Weigh again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = indicator_weights(net, c.tare, c.gross);
    // The error is read only after this check. A failed ASSERT leaves the whole test, so the rows
    // after it are not run.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
  }
  // The tare that was good for a net at 5000 is 13,000 - 4900 = 8100 ms older than this one. Its
  // age is measured against the net, not against a clock.
  const auto eight_seconds = indicator_weights(weight("10.250", WeightMode::net, true, 13'000), tare, std::nullopt);
  ASSERT_FALSE(eight_seconds);
  EXPECT_EQ(eight_seconds.error(), NO_TARE_SENT);
}

}  // namespace
}  // namespace scale::legal
