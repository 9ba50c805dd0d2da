// File: brv_weigh/transport/cancel.h
//
// `CancelSignal`: a one-way signal that ends a transport's waits at once. The device worker's
// stop signal owns one and hands it to its transport (`Transport::set_cancel_signal`); once it is
// raised, every wait of the library's transports (a connection attempt, a read, the rest of a
// write, a flush, the settling of a serial line) ends without waiting out its timeout:
//   - a read answers 0 bytes (nothing arrived);
//   - an open fails with Open {endpoint, "Operation canceled"};
//   - a write or a flush fails with Io "Operation canceled" (the link stays open).
// A signal is never lowered again: a transport that saw it raised keeps answering at once until
// it is given another signal (or none).
//
// Thread-safety: `raise` and `is_raised` may be called from any thread at any time; the transport
// that watches the signal holds a shared reference, so the signal outlives every wait on it.
//
//   auto cancel = CancelSignal::create();            // TransportResult<std::shared_ptr<CancelSignal>>
//   transport->set_cancel_signal(*cancel);           // before the transport moves to its worker
//   (*cancel)->raise();                              // from another thread: the worker's wait ends
#pragma once

#include <atomic>
#include <memory>

#include "brv_weigh/transport/transport.h"

namespace brv_weigh::transport {

class CancelSignal {
 public:
  // A lowered signal, or Io when the system refuses the descriptor it is waited on with.
  [[nodiscard]] static TransportResult<std::shared_ptr<CancelSignal>> create();

  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;
  ~CancelSignal();

  // Raises the signal; raising it again changes nothing. Never blocks, never fails.
  void raise() noexcept;
  bool is_raised() const noexcept { return raised_.load(std::memory_order_acquire); }

  // For the library's transports: the descriptor their poll watches (readable once raised).
  int wait_handle() const noexcept { return fd_; }

 private:
  explicit CancelSignal(int fd) noexcept : fd_(fd) {}

  int fd_;
  std::atomic<bool> raised_{false};
};

}  // namespace brv_weigh::transport
