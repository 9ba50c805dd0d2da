// File: brv_weigh/stability.h
//
// Software stability: the `StabilityEstimator` judges whether a weight is steady from the
// spread (highest minus lowest value) of the recent readings, for readings whose frame said
// nothing about motion. A reading the indicator marked stable or moving keeps the indicator's
// verdict, and its value still enters the window.
//
// The window holds only readings with a value and a Normal status, in one unit, without a
// silence longer than `max_sample_age_ms`, at most `window_ms` old and at most 1024 of them;
// anything else starts it afresh. `update` costs amortised constant time (monotonic queues for
// the highest and lowest value) and allocates nothing once the queues have grown.
//
// Thread-safety: an estimator has no lock; one thread uses it at a time (it may move between
// threads with its owner). Units: times in milliseconds of the monotonic instants passed in,
// `max_variation` in the readings' own unit. The estimator never reads a clock.
//
//   auto estimator = StabilityEstimator::create({.samples = 3, .window_ms = 2000,
//       .max_variation = *Decimal::parse("0.5"), .min_stable_ms = 0, .max_sample_age_ms = 1000});
//   estimator->update(reading, now);  // reading.stability / stability_source now set
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "brv_weigh/decimal.h"
#include "brv_weigh/error.h"
#include "brv_weigh/instant.h"
#include "brv_weigh/reading.h"

namespace brv_weigh::stability {

// The settings of the judgement (a profile's `stability` section, or built by the console).
struct StabilityConfig {
  std::size_t samples = 0;             // readings the window needs before a verdict; 2..=1024
  std::uint64_t window_ms = 0;         // readings older than this leave the window; above 0
  Decimal max_variation;               // the largest steady spread; not negative
  std::uint64_t min_stable_ms = 0;     // how long the spread must have stayed in band; any
  std::uint64_t max_sample_age_ms = 0; // the longest gap between readings; above 0

  // Every failed check, in order, as Error::Config "stability: a; b; ...":
  // "samples must be between 2 and 1024, got {}", "window_ms must be greater than 0",
  // "max_sample_age_ms must be greater than 0", "max_variation must not be negative, got {}".
  [[nodiscard]] error::Status validate() const;
};

class StabilityEstimator {
 public:
  // The most samples the window keeps.
  static constexpr std::size_t kMaxSamples = 1024;

  // An estimator with an empty window, or the error of `config.validate()`.
  [[nodiscard]] static error::Result<StabilityEstimator> create(StabilityConfig config);

  StabilityEstimator(StabilityEstimator&&) noexcept;
  StabilityEstimator& operator=(StabilityEstimator&&) noexcept;
  ~StabilityEstimator();

  // Adds `reading` (taken at the monotonic instant `now`) to the window and, unless its
  // `stability_source` is Device, writes the verdict into `reading.stability` and
  // `reading.stability_source` (Unknown with Unknown, else Software). Never fails.
  void update(reading::Reading& reading, Instant now);

  // Empties the window and forgets the last reading's time and unit and the stable mark; the
  // sample numbering keeps counting.
  void reset() noexcept;

  const StabilityConfig& config() const noexcept;

 private:
  struct State;
  explicit StabilityEstimator(std::unique_ptr<State> state) noexcept;

  std::unique_ptr<State> state_;  // never null but after a move
};

}  // namespace brv_weigh::stability
