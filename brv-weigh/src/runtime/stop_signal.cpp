/*
 * set() writes the flag before it notifies and raises the cancel signal, so a worker woken by
 * either route already finds is_set() true.
 */
#include "runtime/stop_signal.h"

namespace brv_weigh::runtime::internal {

error::Result<std::shared_ptr<StopSignal>> StopSignal::create() {
  auto cancel = transport::CancelSignal::create();
  if (!cancel) return std::unexpected(error::Error(cancel.error()));
  return std::shared_ptr<StopSignal>(new StopSignal(std::move(*cancel)));
}

void StopSignal::set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  woken_.notify_all();
  cancel_->raise();
}

bool StopSignal::is_set() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool StopSignal::wait_until(const Clock& clock, Instant deadline) {
  std::unique_lock lock(mutex_);
  // Without this check, a set() made before the wait would go unnoticed until the deadline.
  if (!set_) clock.wait_until(woken_, lock, deadline);
  return set_;
}

}  // namespace brv_weigh::runtime::internal
