// File: brv_weigh/runtime/clock.h
//
// The time a device runtime works with: monotonic instants for back-off, polling, silence and the
// age of the latest reading, wall-clock time for readings and monitor records, and the waits of a
// worker between reconnection attempts. `system_clock()` is the real one; `ManualClock` stands
// still until a test moves it, and a worker's wait on it jumps straight to its deadline, so
// back-off runs in no real time.
//
// Only the runtime's own timing goes through this clock. The transports measure connection
// attempts and writes with the steady clock, and a subscriber's `recv_timeout` waits real time.
//
// Thread-safety: implementations must be safe to call from any thread.
//
//   auto clock = std::make_shared<brv_weigh::runtime::ManualClock>();
//   brv_weigh::runtime::Runtime runtime(registry, {.clock = clock});
//   clock->advance(std::chrono::seconds(6));   // a silence longer than stale_after_ms
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "brv_weigh/instant.h"
#include "brv_weigh/transport/clock.h"

namespace brv_weigh::runtime {

class Clock : public transport::MonotonicClock {
 public:
  // The system time stamped on readings and monitor records.
  virtual WallTime wall_now() const = 0;

  // Blocks on `condition` until it is notified or `deadline` (on this clock) has come; may also
  // return early. REQUIRES: `lock` is held and locks the mutex the notifier takes; it is held
  // again on return.
  virtual void wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                          Instant deadline) const = 0;
};

// The steady and system clocks of the process, shared.
std::shared_ptr<const Clock> system_clock();

// A clock for tests. Both readings move together, only by `advance`, or when a wait's deadline
// lies ahead: the wait then moves the clock to its deadline and returns at once.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime wall_start = WallTime{}) : wall_(wall_start) {}

  Instant now() const override;
  WallTime wall_now() const override;
  void wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                  Instant deadline) const override;

  void advance(Instant::duration by);

 private:
  mutable std::mutex mutex_;
  mutable Instant mono_{};  // guarded by mutex_
  mutable WallTime wall_;   // guarded by mutex_
};

}  // namespace brv_weigh::runtime
