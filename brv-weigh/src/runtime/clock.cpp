#include "brv_weigh/runtime/clock.h"

namespace brv_weigh::runtime {
namespace {

class SystemClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  void wait_until(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                  Instant deadline) const override {
    condition.wait_until(lock, deadline);
  }
};

}  // namespace

std::shared_ptr<const Clock> system_clock() {
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

Instant ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return mono_;
}

WallTime ManualClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

void ManualClock::wait_until(std::condition_variable&, std::unique_lock<std::mutex>&, Instant deadline) const {
  std::lock_guard lock(mutex_);
  if (deadline > mono_) {
    wall_ += std::chrono::duration_cast<WallTime::duration>(deadline - mono_);
    mono_ = deadline;
  }
}

void ManualClock::advance(Instant::duration by) {
  std::lock_guard lock(mutex_);
  mono_ += by;
  wall_ += std::chrono::duration_cast<WallTime::duration>(by);
}

}  // namespace brv_weigh::runtime
