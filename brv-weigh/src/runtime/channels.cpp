/*
 * Passes commands, their answers and a worker's final state between threads, each object under its
 * own mutex. Requests leave in the order they came, while an answer and an exit are each set once
 * and later attempts change nothing. Waiters test the stored state under the lock, so a result
 * that arrives before the wait is not missed.
 */
#include "runtime/channels.h"

namespace brv_weigh::runtime::internal {

void CommandReply::send(error::Status result) {
  {
    std::lock_guard lock(mutex_);
    if (result_) return;
    result_ = std::move(result);
  }
  answered_.notify_all();
}

std::optional<error::Status> CommandReply::wait_for(std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(mutex_);
  answered_.wait_for(lock, timeout, [&] { return result_.has_value(); });
  // Returns a copy, so the answer stays for later waits; empty means the timeout passed first.
  return result_;
}

bool CommandChannel::try_send(CommandRequest request) {
  std::lock_guard lock(mutex_);
  if (closed_ || requests_.size() >= kCommandQueueCapacity) return false;
  requests_.push_back(std::move(request));
  return true;
}

std::optional<CommandRequest> CommandChannel::try_receive() {
  std::lock_guard lock(mutex_);
  // `closed_` is not consulted, so requests queued before closing still drain.
  if (requests_.empty()) return std::nullopt;
  CommandRequest request = std::move(requests_.front());
  requests_.pop_front();
  return request;
}

void CommandChannel::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

void WorkerExit::finish(std::unique_ptr<transport::Transport> transport, bool abnormal) {
  {
    std::lock_guard lock(mutex_);
    if (done_) return;
    done_ = true;
    abnormal_ = abnormal;
    transport_ = std::move(transport);
  }
  finished_.notify_all();
}

bool WorkerExit::is_done() const {
  std::lock_guard lock(mutex_);
  return done_;
}

bool WorkerExit::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return finished_.wait_until(lock, deadline, [&] { return done_; });
}

std::unique_ptr<transport::Transport> WorkerExit::take_transport() {
  std::lock_guard lock(mutex_);
  // Moving out leaves null behind, which is what a second call gets.
  return std::move(transport_);
}

bool WorkerExit::abnormal() const {
  std::lock_guard lock(mutex_);
  return abnormal_;
}

}  // namespace brv_weigh::runtime::internal
