// File: runtime/subscriber_queue.h (private to the library)
//
// One subscriber's bounded first-in-first-out queue of events, and the subscriber list that the
// runtime and every device's worker share. Publishing (see SubscriberList::publish) holds the
// list's lock and, inside it, each queue's lock in turn; a queue's lock is taken by nothing else
// but its own receivers.
//
// Thread-safety: both types are safe to use from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "brv_weigh/runtime/events.h"

namespace brv_weigh::runtime::internal {

class SubscriberQueue {
 public:
  // REQUIRES: capacity >= 1.
  SubscriberQueue(std::optional<std::string> filter, std::size_t capacity);

  // Whether events of `device` belong in this queue: no filter, or the same id.
  bool wants(const std::string& device) const { return !filter_ || *filter_ == device; }

  // Appends `event`, first dropping the oldest while the queue holds its capacity or more, and
  // wakes one receiver. Answers whether an event was dropped to make room. A closed queue drops
  // `event` itself and answers false.
  bool push(DeviceEvent event);

  std::optional<DeviceEvent> pop(std::chrono::steady_clock::duration timeout);

  // Marks the queue closed and wakes every receiver.
  void close();
  bool is_closed() const;

  std::size_t capacity() const noexcept { return capacity_; }

 private:
  const std::optional<std::string> filter_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<DeviceEvent> events_;  // guarded by mutex_
  bool closed_ = false;             // guarded by mutex_
};

// The queues of every subscription of one runtime.
class SubscriberList {
 public:
  // Appends `queue`, removing the closed ones.
  void add(std::shared_ptr<SubscriberQueue> queue);

  // Delivers a copy of `event` to every open queue that wants its device, in the order the queues
  // were added, removing the closed ones first. Answers how many queues dropped an event to make
  // room.
  std::size_t publish(const DeviceEvent& event);
  // The same for a Reading event of `reading`, made only for the queues that want it: with none,
  // nothing is copied and no lock is taken.
  std::size_t publish(const reading::Reading& reading);

  // Closes every queue and forgets them.
  void close_all();

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<SubscriberQueue>> queues_;  // guarded by mutex_
  std::atomic<std::size_t> queue_count_{0};               // queues_.size(), written under mutex_
};

}  // namespace brv_weigh::runtime::internal
