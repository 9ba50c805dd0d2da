/*
 * Judges whether a weight has settled by comparing the spread of recent values with an allowed
 * variation. StabilityEstimator::update feeds a usable value to State::judge, which adds it to a
 * sliding time window and answers from the window's largest and smallest value and from how long
 * the spread has stayed within the limit. Two ordered queues keep those extremes at their fronts,
 * so the window is not searched on each reading. A reading without a value or with an abnormal
 * status empties the state. Times passed as `now` must come from one clock.
 */
#include "brv_weigh/stability.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/ring.h"

namespace brv_weigh::stability {

using reading::Stability;
using reading::StabilitySource;

error::Status StabilityConfig::validate() const {
  // Failures are collected rather than returned at the first one, so a config with two mistakes is
  // reported once with both, joined by "; ".
  std::vector<std::string> failures;
  // The upper limit is also the capacity judge() keeps in history; a larger count could not be
  // reached and the verdict would stay Unknown.
  if (samples < 2 || samples > StabilityEstimator::kMaxSamples) {
    failures.push_back(fmt::format("samples must be between 2 and {}, got {}", StabilityEstimator::kMaxSamples, samples));
  }
  if (window_ms == 0) failures.emplace_back("window_ms must be greater than 0");
  if (max_sample_age_ms == 0) failures.emplace_back("max_sample_age_ms must be greater than 0");
  if (max_variation.is_negative()) {
    failures.push_back(fmt::format("max_variation must not be negative, got {}", max_variation.to_string()));
  }
  if (failures.empty()) return {};
  return std::unexpected(error::Error::Config{fmt::format("stability: {}", fmt::join(failures, "; "))});
}

namespace {

struct WindowSample {
  Decimal value;
  // Links a history entry to its copies in maxima and minima. Values cannot do that: after 5, 5
  // the maxima hold just the second 5, which must stay when the first one leaves.
  std::uint64_t seq = 0;
  Instant at;
};

}  // namespace

struct StabilityEstimator::State {
  explicit State(StabilityConfig settings)
      : config(std::move(settings)),
        window(saturating_millis(config.window_ms)),
        min_stable(saturating_millis(config.min_stable_ms)),
        max_sample_age(saturating_millis(config.max_sample_age_ms)) {}

  void reset() noexcept {
    history.clear();
    maxima.clear();
    minima.clear();
    last_at.reset();
    last_unit.reset();
    stable_since.reset();
  }

  // History must not be empty. The queues keep arrival order too, so the oldest sample can only
  // sit at their fronts.
  void drop_oldest() noexcept {
    const std::uint64_t seq = history.front().seq;
    history.pop_front();
    if (!maxima.empty() && maxima.front().seq == seq) maxima.pop_front();
    if (!minima.empty() && minima.front().seq == seq) minima.pop_front();
  }

  // Steps 2 to 9 for a reading with a value and a Normal status.
  Stability judge(const Decimal& value, const std::optional<reading::Unit>& unit, Instant now) {
    // A change of unit, a clock that went back or too long a gap makes older samples incomparable,
    // so judging starts again from this reading.
    if (last_at && (unit != last_unit || now < *last_at || now - *last_at > max_sample_age)) reset();
    last_unit = unit;
    last_at = now;

    if (history.size() == kMaxSamples) drop_oldest();
    const WindowSample sample{value, next_seq, now};
    history.push_back(sample);
    while (!maxima.empty() && maxima.back().value <= value) maxima.pop_back();
    // Values 10, 12, 11 leave 12, 11 in maxima and 10, 11 in minima, a spread of 2. A dropped
    // value could not become the extreme again before the newer one leaves.
    maxima.push_back(sample);
    while (!minima.empty() && minima.back().value >= value) minima.pop_back();
    minima.push_back(sample);
    ++next_seq;

    while (!history.empty() && (history.front().at > now || now - history.front().at > window)) drop_oldest();

    std::optional<Decimal> spread;
    if (!maxima.empty() && !minima.empty()) spread = maxima.front().value.checked_sub(minima.front().value);
    const bool enough = history.size() >= config.samples;
    // A subtraction without a result counts as too wide a spread.
    if (!spread || *spread > config.max_variation) {
      stable_since.reset();
      return enough ? Stability::Unstable : Stability::Unknown;
    }
    // The calm period starts with the first sample, before there are enough of them. With
    // min_stable_ms 1000, samples 5, a wide window and equal values every 200 ms, the reading at
    // 800 ms is Unstable and the one at 1000 ms Stable.
    if (!stable_since) stable_since = now;
    if (!enough) return Stability::Unknown;
    if (*stable_since > now) return Stability::Unstable;
    return now - *stable_since >= min_stable ? Stability::Stable : Stability::Unstable;
  }

  // Must stay declared ahead of the durations, which the constructor computes from it.
  const StabilityConfig config;
  const Instant::duration window;
  const Instant::duration min_stable;
  const Instant::duration max_sample_age;

  internal::Ring<WindowSample> history;  // arrival order, at most kMaxSamples
  internal::Ring<WindowSample> maxima;   // values strictly decreasing from the front
  internal::Ring<WindowSample> minima;   // values strictly increasing from the front
  std::uint64_t next_seq = 0;
  std::optional<Instant> last_at;
  std::optional<reading::Unit> last_unit;
  std::optional<Instant> stable_since;
};

error::Result<StabilityEstimator> StabilityEstimator::create(StabilityConfig config) {
  if (auto valid = config.validate(); !valid) return std::unexpected(std::move(valid).error());
  return StabilityEstimator(std::make_unique<State>(std::move(config)));
}

StabilityEstimator::StabilityEstimator(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
// A moved-from estimator has a null state_, which update(), reset() and config() would
// dereference; it may only be assigned to or destroyed.
StabilityEstimator::StabilityEstimator(StabilityEstimator&&) noexcept = default;
StabilityEstimator& StabilityEstimator::operator=(StabilityEstimator&&) noexcept = default;
StabilityEstimator::~StabilityEstimator() = default;

void StabilityEstimator::update(reading::Reading& reading, Instant now) {
  Stability verdict = Stability::Unknown;
  if (reading.value && reading.status.is_normal()) {
    verdict = state_->judge(*reading.value, reading.unit, now);
  } else {
    state_->reset();
  }
  // The judging above has already run, so the window is up to date if a later reading brings no
  // verdict from the device.
  if (reading.stability_source == StabilitySource::Device) return;
  reading.stability = verdict;
  reading.stability_source = verdict == Stability::Unknown ? StabilitySource::Unknown : StabilitySource::Software;
}

void StabilityEstimator::reset() noexcept { state_->reset(); }

const StabilityConfig& StabilityEstimator::config() const noexcept { return state_->config; }

}  // namespace brv_weigh::stability
