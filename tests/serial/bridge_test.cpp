// The weighbridge platform's story: when a vehicle comes on and goes, its zero and its trace.
#include "serial/bridge.h"

#include <gtest/gtest.h>

#include <optional>

namespace serial {
namespace {

TEST(PlatformBridge, AVisitFromEmptyToEmpty) {
  Bridge bridge;
  std::uint64_t now = 1'000'000;
  bridge.observe(0.0, true, now);
  now += 100;
  bridge.observe(15000.0, false, now);
  const std::uint64_t came_on = now;
  now += 100;
  bridge.observe(15010.0, false, now);
  // 150 kg, stable, every 100 ms for 2500 ms.
  for (int i = 1; i <= 25; ++i) bridge.observe(150.0, true, came_on + 100 + i * 100u);

  EXPECT_FALSE(bridge.on_bridge);
  ASSERT_TRUE(bridge.zero);
  EXPECT_EQ(*bridge.zero, 0.0);
  ASSERT_FALSE(bridge.trace.empty());
  EXPECT_EQ(bridge.trace.front(), (TracePoint{0, 15000.0, false}));
  EXPECT_EQ(bridge.trace[1], (TracePoint{100, 15010.0, false}));
  // The first 150 kg reading starts the empty time at 200 ms; the one at 2200 ms ends the stay
  // without being added.
  EXPECT_EQ(bridge.trace.back(), (TracePoint{2100, 150.0, true}));
  EXPECT_EQ(bridge.trace.size(), 2u + 20u);
  EXPECT_EQ(bridge.snapshot(came_on + 9999).now_ms, 2100u);
}

TEST(PlatformBridge, WhileOnTheSnapshotCountsFromTheArrival) {
  Bridge bridge;
  bridge.observe(-300.0, false, 5000);  // below -200 kg counts as a vehicle too
  EXPECT_TRUE(bridge.on_bridge);
  EXPECT_FALSE(bridge.zero);  // nothing steady before it
  EXPECT_EQ(bridge.snapshot(5750).now_ms, 750u);
  EXPECT_EQ(bridge.snapshot(4000).now_ms, 0u);  // a clock set back never goes below 0
}

TEST(PlatformBridge, AnEmptyStoryAnswersZero) {
  const Bridge bridge;
  const BridgeSnapshot snapshot = bridge.snapshot(123456);
  EXPECT_EQ(snapshot.now_ms, 0u);
  EXPECT_TRUE(snapshot.trace.empty());
  EXPECT_FALSE(snapshot.zero);
}

TEST(PlatformBridge, ALoadBackAboveTheLimitKeepsTheStay) {
  Bridge bridge;
  bridge.observe(12000.0, true, 0);
  bridge.observe(100.0, false, 1000);  // empty for 1500 ms only
  bridge.observe(100.0, false, 2500);
  bridge.observe(12000.0, true, 2600);
  EXPECT_TRUE(bridge.on_bridge);
  EXPECT_FALSE(bridge.empty_since_ms);
  EXPECT_EQ(bridge.trace.size(), 4u);
  EXPECT_EQ(bridge.started_ms, 0u);
}

TEST(PlatformBridge, TheTraceStopsGrowingAtItsLimit) {
  Bridge bridge;
  for (std::uint64_t i = 0; i < TRACE_LIMIT + 50; ++i) bridge.observe(20000.0, true, i);
  EXPECT_EQ(bridge.trace.size(), TRACE_LIMIT);
  EXPECT_EQ(bridge.trace.back().ms, TRACE_LIMIT - 1);
}

TEST(PlatformBridge, OnlyAStableEmptyReadingBecomesTheNextZero) {
  Bridge bridge;
  bridge.observe(40.0, true, 0);
  bridge.observe(55.0, false, 10);  // moving: not the zero
  bridge.observe(9000.0, false, 20);
  EXPECT_EQ(bridge.zero, 40.0);
  EXPECT_FALSE(bridge.last_empty);
}

// Two vehicles with no two empty seconds between them: once the first was weighed, the second
// gets the zero of what the platform read between them, or none when it never read empty.
TEST(PlatformBridge, AfterAWeighingTheNextVehicleGetsOnlyTheEmptyReadingsBetween) {
  const struct {
    const char* between;
    std::optional<double> empty;  // the reading between the two vehicles, none: 250 kg
    bool stable;
    std::optional<double> zero;   // the second vehicle's zero
  } cases[] = {
      {"never empty", std::nullopt, true, std::nullopt},
      {"0 kg, stable", 0.0, true, 0.0},
      {"150 kg, stable", 150.0, true, 150.0},
      {"0 kg, moving", 0.0, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.between);
    Bridge bridge;
    std::uint64_t now = 1'000'000;
    bridge.observe(0.0, true, now);
    bridge.observe(30000.0, true, now += 100);
    ASSERT_EQ(bridge.snapshot(now).zero, 0.0);
    bridge.weighing_saved();
    // Another weighing before the platform reads empty has no zero of its own.
    EXPECT_FALSE(bridge.snapshot(now).zero);
    bridge.observe(c.empty.value_or(250.0), c.stable, now += 100);
    bridge.observe(c.empty.value_or(250.0), c.stable, now += 100);
    bridge.observe(12000.0, true, now += 100);  // well within OFF_BRIDGE_MS of the first vehicle
    const BridgeSnapshot second = bridge.snapshot(now);
    EXPECT_EQ(second.zero, c.zero);
    if (c.empty) {
      ASSERT_EQ(second.trace.size(), 1u);  // a stay of its own
      EXPECT_EQ(second.trace.front(), (TracePoint{0, 12000.0, true}));
    }
  }
}

TEST(PlatformBridge, AWeighingWithNobodyOnChangesNothing) {
  Bridge bridge;
  bridge.observe(0.0, true, 1000);
  bridge.weighing_saved();
  EXPECT_FALSE(bridge.weighed);
  bridge.observe(9000.0, true, 1100);
  EXPECT_EQ(bridge.snapshot(1100).zero, 0.0);
}

}  // namespace
}  // namespace serial
