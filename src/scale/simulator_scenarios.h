// File: scale/simulator_scenarios.h
//
// One-click scenarios of the built-in scale simulator: a delivery, or a problem the console's
// weighing checks must catch (a bolt under the deck, a person stepping off, a load that never
// settles, a remote jump, creep, a line that falls silent, an overload). A scenario is a list of
// steps (`Phase`, scale/simulator.h); each moves the weight one way toward a target, for a time or
// until a weight is locked from the scale. Figures are rounded to the indicator's step, so the same
// scenarios suit a weighbridge and a bench scale.
//
// The running scenario lives in the device's `Live`: its remaining steps, when the first of them
// began (a monotonic time, so time with no transport open counts too) and its description. The
// transport asks `run_step_clock` and `scenario_step` for each send; the lock path tells it of a
// lock with `weight_locked`.
//
// Thread-safety: the functions taking a `Live` expect its lock held by the caller; those taking a
// `Pair` copy `Controls` first, then hold `Live`'s lock (never both).
//
//   auto built = scenario(ScenarioInput{.kind = "visit", .weight = w}, controls);
//   if (!built) return util::fail(built.error());     // "There is no scenario called ..."
//   start_scenario(live, built->steps, built->description, clock.monotonic());
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scale/simulator.h"
#include "util/clock.h"
#include "util/result.h"

namespace scale::simulator {

// The figures a scenario uses (the `scenario` argument of the simulator command). Weights in kg.
struct ScenarioInput {
  std::string kind;          // which scenario: visit, unit_cycle, exits, bolt, steps_off,
                             // never_settles, remote_jump, drift, silent, overload
  Decimal weight;            // the vehicle's weight (on a bench scale, the filled unit's)
  Decimal bolt;              // a bolt wedged under the deck
  Decimal person;            // a person on the platform
  std::uint64_t wait_ms = 0; // how long the vehicle stays settled before something changes; below 1000 counts as 1000
  Decimal empty;             // the empty container of a whole unit
};

// A built scenario: its steps (the last without a duration) and its description.
struct Scenario {
  std::vector<Phase> steps;
  std::string description;
};

// One frame of a step: the weight and whether the frame shows it stable.
struct Step {
  Decimal weight;
  bool stable = false;
  friend bool operator==(const Step& a, const Step& b) { return a.weight.identical(b.weight) && a.stable == b.stable; }
};

// The step a weight moves in: e when e > 0, otherwise 1 in the target's last decimal place, at most
// three places (402.5: 0.1; 12.34567: 0.001; 50000: 1).
Decimal unit_of(const Controls& controls, const Decimal& target);

// The steps and description of a one-click scenario. Refusals: "There is no scenario called {kind}."
// for a kind not known; "The scenario's weights are too large for the simulator." when its figures
// are beyond the decimal type. Changes nothing.
[[nodiscard]] util::Result<Scenario> scenario(const ScenarioInput& input, const Controls& controls);

// Starts a scenario: replaces any running one, starts the step clock at `now` and sets
// live.scenario. The zero offset, the tare and the weight stay as they are.
void start_scenario(Live& live, std::vector<Phase> steps, std::string description, util::MonoTime now);

// A weight was locked from this simulator: when more than one step is left and the first waits for a
// lock, it is dropped and the step clock starts again at `now`; otherwise nothing happens.
void weight_locked(Live& live, util::MonoTime now);

// The step clock, run at the start of every send while steps are left: timed steps whose time is up
// are dropped, the clock starting again at `now` each time. The last step is never dropped, and a
// step without a duration is left only by a lock.
void run_step_clock(Live& live, util::MonoTime now);

// One frame of `phase` with the transport's weight `current`: the new weight and its stability, or
// none for a silent step (the weight then stays). `rng` makes the wobble of a moving step.
std::optional<Step> scenario_step(const Decimal& current, const Phase& phase, const Controls& controls, Rng& rng);

// `scenario` then `start_scenario` on a shared pair: gives the description, or the refusal with
// nothing changed.
[[nodiscard]] util::Result<std::string> start_scenario(const Pair& pair, const ScenarioInput& input,
                                                       util::MonoTime now);

// `weight_locked` under the pair's Live lock.
void weight_locked(const Pair& pair, util::MonoTime now);

}  // namespace scale::simulator
