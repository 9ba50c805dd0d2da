// File: runtime/channels.h (private to the library)
//
// The small channels between the runtime and one worker:
//   - `CommandChannel`: bounded (16) requests to write a command, each with a one-shot
//     `CommandReply`; the runtime's end may be closed, after which nothing more arrives.
//   - `WorkerExit`: the one-slot done channel. The worker's thread fills it as its very last act
//     with the transport it hands back (none after an abnormal end) and whether it ended
//     abnormally; the runtime waits on it with a deadline and only then joins the thread.
//
// Thread-safety: every operation may be called from any thread; each lock is a leaf.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "brv_weigh/bytes.h"
#include "brv_weigh/error.h"
#include "brv_weigh/transport/transport.h"

namespace brv_weigh::runtime::internal {

inline constexpr std::size_t kCommandQueueCapacity = 16;

// A one-shot answer: nothing on success, or the error.
class CommandReply {
 public:
  // Keeps the first answer; later ones are dropped.
  void send(error::Status result);
  // The answer once it came, waiting up to `timeout` for it.
  std::optional<error::Status> wait_for(std::chrono::steady_clock::duration timeout);

 private:
  std::mutex mutex_;
  std::condition_variable answered_;
  std::optional<error::Status> result_;  // guarded by mutex_
};

struct CommandRequest {
  std::string name;    // shown in the worker's monitor records and failure notes
  bytes::Bytes bytes;  // written as they are
  std::shared_ptr<CommandReply> reply;
};

class CommandChannel {
 public:
  // Queues `request`; false when the channel is full or closed (the request is dropped).
  bool try_send(CommandRequest request);
  // The oldest queued request, without waiting.
  std::optional<CommandRequest> try_receive();
  // No more requests will be sent; those queued can still be received.
  void close();

 private:
  std::mutex mutex_;
  std::deque<CommandRequest> requests_;  // guarded by mutex_
  bool closed_ = false;                  // guarded by mutex_
};

class WorkerExit {
 public:
  // Fills the slot once and wakes the waiters. `transport` may be null.
  void finish(std::unique_ptr<transport::Transport> transport, bool abnormal);
  bool is_done() const;
  // Waits until the slot is filled or `deadline` has passed; answers whether it is filled.
  bool wait_until(std::chrono::steady_clock::time_point deadline);
  // After done: the handed-back transport (taken once) and whether the worker ended abnormally.
  std::unique_ptr<transport::Transport> take_transport();
  bool abnormal() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;                                // guarded by mutex_
  bool abnormal_ = false;                            // guarded by mutex_
  std::unique_ptr<transport::Transport> transport_;  // guarded by mutex_
};

}  // namespace brv_weigh::runtime::internal
