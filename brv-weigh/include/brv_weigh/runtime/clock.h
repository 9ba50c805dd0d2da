// File: brv_weigh/runtime/clock.h
//
// The time a device runtime works with: monotonic instants for back-off, polling, silence and the
// age of the latest reading, wall-clock time for readings and monitor records, and the waits of a
// worker between reconnection attempts. `util::shared_system_clock()` is the real one; `ManualClock` stands
// still until a test moves it, and a worker's wait on it jumps straight to its deadline, so
// back-off runs in no real time. Both are the console's util::Clock and util::ManualClock.
//
// Only the runtime's own timing goes through this clock. The transports measure connection
// attempts and writes with their own (transport/clock.h), and a subscriber's `recv_timeout` waits real time.
//
// Thread-safety: implementations must be safe to call from any thread.
//
//   auto clock = std::make_shared<brv_weigh::runtime::ManualClock>();
//   brv_weigh::runtime::Runtime runtime(registry, {.clock = clock});
//   clock->advance(std::chrono::seconds(6));   // a silence longer than stale_after_ms
#pragma once

#include "brv_weigh/instant.h"
#include "util/clock.h"

namespace brv_weigh::runtime {

// `monotonic()` for instants, `now()` for the wall-clock time stamped on readings and monitor
// records, `wait_until` for a worker's waits.
using Clock = util::Clock;
using ManualClock = util::ManualClock;

}  // namespace brv_weigh::runtime
