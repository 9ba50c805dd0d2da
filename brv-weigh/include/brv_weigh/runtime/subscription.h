// File: brv_weigh/runtime/subscription.h
//
// `Subscription`: a subscriber's end of one bounded event queue, made by `Runtime::subscribe`.
// The runtime's workers append every matching `DeviceEvent`; a full queue drops its oldest event
// (counted in the device's `events_dropped`), so a slow reader never blocks a worker. The queue
// closes when its subscription is dropped or the runtime shuts down; a closed queue still hands
// out what it holds, then answers nothing at once.
//
// Thread-safety: `recv_timeout` may be called from any number of threads at once; each event goes
// to one of them. Units: the timeout is a steady-clock duration (real time).
//
//   Subscription events = runtime.subscribe("scale-1");
//   while (auto event = events.recv_timeout(std::chrono::milliseconds(200))) handle(*event);
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "brv_weigh/runtime/events.h"

namespace brv_weigh::runtime {

namespace internal {
class SubscriberQueue;
}

class Subscription {
 public:
  Subscription(Subscription&&) noexcept;
  Subscription& operator=(Subscription&&) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  // Closes the queue and wakes every waiting receiver.
  ~Subscription();

  // The oldest queued event; when none is queued, waits up to `timeout` for one. Nothing when the
  // time ran out, or at once when the queue is closed and empty.
  std::optional<DeviceEvent> recv_timeout(std::chrono::steady_clock::duration timeout);

  // The most events the queue holds.
  std::size_t capacity() const noexcept;

 private:
  friend class Runtime;
  explicit Subscription(std::shared_ptr<internal::SubscriberQueue> queue);

  std::shared_ptr<internal::SubscriberQueue> queue_;  // null only after a move
};

}  // namespace brv_weigh::runtime
