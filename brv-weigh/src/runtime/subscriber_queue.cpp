/*
 * Carries events from publishers to subscribers: SubscriberList offers each event to the open
 * queues that want it, and a Subscription pops from its own queue with a timeout. A full queue
 * loses its oldest events, so a publisher does not wait for a slow receiver. Closing is final and
 * only marks the queue; the list erases it at a later add or locked publish.
 */
#include "runtime/subscriber_queue.h"

#include <algorithm>

#include "brv_weigh/runtime/subscription.h"

namespace brv_weigh::runtime {
namespace internal {

// A capacity of 0 becomes 1; with 0, the loop in push would call pop_front on an empty deque.
SubscriberQueue::SubscriberQueue(std::optional<std::string> filter, std::size_t capacity)
    : filter_(std::move(filter)), capacity_(std::max<std::size_t>(capacity, 1)) {}

bool SubscriberQueue::push(DeviceEvent event) {
  bool dropped = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    while (events_.size() >= capacity_) {
      events_.pop_front();
      dropped = true;
    }
    events_.push_back(std::move(event));
  }
  arrived_.notify_one();
  return dropped;
}

std::optional<DeviceEvent> SubscriberQueue::pop(std::chrono::steady_clock::duration timeout) {
  // A wait of a year stands for any longer one, so the deadline cannot overflow.
  constexpr std::chrono::steady_clock::duration kLongestWait = std::chrono::hours(24 * 365);
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, std::min(timeout, kLongestWait), [&] { return !events_.empty() || closed_; });
  // Tests the events, not closed_, so a closed queue still hands out what it holds; nullopt means
  // a timeout, or closed and drained.
  if (events_.empty()) return std::nullopt;
  DeviceEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void SubscriberQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  arrived_.notify_all();
}

bool SubscriberQueue::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void SubscriberList::add(std::shared_ptr<SubscriberQueue> queue) {
  std::lock_guard lock(mutex_);
  std::erase_if(queues_, [](const auto& existing) { return existing->is_closed(); });
  queues_.push_back(std::move(queue));
  queue_count_ = queues_.size();
}

std::size_t SubscriberList::publish(const DeviceEvent& event) {
  std::lock_guard lock(mutex_);
  std::erase_if(queues_, [](const auto& queue) { return queue->is_closed(); });
  queue_count_ = queues_.size();
  std::size_t dropped = 0;
  for (const auto& queue : queues_) {
    if (queue->wants(event.device()) && queue->push(event)) ++dropped;
  }
  return dropped;
}

std::size_t SubscriberList::publish(const reading::Reading& reading) {
  // Reads the count without the lock, so a queue being added at this moment can miss the reading.
  // The count may still include closed queues, which are erased below.
  if (queue_count_.load() == 0) return 0;
  std::lock_guard lock(mutex_);
  std::erase_if(queues_, [](const auto& queue) { return queue->is_closed(); });
  queue_count_ = queues_.size();
  std::size_t dropped = 0;
  for (const auto& queue : queues_) {
    if (queue->wants(reading.device) && queue->push(DeviceEvent::Reading{reading})) ++dropped;
  }
  return dropped;
}

void SubscriberList::close_all() {
  std::lock_guard lock(mutex_);
  // Closes before clearing, because a Subscription shares ownership of its queue and a receiver
  // may be blocked in pop.
  for (const auto& queue : queues_) queue->close();
  queues_.clear();
  queue_count_ = 0;
}

}  // namespace internal

Subscription::Subscription(std::shared_ptr<internal::SubscriberQueue> queue) : queue_(std::move(queue)) {}
Subscription::Subscription(Subscription&&) noexcept = default;
Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    // Closes the queue being replaced, so the list can erase it; dropping the pointer alone would
    // leave it open there.
    if (queue_) queue_->close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}
Subscription::~Subscription() {
  if (queue_) queue_->close();
}

std::optional<DeviceEvent> Subscription::recv_timeout(std::chrono::steady_clock::duration timeout) {
  if (!queue_) return std::nullopt;
  return queue_->pop(timeout);
}

std::size_t Subscription::capacity() const noexcept { return queue_ ? queue_->capacity() : 0; }

}  // namespace brv_weigh::runtime
