// File: util/stop_request.h
//
// The request to end the run: made once, by a termination signal (Ctrl+C, a service stop) or by
// the run's own end, and never taken back. Work that waits on something outside the process (a
// request on its way to the server) looks at it while it waits and gives up once it is made; what
// it abandons is left as it was before it began.
//
// Thread-safe: made from any thread, read from any thread without a lock.
//
//   auto stop = std::make_shared<util::StopRequest>();
//   stop->make(SIGTERM);                        // the thread that waits for the signals
//   if (stop->made()) return abandoned;         // a transfer's progress check
//   if (auto signal = stop->signal()) ...       // what ended the run
#pragma once

#include <atomic>
#include <optional>

namespace util {

class StopRequest {
 public:
  // Makes the request; only the first one counts, with the signal it names (none: the run ended
  // by itself). Tells whether this call made it.
  bool make(std::optional<int> signal = std::nullopt) {
    bool expected = false;
    if (!made_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
    signal_.store(signal.value_or(0), std::memory_order_release);
    signalled_.store(true, std::memory_order_release);
    return true;
  }

  bool made() const { return made_.load(std::memory_order_acquire); }

  // The termination signal that made the request; none before it is made, or when the run ended by
  // itself first.
  std::optional<int> signal() const {
    if (!signalled_.load(std::memory_order_acquire)) return std::nullopt;
    const int number = signal_.load(std::memory_order_acquire);
    return number == 0 ? std::nullopt : std::optional<int>(number);
  }

 private:
  std::atomic<bool> made_{false};
  std::atomic<bool> signalled_{false};  // set once signal_ holds the first request's signal
  std::atomic<int> signal_{0};
};

}  // namespace util
