// File: brv_weigh/transport/clock.h
//
// The monotonic clock the transports measure their waits with: a connection attempt, a whole
// write, a datagram read's deadline and the settling of a serial line. The kernel still does the
// waiting itself (poll with the time left), so a clock that moves faster than real time only
// shortens waits; tests inject one to see time pass without sleeping.
//
// Thread-safety: implementations must be safe to call from any thread; a transport holds a shared
// reference and may move to another thread with it.
//
//   auto clock = brv_weigh::transport::steady_monotonic_clock();
//   brv_weigh::Instant deadline = clock->now() + std::chrono::milliseconds(250);
#pragma once

#include <memory>

#include "brv_weigh/instant.h"

namespace brv_weigh::transport {

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual Instant now() const = 0;
};

// The process's steady clock, shared.
std::shared_ptr<const MonotonicClock> steady_monotonic_clock();

}  // namespace brv_weigh::transport
