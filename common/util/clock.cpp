/*
 * Provides a clock that reads the system's time, one that moves only by request, and conversions
 * between wall time and Unix counts. The real clock inherits the blocking wait. The manual clock
 * answers from two stored readings under its own mutex and turns a wait into a jump of both.
 */
#include "util/clock.h"

namespace util {
namespace {

class SystemClock final : public Clock {
 public:
  WallTime now() const override { return std::chrono::system_clock::now(); }
  MonoTime monotonic() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

// Suits only a clock whose monotonic() is steady_clock's time; one with its own time must override
// this.
void Clock::wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                       MonoTime deadline) const {
  condition.wait_until(lock, deadline);
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

std::shared_ptr<const Clock> shared_system_clock() {
  // The clock lives as long as the process: the handle owns nothing.
  return std::shared_ptr<const Clock>(std::shared_ptr<void>(), &system_clock());
}

WallTime ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

MonoTime ManualClock::monotonic() const {
  std::lock_guard lock(mutex_);
  return mono_;
}

void ManualClock::wait_until(std::condition_variable&, std::unique_lock<std::mutex>&, MonoTime deadline) const {
  std::lock_guard lock(mutex_);
  // A deadline already reached changes nothing, so time never runs backwards here.
  if (deadline > mono_) {
    wall_ += std::chrono::duration_cast<WallTime::duration>(deadline - mono_);
    mono_ = deadline;
  }
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  wall_ += std::chrono::duration_cast<WallTime::duration>(by);
  mono_ += by;
}

void ManualClock::set_wall(WallTime to) {
  std::lock_guard lock(mutex_);
  wall_ = to;
}

WallTime from_unix_ms(std::int64_t ms) { return WallTime{std::chrono::milliseconds(ms)}; }

std::int64_t unix_ms(WallTime t) {
  // Floor, not a cast that truncates towards zero: half a millisecond before 1970 gives -1, not 0.
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::uint64_t unix_ms_from_1970(WallTime t) {
  const std::int64_t ms = unix_ms(t);
  // Without the test a negative count would wrap to a huge unsigned one.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::int64_t unix_seconds(WallTime t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace util
