// The clock every time-dependent behaviour reads, so tests can move time without sleeping.
//
// Implementations are thread-safe. `system_clock()` is the real one; `ManualClock` only moves
// when told:
//
//   util::ManualClock clock(util::from_unix_ms(1'700'000'000'000));
//   clock.advance(std::chrono::seconds(30));
#pragma once

#include <chrono>
#include <cstdint>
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
};

// The process's real clock.
Clock& system_clock();

// A clock that stands still until advanced; both readings move together.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime start = WallTime{}) : wall_(start) {}
  WallTime now() const override;
  MonoTime monotonic() const override;
  void advance(std::chrono::nanoseconds by);
  void set_wall(WallTime to);  // moves the wall clock only (a clock change)

 private:
  mutable std::mutex mutex_;
  WallTime wall_;             // guarded by mutex_
  MonoTime mono_{};           // guarded by mutex_
};

WallTime from_unix_ms(std::int64_t ms);
std::int64_t unix_ms(WallTime t);
// Milliseconds since 1970-01-01 00:00 UTC, 0 for a time before 1970 (the unsigned figures of
// readings and monitor entries).
std::uint64_t unix_ms_from_1970(WallTime t);
std::int64_t unix_seconds(WallTime t);

}  // namespace util
