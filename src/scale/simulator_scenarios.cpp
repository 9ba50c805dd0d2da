// The one-click scenarios: building their steps, the step clock, locks and one frame of a step.
#include "scale/simulator_scenarios.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <fmt/format.h>
#include <string_view>

namespace scale::simulator {
namespace {

// The least time a load stays steady before the scenario goes on; a shorter `wait_ms` is raised to
// it in `figures_of`.
constexpr std::uint64_t kMinimumWaitMs = 1000;
// `scenario` refuses a kind that is not listed here, and the last branch of `build` takes whatever
// remains. A name added here without its own branch would therefore be built as an overload.
constexpr std::array<std::string_view, 10> kKinds = {
    "visit", "unit_cycle", "exits", "bolt", "steps_off", "never_settles", "remote_jump", "drift", "silent", "overload"};
constexpr std::string_view kTooLarge = "The scenario's weights are too large for the simulator.";

// The mantissa over a power of ten: `fixed(16, 2)` is 0.16. The result is dereferenced unchecked,
// so pass only small constants that surely fit the decimal type.
Decimal fixed(std::uint64_t mantissa, std::uint32_t scale) { return *Decimal::from_parts(mantissa, false, scale); }

// The figures of a scenario, each rounded to the unit.
struct Figures {
  Decimal unit;
  Decimal weight;
  Decimal bolt;
  Decimal person;
  Decimal empty;
  Decimal one_per_cent;
  std::uint64_t wait_ms = kMinimumWaitMs;
};

// None when a figure leaves the decimal type. Bolt, person and empty weight lose their sign, while
// the main weight keeps its own.
std::optional<Figures> figures_of(const ScenarioInput& input, const Controls& controls) {
  Figures figures;
  figures.unit = unit_of(controls, input.weight);
  const auto weight = to_unit(input.weight, figures.unit);
  const auto bolt = to_unit(input.bolt.abs(), figures.unit);
  const auto person = to_unit(input.person.abs(), figures.unit);
  const auto empty = to_unit(input.empty.abs(), figures.unit);
  if (!weight || !bolt || !person || !empty) return std::nullopt;
  // For 58870 kg and e 10 the hundredth is 588.7, rounded to 590. For 400 kg it is 4, which rounds
  // to 0; `remote_jump` covers that case by taking at least one unit.
  const auto hundredth = weight->mul_rounded(fixed(1, 2));
  const auto one_per_cent = hundredth ? to_unit(*hundredth, figures.unit) : std::nullopt;
  if (!one_per_cent) return std::nullopt;
  figures.weight = *weight;
  figures.bolt = *bolt;
  figures.person = *person;
  figures.empty = *empty;
  figures.one_per_cent = *one_per_cent;
  figures.wait_ms = std::max(input.wait_ms, kMinimumWaitMs);
  return figures;
}

// A figure as the descriptions write it: with the decimal places of the unit.
std::string figure_text(const Decimal& value, const Decimal& unit) {
  // Falls back to the value's own digits if it cannot be rescaled, so a description can still be
  // written.
  return value.rescale(unit.scale()).value_or(value).to_string();
}

Phase timed(const Decimal& target, Motion motion, std::uint64_t ms) { return Phase{target, motion, ms}; }
Phase untimed(const Decimal& target, Motion motion) { return Phase{target, motion, std::nullopt}; }

// The empty platform first, so the console sees the last vehicle gone and takes its zero check.
std::vector<Phase> empty_first() {
  // Five seconds in all: 1500 ms coming down from whatever the platform holds, then 3500 ms held
  // stable at zero.
  return {timed(Decimal{}, Motion::Approach, 1500), timed(Decimal{}, Motion::Steady, 3500)};
}

// Arriving at a weight: it approaches, then moves about it for a while.
void arrive(std::vector<Phase>& steps, const Decimal& weight) {
  steps.push_back(timed(weight, Motion::Approach, 2500));
  steps.push_back(timed(weight, Motion::Moving, 2000));
}

// Every scenario ends in a step without a time, which then lasts until another is started. An
// untimed step before the last waits for `weight_locked`, as in `unit_cycle`.
util::Result<Scenario> build(std::string_view kind, const Figures& f, const Controls& controls) {
  const auto text = [&f](const Decimal& value) { return figure_text(value, f.unit); };
  const Decimal zero;
  Scenario built;
  std::vector<Phase>& steps = built.steps;
  if (kind == "visit") {
    steps = empty_first();
    steps.push_back(timed(f.weight, Motion::Approach, 2500));
    steps.push_back(timed(f.weight, Motion::Moving, 1500));
    // An approach rather than a steady hold, so the weight closes in from wherever the wobble left
    // it and shows stable once within one unit.
    steps.push_back(untimed(f.weight, Motion::Approach));
    built.description = fmt::format("The platform reads 0, then the load goes on and settles at {} kg", text(f.weight));
  } else if (kind == "unit_cycle") {
    steps = empty_first();
    steps.push_back(timed(f.empty, Motion::Approach, 2000));
    // No time is given, so the clock stops here until the tare is locked; that lock lets the
    // filled unit arrive. The lock of the gross finds only the last step left and changes nothing.
    steps.push_back(untimed(f.empty, Motion::Steady));
    steps.push_back(timed(f.weight, Motion::Approach, 2500));
    steps.push_back(untimed(f.weight, Motion::Steady));
    built.description = fmt::format(
        "The empty unit ({} kg) stays on until its tare is locked, then the filled unit ({} kg) until its gross is "
        "locked. Filled Off clears the scale",
        text(f.empty), text(f.weight));
  } else if (kind == "exits") {
    // Starts without `empty_first`, so the weight falls from the load now on the platform.
    steps.push_back(untimed(zero, Motion::Approach));
    built.description = "The load comes off and the platform reads 0";
  } else if (kind == "bolt") {
    const auto loaded = f.weight.checked_add(f.bolt);
    if (!loaded) return util::fail(std::string(kTooLarge));
    // Takes the place of `empty_first` with the same times, but the platform rests at the bolt's
    // weight instead of zero. The load is then added on top of it.
    steps.push_back(timed(f.bolt, Motion::Approach, 1500));
    steps.push_back(timed(f.bolt, Motion::Steady, 3500));
    arrive(steps, *loaded);
    steps.push_back(untimed(*loaded, Motion::Approach));
    built.description = fmt::format("Anomaly: the empty platform reads +{} kg, then the load settles at {} kg",
                                    text(f.bolt), text(*loaded));
  } else if (kind == "steps_off") {
    const auto with_person = f.weight.checked_add(f.person);
    if (!with_person) return util::fail(std::string(kTooLarge));
    steps = empty_first();
    arrive(steps, *with_person);
    steps.push_back(timed(*with_person, Motion::Steady, f.wait_ms));
    steps.push_back(timed(f.weight, Motion::Moving, 1500));
    steps.push_back(untimed(f.weight, Motion::Steady));
    built.description = fmt::format("Anomaly: settles at {} kg, then extra weight comes off and it settles at {} kg",
                                    text(*with_person), text(f.weight));
  } else if (kind == "never_settles") {
    steps = empty_first();
    steps.push_back(timed(f.weight, Motion::Approach, 2500));
    steps.push_back(untimed(f.weight, Motion::Moving));
    built.description = fmt::format("The load keeps moving around {} kg; it never shows stable", text(f.weight));
  } else if (kind == "remote_jump") {
    // At least one unit, so the jump shows on the display: 58870 kg goes to 59460, and 400 kg with
    // e 10 goes to 410. Both steps are steady, so no unstable frame comes between them.
    const auto jumped = f.weight.checked_add(std::max(f.one_per_cent, f.unit));
    if (!jumped) return util::fail(std::string(kTooLarge));
    steps = empty_first();
    arrive(steps, f.weight);
    steps.push_back(timed(f.weight, Motion::Steady, f.wait_ms));
    steps.push_back(untimed(*jumped, Motion::Steady));
    built.description = fmt::format("Anomaly: steady at {} kg, then jumps to {} kg with no movement", text(f.weight),
                                    text(*jumped));
  } else if (kind == "drift") {
    steps = empty_first();
    arrive(steps, f.weight);
    steps.push_back(untimed(f.weight, Motion::Drift));
    built.description =
        fmt::format("Anomaly: shows stable but creeps up one step per line from {} kg", text(f.weight));
  } else if (kind == "silent") {
    steps = empty_first();
    arrive(steps, f.weight);
    steps.push_back(timed(f.weight, Motion::Steady, f.wait_ms));
    // The 10000 ms here and the "10 s" in the description must change together.
    steps.push_back(timed(f.weight, Motion::Silent, 10000));
    steps.push_back(untimed(f.weight, Motion::Steady));
    built.description = fmt::format("Fault: steady at {} kg, then sends nothing for 10 s", text(f.weight));
  } else {  // overload: Max + 20e, not rounded
    const Indicator& indicator = controls.indicator;
    const auto twenty_e = indicator.division.checked_mul(Decimal::from_int(20));
    const auto load = twenty_e ? indicator.capacity.checked_add(*twenty_e) : std::nullopt;
    if (!load) return util::fail(std::string(kTooLarge));
    steps.push_back(untimed(*load, Motion::Steady));
    built.description = fmt::format("Overload: {} kg is above Max + 9e", text(*load));
  }
  return built;
}

std::uint64_t elapsed_ms(util::MonoTime from, util::MonoTime to) {
  // A `to` before `from` counts as no time; without this the negative difference would turn into a
  // huge unsigned number and end the step at once.
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// The weight of an approach: toward the target by the larger of 16% of the gap and one unit, never
// past it.
Decimal approach(const Decimal& current, const Decimal& target, const Decimal& unit) {
  // From 0 toward 50000 with e 10 the first move is 8000 and the next 6720, 16% of the 42000 left.
  // Near the end one unit is the larger, so a gap of 30 shrinks by 10. A figure beyond the decimal
  // type goes straight to the target.
  const auto gap = target.checked_sub(current);
  if (!gap) return target;
  const Decimal distance = gap->abs();
  const Decimal sixteenth = distance.mul_rounded(fixed(16, 2)).value_or(distance);
  const Decimal move = std::min(std::max(sixteenth, unit), distance);
  const auto moved = gap->is_negative() ? current.checked_sub(move) : current.checked_add(move);
  return moved.value_or(target);
}

}  // namespace

Decimal unit_of(const Controls& controls, const Decimal& target) {
  const Decimal& division = controls.indicator.division;
  // Without a division above 0, the unit follows the target's decimal places, at most three: 12.5
  // gives 0.1 and 12 gives 1. The callers thus always get a unit above 0.
  if (division > Decimal{}) return division;
  return fixed(1, std::min<std::uint32_t>(target.scale(), 3));
}

util::Result<Scenario> scenario(const ScenarioInput& input, const Controls& controls) {
  if (std::find(kKinds.begin(), kKinds.end(), input.kind) == kKinds.end()) {
    return util::fail(fmt::format("There is no scenario called {}.", input.kind));
  }
  const auto figures = figures_of(input, controls);
  if (!figures) return util::fail(std::string(kTooLarge));
  return build(input.kind, *figures, controls);
}

// Replaces any running scenario and its clock together. Zero offset, tare and platform weight
// stay, so the first step starts from the present load.
void start_scenario(Live& live, std::vector<Phase> steps, std::string description, util::MonoTime now) {
  live.steps.assign(std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()));
  live.step_started = now;
  live.scenario = std::move(description);
}

void weight_locked(Live& live, util::MonoTime now) {
  // A lock during a timed step is ignored, since that step ends by the clock, and the last step is
  // never removed.
  if (live.steps.size() <= 1 || live.steps.front().ms) return;
  live.steps.pop_front();
  live.step_started = now;
}

void run_step_clock(Live& live, util::MonoTime now) {
  while (live.steps.size() > 1 && live.steps.front().ms) {
    const util::MonoTime started = live.step_started.value_or(now);
    if (elapsed_ms(started, now) < *live.steps.front().ms) return;
    live.steps.pop_front();
    // The next step begins at `now`, not at the moment the old one was due. A 1500 ms step seen at
    // 1600 ms gives its successor the full time from 1600, so a late call does not skip through
    // several steps unless one lasts 0 ms.
    live.step_started = now;
  }
}

// `current` is the weight the previous step left, which only `Drift` and `Approach` build on. None
// means that nothing is to be sent.
std::optional<Step> scenario_step(const Decimal& current, const Phase& phase, const Controls& controls, Rng& rng) {
  const Decimal& target = phase.target;
  const Decimal unit = unit_of(controls, target);
  Step step;
  switch (phase.motion) {
    case Motion::Silent:
      return std::nullopt;
    case Motion::Steady:
      step = {target, true};
      break;
    case Motion::Drift:
      // Counts up from the current weight, not the target, so each call adds one unit while still
      // showing stable. If the sum overflows, the weight stays where it is.
      step = {current.checked_add(unit).value_or(current), true};
      break;
    case Motion::Moving: {
      const Decimal relative = target.abs().mul_rounded(fixed(4, 3)).value_or(Decimal{});
      const Decimal least = unit.checked_mul(Decimal::from_int(5)).value_or(unit);
      // The wobble is 0.4% of the target but at least five units: 200 kg at 50000 kg, and 50 kg at
      // 10000 kg with e 10, where 0.4% would be only 40.
      const Decimal amplitude = std::max(relative, least);
      step = {target.checked_add(rng.spread(amplitude)).value_or(target), false};
      break;
    }
    case Motion::Approach: {
      const auto gap = target.checked_sub(current);
      // Within one unit the weight snaps onto the target and turns stable; this is also what keeps
      // it stable on later calls.
      if (gap && gap->abs() <= unit) {
        step = {target, true};
      } else {
        step = {approach(current, target, unit), false};
      }
      break;
    }
  }
  // Wobble and approach give figures between scale steps, so all motions are rounded here: a move
  // from 0 toward 100 gives 16, which becomes 20 with e 10.
  step.weight = to_unit(step.weight, unit).value_or(target);
  return step;
}

util::Result<std::string> start_scenario(const Pair& pair, const ScenarioInput& input, util::MonoTime now) {
  // `Controls` is copied and its lock released before `Live` is locked. A refused scenario returns
  // from the next line, leaving the running one untouched.
  const Controls controls = pair.controls->copy();
  UTIL_ASSIGN_OR_RETURN(auto built, scenario(input, controls));
  // Copied first because the lambda moves `built.description` into `Live`, and the caller needs
  // the text too.
  std::string description = built.description;
  pair.live->with([&](Live& live) { start_scenario(live, std::move(built.steps), std::move(built.description), now); });
  return description;
}

void weight_locked(const Pair& pair, util::MonoTime now) {
  pair.live->with([now](Live& live) { weight_locked(live, now); });
}

}  // namespace scale::simulator
