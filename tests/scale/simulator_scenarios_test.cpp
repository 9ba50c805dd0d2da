// Scenarios: their steps and descriptions, the step clock, locks and one frame of each motion.
#include "scale/simulator_scenarios.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace scale::simulator {
namespace {

using std::chrono::milliseconds;

// Dereferenced without a check, so the text has to be a valid decimal.
Decimal dec(const char* text) { return *Decimal::parse(text); }

// The send_gross_tare_net switch is off in these controls; the tests here vary only capacity and
// division.
Controls indicator(const char* capacity, const char* division) {
  return Controls{Indicator{dec(capacity), dec(division)}, false};
}

// Each kind gets the same full set of figures and takes what it needs: a visit, for example,
// leaves bolt, person, wait and empty weight unused.
ScenarioInput full_input(const char* kind) {
  return ScenarioInput{.kind = kind, .weight = dec("50000"), .bolt = dec("25"), .person = dec("70"),
                       .wait_ms = 8000, .empty = dec("15000")};
}

// A step written as the scenario table writes it: target, motion, duration (0: none).
struct Written {
  // Target is text, so the tables can be written as plain literals and are turned into decimals in
  // steps_of.
  const char* target;
  Motion motion;
  std::uint64_t ms;
};

std::vector<Phase> steps_of(std::initializer_list<Written> written) {
  std::vector<Phase> steps;
  for (const Written& w : written) {
    // Because 0 stands for "no duration", a step that really lasts 0 ms cannot be written in these
    // tables.
    steps.push_back(Phase{dec(w.target), w.motion, w.ms == 0 ? std::nullopt : std::optional<std::uint64_t>(w.ms)});
  }
  return steps;
}

void expect_same_steps(const std::vector<Phase>& actual, const std::vector<Phase>& expected) {
  // The sizes must agree before the loop indexes both lists. A fatal assertion leaves only this
  // helper, so the calling test carries on after it.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t k = 0; k < actual.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(actual[k].target, expected[k].target) << actual[k].target.to_string();
    EXPECT_EQ(actual[k].motion, expected[k].motion);
    EXPECT_EQ(actual[k].ms, expected[k].ms);
  }
}

TEST(SimulatorUnitOf, TheIntervalOrTheTargetsLastPlace) {
  // A division above 0 is the unit itself, whatever the target looks like.
  EXPECT_EQ(unit_of(Controls{}, dec("402.5")).to_string(), "10");
  // With a division of 0 the target's decimals decide, up to three places: 402.5 has one and gives
  // 0.1, 12.34567 has five but stops at 0.001, and 50000 has none and gives 1.
  const Controls no_interval = indicator("60000", "0");
  EXPECT_EQ(unit_of(no_interval, dec("402.5")).to_string(), "0.1");
  EXPECT_EQ(unit_of(no_interval, dec("12.34567")).to_string(), "0.001");
  EXPECT_EQ(unit_of(no_interval, dec("50000")).to_string(), "1");
}

TEST(SimulatorScenario, EveryKindsStepsAndDescriptionOnTheWeighbridge) {
  using enum Motion;
  // The figures follow from a division of 10. A bolt of 25 rounds to 30, so the load then reads
  // 50030. The person adds 70, giving 50070 until the extra weight comes off. The remote jump adds
  // one per cent, 500. The 8000 ms steps are the wait_ms of the input, while the silence has its
  // own 10000 ms.
  struct Case {
    const char* kind;
    std::vector<Phase> steps;
    const char* description;
  } cases[] = {
      {"visit",
       steps_of({{"0", Approach, 1500}, {"0", Steady, 3500}, {"50000", Approach, 2500}, {"50000", Moving, 1500},
                 {"50000", Approach, 0}}),
       "The platform reads 0, then the load goes on and settles at 50000 kg"},
      {"unit_cycle",
       steps_of({{"0", Approach, 1500}, {"0", Steady, 3500}, {"15000", Approach, 2000}, {"15000", Steady, 0},
                 {"50000", Approach, 2500}, {"50000", Steady, 0}}),
       "The empty unit (15000 kg) stays on until its tare is locked, then the filled unit (50000 kg) until its "
       "gross is locked. Filled Off clears the scale"},
      {"exits", steps_of({{"0", Approach, 0}}), "The load comes off and the platform reads 0"},
      {"bolt",
       steps_of({{"30", Approach, 1500}, {"30", Steady, 3500}, {"50030", Approach, 2500}, {"50030", Moving, 2000},
                 {"50030", Approach, 0}}),
       "Anomaly: the empty platform reads +30 kg, then the load settles at 50030 kg"},
      {"steps_off",
       steps_of({{"0", Approach, 1500}, {"0", Steady, 3500}, {"50070", Approach, 2500}, {"50070", Moving, 2000},
                 {"50070", Steady, 8000}, {"50000", Moving, 1500}, {"50000", Steady, 0}}),
       "Anomaly: settles at 50070 kg, then extra weight comes off and it settles at 50000 kg"},
      {"never_settles",
       steps_of({{"0", Approach, 1500}, {"0", Steady, 3500}, {"50000", Approach, 2500}, {"50000", Moving, 0}}),
       "The load keeps moving around 50000 kg; it never shows stable"},
      {"remote_jump",
       steps_of({{"0", Approach, 1500}, {"0", Steady, 3500}, {"50000", Approach, 2500}, {"50000", Moving, 2000},
                 {"50000", Steady, 8000}, {"50500", Steady, 0}}),
       "Anomaly: steady at 50000 kg, then jumps to 50500 kg with no movement"},
      {"drift",
       steps_of({{"0", Approach, 1500}, {"0", Steady, 3500}, {"50000", Approach, 2500}, {"50000", Moving, 2000},
                 {"50000", Drift, 0}}),
       "Anomaly: shows stable but creeps up one step per line from 50000 kg"},
      {"silent",
       steps_of({{"0", Approach, 1500}, {"0", Steady, 3500}, {"50000", Approach, 2500}, {"50000", Moving, 2000},
                 {"50000", Steady, 8000}, {"50000", Silent, 10000}, {"50000", Steady, 0}}),
       "Fault: steady at 50000 kg, then sends nothing for 10 s"},
      {"overload", steps_of({{"60200", Steady, 0}}), "Overload: 60200 kg is above Max + 9e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // The default controls have capacity 60000 and division 10. The overload figure is built from
    // these two and not from the weight sent: 60000 + 20 x 10 = 60200, well above the limit of
    // 60000 + 9 x 10 = 60090.
    const auto built = scenario(full_input(c.kind), Controls{});
    ASSERT_TRUE(built) << built.error();
    expect_same_steps(built->steps, c.steps);
    EXPECT_EQ(built->description, c.description);
    // Stops the test before back() is called on an empty list, since a failure inside the helper
    // does not end it.
    ASSERT_FALSE(built->steps.empty());
    // Every scenario ends in a step without a duration, so its final state holds until another
    // scenario is started.
    EXPECT_EQ(built->steps.back().ms, std::nullopt);
  }
}

TEST(SimulatorScenario, FiguresCarryTheUnitsPlaces) {
  // A unit of 0.001 has three places, so descriptions pad their figures to match: 402.5 is written
  // as 402.500.
  const Controls bench = indicator("600", "0.001");
  ScenarioInput input{.kind = "visit", .weight = dec("402.5")};
  auto built = scenario(input, bench);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->description, "The platform reads 0, then the load goes on and settles at 402.500 kg");
  input = ScenarioInput{.kind = "unit_cycle", .weight = dec("402.5"), .empty = dec("2.5")};
  built = scenario(input, bench);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->description,
            "The empty unit (2.500 kg) stays on until its tare is locked, then the filled unit (402.500 kg) until "
            "its gross is locked. Filled Off clears the scale");
  // The weight of 1 has no effect on the result: 600 + 20 x 0.001 = 600.020.
  input = ScenarioInput{.kind = "overload", .weight = dec("1")};
  built = scenario(input, bench);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->description, "Overload: 600.020 kg is above Max + 9e");
  // A weight is rounded to e, its sign kept; bolt, person and empty are taken as magnitudes.
  input = ScenarioInput{.kind = "bolt", .weight = dec("-1234"), .bolt = dec("-26")};
  // On steps of 10, -1234 rounds to -1230 and the bolt's 26 to 30. Their sum is the -1200 of the
  // description, while the empty platform reads +30.
  built = scenario(input, Controls{});
  ASSERT_TRUE(built);
  EXPECT_EQ(built->description, "Anomaly: the empty platform reads +30 kg, then the load settles at -1200 kg");
}

TEST(SimulatorScenario, WaitsOfAtLeastOneSecond) {
  // Waits below 1000 ms are raised to 1000, and from there on they are taken as sent.
  struct Case {
    std::uint64_t wait_ms;
    std::uint64_t expected;
  } cases[] = {{0, 1000}, {999, 1000}, {1000, 1000}, {8000, 8000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wait_ms);
    ScenarioInput input = full_input("silent");
    input.wait_ms = c.wait_ms;
    const auto built = scenario(input, Controls{});
    ASSERT_TRUE(built);
    // Index 4 is the steady step before the silence, the one whose length comes from wait_ms. The
    // silent step follows at index 5 with its fixed time.
    EXPECT_EQ(built->steps[4].ms, c.expected);
  }
}

TEST(SimulatorScenario, RemoteJumpByOnePerCentOrAtLeastOneStep) {
  // One per cent of 300 is 3, less than a step of 10, so the jump is raised to one whole step and
  // ends at 310. From 1000 on, one per cent is at least a step: 1000 gains 10 and 2000 gains 20.
  struct Case {
    const char* weight;
    const char* jumped;
  } cases[] = {{"50000", "50500"}, {"300", "310"}, {"1000", "1010"}, {"2000", "2020"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.weight);
    const auto built = scenario(ScenarioInput{.kind = "remote_jump", .weight = dec(c.weight)}, Controls{});
    ASSERT_TRUE(built);
    EXPECT_EQ(built->steps.back().target, dec(c.jumped));
  }
}

TEST(SimulatorScenario, UnknownKindIsRefusedAsWritten) {
  // Kinds are matched exactly, so "Visit" with a capital is unknown, and the message repeats the
  // text unchanged.
  for (const char* kind : {"nonsense", "Visit", ""}) {
    SCOPED_TRACE(kind);
    const auto built = scenario(ScenarioInput{.kind = kind, .weight = dec("50000")}, Controls{});
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), std::string("There is no scenario called ") + kind + ".");
  }
}

TEST(SimulatorScenario, FiguresBeyondTheDecimalTypeAreRefused) {
  // Each figure fits the decimal type on its own, as dec() could parse it. The bolt kind adds the
  // two, and that sum does not fit, which must end in an error and not in a wrong weight.
  const auto built = scenario(ScenarioInput{.kind = "bolt", .weight = dec("79228162514264337593543950330"),
                                            .bolt = dec("79228162514264337593543950330")},
                              Controls{});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "The scenario's weights are too large for the simulator.");
}

TEST(SimulatorSteps, StartingReplacesTheRunningScenarioAndKeepsZeroAndTare) {
  // Times are passed in as values, so these tests step through seconds or hours without waiting.
  const util::MonoTime t0{};
  Live live;
  live.zero_offset = dec("20");
  live.tare = dec("14000");
  live.platform = dec("50000");
  const auto visit = scenario(full_input("visit"), Controls{});
  ASSERT_TRUE(visit);
  start_scenario(live, visit->steps, visit->description, t0);
  EXPECT_EQ(live.steps.size(), 5u);
  start_scenario(live, steps_of({{"0", Motion::Approach, 0}}), "The load comes off and the platform reads 0",
                 t0 + milliseconds(10));
  EXPECT_EQ(live.steps.size(), 1u);
  EXPECT_EQ(live.scenario, "The load comes off and the platform reads 0");
  // The step time restarts with the new scenario. If the old start were kept, the first new step
  // would be cut short.
  EXPECT_EQ(live.step_started, t0 + milliseconds(10));
  EXPECT_EQ(live.zero_offset, dec("20"));
  EXPECT_EQ(live.tare, dec("14000"));
  // The platform keeps its reading, so the new approach sets out from 50000 and does not jump.
  EXPECT_EQ(live.platform, dec("50000"));
}

TEST(SimulatorSteps, TheStepClockDropsTimedStepsAtTheFirstSendAfterTheirTime) {
  using enum Motion;
  const util::MonoTime t0{};
  Live live;
  start_scenario(live, steps_of({{"0", Approach, 1500}, {"0", Steady, 3500}, {"10", Steady, 0}, {"20", Steady, 0}}),
                 "text", t0);
  // One millisecond short of the 1500 ms, so the first step must stay.
  run_step_clock(live, t0 + milliseconds(1499));
  EXPECT_EQ(live.steps.size(), 4u);
  run_step_clock(live, t0 + milliseconds(1600));  // a late send: the clock starts again then
  EXPECT_EQ(live.steps.size(), 3u);
  EXPECT_EQ(live.step_started, t0 + milliseconds(1600));
  // The second step began at 1600, not at 1500, so only 3400 of its 3500 ms have passed.
  run_step_clock(live, t0 + milliseconds(5000));
  EXPECT_EQ(live.steps.size(), 3u);
  // Now 5100 - 1600 is exactly 3500, which is enough: a step is dropped when its time is reached,
  // not only when it is exceeded.
  run_step_clock(live, t0 + milliseconds(5100));
  EXPECT_EQ(live.steps.size(), 2u);
  // A step without a duration waits for a lock, however long.
  run_step_clock(live, t0 + std::chrono::hours(10));
  EXPECT_EQ(live.steps.size(), 2u);
  // A lock takes the front step away because it has no duration, which makes the target 20 the
  // current one.
  weight_locked(live, t0 + std::chrono::hours(10));
  ASSERT_EQ(live.steps.size(), 1u);
  EXPECT_EQ(live.steps.front().target, dec("20"));
  // The last step is never dropped, by time or by a lock.
  weight_locked(live, t0 + std::chrono::hours(11));
  run_step_clock(live, t0 + std::chrono::hours(12));
  EXPECT_EQ(live.steps.size(), 1u);
  // A timed last step stays too.
  start_scenario(live, steps_of({{"0", Approach, 1500}, {"10", Steady, 10}}), "text", t0);
  // After an hour the 1500 ms step goes, but the 10 ms step is now the last and stays, so the
  // simulator still has a target to show.
  run_step_clock(live, t0 + std::chrono::hours(1));
  ASSERT_EQ(live.steps.size(), 1u);
  EXPECT_EQ(live.steps.front().target, dec("10"));
}

TEST(SimulatorSteps, ALockDuringATimedStepChangesNothing) {
  const util::MonoTime t0{};
  Live live;
  start_scenario(live, steps_of({{"0", Motion::Approach, 1500}, {"10", Motion::Steady, 0}}), "text", t0);
  // The front step is timed, so only the clock may end it. The lock must leave the step time alone
  // too, or the step would last longer than planned.
  weight_locked(live, t0 + milliseconds(100));
  EXPECT_EQ(live.steps.size(), 2u);
  EXPECT_EQ(live.step_started, t0);
  Live none;
  weight_locked(none, t0);  // no scenario: nothing happens
  EXPECT_TRUE(none.steps.empty());
}

TEST(SimulatorSteps, UnitCycleOnABenchScaleMovesOnByLocks) {
  const util::MonoTime t0{};
  const Controls bench = indicator("600", "0.001");
  // The six steps are: approach 0 for 1500 ms, steady 0 for 3500, approach 2.5 for 2000, steady
  // 2.5 until a lock, approach 402.5 for 2500, and steady 402.5 to the end.
  const auto built =
      scenario(ScenarioInput{.kind = "unit_cycle", .weight = dec("402.5"), .wait_ms = 0, .empty = dec("2.5")}, bench);
  ASSERT_TRUE(built);
  Live live;
  start_scenario(live, built->steps, built->description, t0);
  // These sends fall exactly on the step ends: 1500, then 1500 + 3500 = 5000, then 5000 + 2000 =
  // 7000. Three of six steps remain, led by the open one at 2.5.
  run_step_clock(live, t0 + milliseconds(1500));
  run_step_clock(live, t0 + milliseconds(5000));
  run_step_clock(live, t0 + milliseconds(7000));
  ASSERT_EQ(live.steps.size(), 3u);
  EXPECT_EQ(live.steps.front().target, dec("2.5"));
  EXPECT_EQ(live.steps.front().ms, std::nullopt);
  run_step_clock(live, t0 + std::chrono::hours(1));
  EXPECT_EQ(live.steps.size(), 3u);  // the empty unit stays until its tare is locked
  // The lock also restarts the step clock at this time, so the filled unit's approach gets its
  // full 2500 ms from here.
  weight_locked(live, t0 + std::chrono::hours(1));
  ASSERT_EQ(live.steps.size(), 2u);
  EXPECT_EQ(live.steps.front().target, dec("402.5"));
  EXPECT_EQ(live.steps.front().motion, Motion::Approach);
  run_step_clock(live, t0 + std::chrono::hours(1) + milliseconds(2500));
  ASSERT_EQ(live.steps.size(), 1u);
  // This lock meets the last step, which is kept, so the filled unit stays on the scale.
  weight_locked(live, t0 + std::chrono::hours(2));
  ASSERT_EQ(live.steps.size(), 1u);
  EXPECT_EQ(live.steps.front().target, dec("402.5"));
  EXPECT_EQ(live.steps.front().motion, Motion::Steady);
}

TEST(SimulatorScenarioStep, EachMotionOnTheWeighbridge) {
  const Controls controls;
  // A fixed seed makes each run draw the same numbers, so a failure can be repeated.
  Rng rng(24301);
  // Approach from 0 ends on exactly 50000, stable, within 200 frames, every frame on a step of e.
  Decimal weight;
  int frames = 0;
  std::optional<Step> step;
  do {
    // Each frame starts from the weight of the frame before, so the loop follows the whole climb
    // and not one isolated step.
    step = scenario_step(weight, Phase{dec("50000"), Motion::Approach, std::nullopt}, controls, rng);
    ASSERT_TRUE(step);
    // Rounding a weight that is already on a step of 10 must leave it as it is, which proves that
    // no frame falls between steps.
    ASSERT_TRUE(to_unit(step->weight, dec("10")) == step->weight);
    weight = step->weight;
    // The cap of 200 frames turns an approach that never settles into a failed test and not an
    // endless loop.
    ++frames;
  } while (!step->stable && frames < 200);
  EXPECT_TRUE(step->stable);
  EXPECT_TRUE(step->weight.identical(dec("50000")));
  EXPECT_LT(frames, 200);
  // The first frames climb by 16% of the gap.
  Rng unused(1);
  // The gap is 50000, and 16% of it is 8000.
  EXPECT_EQ(scenario_step(dec("0"), Phase{dec("50000"), Motion::Approach, std::nullopt}, controls, unused),
            (Step{dec("8000"), false}));
  // The gap of 5 is smaller than one step, so the frame lands on the target and is stable at once.
  EXPECT_EQ(scenario_step(dec("49995"), Phase{dec("50000"), Motion::Approach, std::nullopt}, controls, unused),
            (Step{dec("50000"), true}));
  // Here 16% of the gap of 20 is only 3.2, which would round away and leave the weight stuck. The
  // frame moves one whole step of 10 instead and is not yet stable.
  EXPECT_EQ(scenario_step(dec("49980"), Phase{dec("50000"), Motion::Approach, std::nullopt}, controls, unused),
            (Step{dec("49990"), false}));
  // Going down works the same way: 16% of 50100 is 8016, leaving 42084, which rounds to 42080.
  EXPECT_EQ(scenario_step(dec("50100"), Phase{dec("0"), Motion::Approach, std::nullopt}, controls, unused),
            (Step{dec("42080"), false}));

  // Moving stays within 200 kg of the target (50000 x 0.004), on steps of e, never stable.
  Rng seeded(24301);
  EXPECT_EQ(scenario_step(dec("50000"), Phase{dec("50000"), Motion::Moving, std::nullopt}, controls, seeded),
            (Step{dec("50190"), false}));
  for (int k = 0; k < 500; ++k) {
    // The weight passed in is the target each time, so the frames do not build on each other and
    // each one tests the range by itself.
    step = scenario_step(dec("50000"), Phase{dec("50000"), Motion::Moving, std::nullopt}, controls, seeded);
    ASSERT_TRUE(step);
    EXPECT_FALSE(step->stable);
    EXPECT_LE((*step->weight.checked_sub(dec("50000"))).abs(), dec("200"));
    EXPECT_TRUE(to_unit(step->weight, dec("10")) == step->weight);
  }
  // A small target wobbles by at least five steps.
  for (int k = 0; k < 200; ++k) {
    // For a target of 100 the factor 0.004 gives just 0.4, less than a step. The minimum of five
    // steps of 10 applies, hence the limit of 50.
    step = scenario_step(dec("0"), Phase{dec("100"), Motion::Moving, std::nullopt}, controls, seeded);
    EXPECT_LE((*step->weight.checked_sub(dec("100"))).abs(), dec("50"));
  }

  // Drift adds one step of 10 and still reports stable, which is what makes it an anomaly.
  EXPECT_EQ(scenario_step(dec("50000"), Phase{dec("50000"), Motion::Drift, std::nullopt}, controls, rng),
            (Step{dec("50010"), true}));
  // Steady takes the target in a single frame, whatever the weight was before. The remote jump
  // relies on this to move with no unstable reading in between.
  EXPECT_EQ(scenario_step(dec("123"), Phase{dec("50000"), Motion::Steady, std::nullopt}, controls, rng),
            (Step{dec("50000"), true}));
  // A silent step yields no frame at all, so a caller must check the result before using its
  // weight.
  EXPECT_EQ(scenario_step(dec("123"), Phase{dec("50000"), Motion::Silent, 10000}, controls, rng), std::nullopt);
  // The unrounded overload figure is rounded to e as it is sent.
  EXPECT_EQ(scenario_step(dec("0"), Phase{dec("600.02"), Motion::Steady, std::nullopt}, indicator("600", "0.001"), rng),
            (Step{dec("600.020"), true}));
}

TEST(SimulatorScenario, SharedPairStartsAndRefuses) {
  const Pair pair = Pair::make();
  const util::MonoTime t0{};
  // This overload takes the input itself, builds the scenario and returns its description, the
  // same text that is then found in the live state.
  auto started = start_scenario(pair, ScenarioInput{.kind = "visit", .weight = dec("50000")}, t0);
  ASSERT_TRUE(started);
  EXPECT_EQ(*started, "The platform reads 0, then the load goes on and settles at 50000 kg");
  EXPECT_EQ(pair.live->copy().scenario, *started);
  // A refused kind must leave the shared state untouched, so the visit started above is still
  // expected afterwards.
  const auto refused = start_scenario(pair, ScenarioInput{.kind = "nonsense", .weight = dec("1")}, t0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "There is no scenario called nonsense.");
  // copy() hands out a snapshot, so it is taken after the refusal in order to show the state that
  // the refused call left behind.
  const Live live = pair.live->copy();
  EXPECT_EQ(live.scenario, *started);  // the running scenario goes on
  // All five steps of the visit are still there, as no step clock has run on this pair.
  EXPECT_EQ(live.steps.size(), 5u);
}

}  // namespace
}  // namespace scale::simulator
