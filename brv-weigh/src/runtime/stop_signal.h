// File: runtime/stop_signal.h (private to the library)
//
// `StopSignal`: how the runtime stops one worker. A flag under a lock with a condition, so a
// worker sleeping between reconnection attempts wakes at once, and a transport cancel signal, so
// a worker blocked inside its transport (a connection attempt, a write, the settling of a serial
// line) wakes at once too. Set once, never cleared; each start of a worker makes a fresh one.
//
// Thread-safety: every operation may be called from any thread. The lock is a leaf.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "brv_weigh/error.h"
#include "brv_weigh/instant.h"
#include "brv_weigh/runtime/clock.h"
#include "brv_weigh/transport/cancel.h"

namespace brv_weigh::runtime::internal {

class StopSignal {
 public:
  // A signal not yet set, or Error::Transport (Io) when the system refuses the cancel descriptor.
  [[nodiscard]] static error::Result<std::shared_ptr<StopSignal>> create();

  // Sets the flag, wakes every waiter and raises the transport cancel signal.
  void set();
  bool is_set() const;

  // Waits until the signal is set or `deadline` on `clock` has come (may return earlier);
  // answers whether it is set.
  bool wait_until(const Clock& clock, Instant deadline);

  // The signal a stopping worker's transport watches.
  std::shared_ptr<const transport::CancelSignal> cancel_signal() const { return cancel_; }

 private:
  explicit StopSignal(std::shared_ptr<transport::CancelSignal> cancel) : cancel_(std::move(cancel)) {}

  const std::shared_ptr<transport::CancelSignal> cancel_;
  mutable std::mutex mutex_;
  std::condition_variable woken_;
  bool set_ = false;  // guarded by mutex_
};

}  // namespace brv_weigh::runtime::internal
