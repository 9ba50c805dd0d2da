// File: brv_weigh/transport/clock.h
//
// The clock the transports measure their waits with: a connection attempt, a whole write, a
// datagram read's deadline and the settling of a serial line, all on its monotonic time. The
// kernel still does the waiting itself (poll with the time left), so a clock that moves faster
// than real time only shortens waits; tests inject one to see time pass without sleeping. It is
// the console's one clock interface, util::Clock.
//
// Thread-safety: implementations must be safe to call from any thread; a transport holds a shared
// reference and may move to another thread with it.
//
//   auto clock = util::shared_system_clock();
//   brv_weigh::Instant deadline = clock->monotonic() + std::chrono::milliseconds(250);
#pragma once

#include "brv_weigh/instant.h"
#include "util/clock.h"

namespace brv_weigh::transport {

using MonotonicClock = util::Clock;

}  // namespace brv_weigh::transport
