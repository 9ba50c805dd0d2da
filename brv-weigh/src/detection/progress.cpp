// The bounded progress queue: drops the oldest event when full, never waits for its reader.
#include "brv_weigh/detection/progress.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace brv_weigh::detection {

// The queue and every callback it hands out share this state, so a callback may still be called
// after the queue is gone.
struct ProgressQueue::State {
  explicit State(std::size_t limit) : capacity(limit) {}
  const std::size_t capacity;
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<DetectionProgress> events;  // guarded by mutex
  std::uint64_t dropped = 0;             // guarded by mutex
  bool closed = false;                   // guarded by mutex
};

// A capacity of 0 becomes 1; otherwise the callback's loop would pop from an empty deque.
ProgressQueue::ProgressQueue(std::size_t capacity) : state_(std::make_shared<State>(capacity == 0 ? 1 : capacity)) {}

ProgressQueue::~ProgressQueue() {
  std::lock_guard lock(state_->mutex);
  // Callbacks that outlive the queue see this flag and return without storing anything.
  state_->closed = true;
  state_->events.clear();
}

ProgressCallback ProgressQueue::callback() const {
  return [state = state_](const DetectionProgress& event) {
    {
      std::lock_guard lock(state->mutex);
      if (state->closed) return;
      // With capacity 2 and A, B queued, C pushes out A: B and C remain and dropped grows by 1.
      while (state->events.size() >= state->capacity) {
        state->events.pop_front();
        ++state->dropped;
      }
      state->events.push_back(event);
    }
    // The lock is released first, so the woken reader does not block on it at once.
    state->arrived.notify_one();
  };
}

std::optional<DetectionProgress> ProgressQueue::recv_timeout(std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(state_->mutex);
  // The predicate absorbs spurious wakeups and returns at once when an event is already queued.
  state_->arrived.wait_for(lock, timeout, [&] { return !state_->events.empty(); });
  if (state_->events.empty()) return std::nullopt;
  DetectionProgress event = std::move(state_->events.front());
  state_->events.pop_front();
  return event;
}

std::uint64_t ProgressQueue::dropped() const {
  std::lock_guard lock(state_->mutex);
  return state_->dropped;
}

}  // namespace brv_weigh::detection
