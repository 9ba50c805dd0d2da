// Helpers shared by the transport tests: a clock that moves on every reading, so waits measured
// against it end without real time passing.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "brv_weigh/transport/clock.h"
#include "brv_weigh/transport/context.h"

namespace brv_weigh::transport::testing {

// Every `now()` answers a time `step` later than the one before.
class StepClock final : public MonotonicClock {
 public:
  explicit StepClock(Instant::duration step) : step_(step.count()) {}
  Instant monotonic() const override { return Instant(Instant::duration(ticks_.fetch_add(step_) + step_)); }
  WallTime now() const override { return WallTime{}; }
  int readings() const { return static_cast<int>(ticks_.load() / step_); }

 private:
  Instant::rep step_;
  mutable std::atomic<Instant::rep> ticks_{0};
};

inline TransportContext stepping_context(Instant::duration step) {
  return TransportContext{.clock = std::make_shared<StepClock>(step), .list_ports = {}};
}

}  // namespace brv_weigh::transport::testing
