// The clock every time-dependent behaviour reads, so tests can move time without sleeping: the
// console's records and time-outs, and the weighing library's runtime and transports alike.
//
// Implementations are thread-safe. `system_clock()` is the real one; `ManualClock` only moves
// when told, and a wait on it jumps straight to its deadline, so back-off runs in no real time:
//
//   util::ManualClock clock(util::from_unix_ms(1'700'000'000'000));
//   clock.advance(std::chrono::seconds(30));
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace util {

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time: what timestamps of records are made from.
  virtual WallTime now() const = 0;
  // Monotonic time: what intervals and time-outs are measured with.
  virtual MonoTime monotonic() const = 0;
  // Blocks on `condition` until it is notified or `deadline` (on this clock's monotonic time) has
  // come; may also return early. REQUIRES: `lock` is held and locks the mutex the notifier takes;
  // it is held again on return.
  virtual void wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                          MonoTime deadline) const;
};

// The process's real clock, also as a shared handle for owners that keep one.
Clock& system_clock();
std::shared_ptr<const Clock> shared_system_clock();

// A clock that stands still until advanced; both readings move together.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime start = WallTime{}) : wall_(start) {}
  WallTime now() const override;
  MonoTime monotonic() const override;
  // Moves both readings to `deadline` when it lies ahead, and returns at once.
  void wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                  MonoTime deadline) const override;
  void advance(std::chrono::nanoseconds by);
  void set_wall(WallTime to);  // moves the wall clock only (a clock change)

 private:
  mutable std::mutex mutex_;
  mutable WallTime wall_;     // guarded by mutex_
  mutable MonoTime mono_{};   // guarded by mutex_
};

WallTime from_unix_ms(std::int64_t ms);
std::int64_t unix_ms(WallTime t);
// Milliseconds since 1970-01-01 00:00 UTC, 0 for a time before 1970 (the unsigned figures of
// readings and monitor entries).
std::uint64_t unix_ms_from_1970(WallTime t);
std::int64_t unix_seconds(WallTime t);

}  // namespace util
