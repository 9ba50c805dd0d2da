// File: brv_weigh/detection/progress.h
//
// `ProgressQueue`: a bounded queue that carries detection's progress events from the detection
// thread to a reader on another thread without ever making detection wait. Its `callback()` goes
// into `DetectionOptions::progress`; a full queue drops its oldest event, and once the queue is
// gone (the reader stopped) events are thrown away, so a reader that stops reading never holds
// up a run, its cancel flag or its time limit.
//
// Thread-safety: `callback()`'s function may run on any thread; `recv_timeout` may be called from
// any thread. Units: the timeout is a steady-clock duration (real time).
//
//   ProgressQueue queue(32);
//   options.progress = queue.callback();
//   while (auto event = queue.recv_timeout(std::chrono::milliseconds(200))) show(*event);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "brv_weigh/detection/options.h"

namespace brv_weigh::detection {

class ProgressQueue {
 public:
  // REQUIRES: capacity >= 1.
  explicit ProgressQueue(std::size_t capacity = 64);
  ProgressQueue(const ProgressQueue&) = delete;
  ProgressQueue& operator=(const ProgressQueue&) = delete;
  // Closes the queue: later events are dropped at once.
  ~ProgressQueue();

  // A callback that appends each event, dropping the oldest while the queue is full. Never blocks
  // on the reader. It stays safe to call after the queue is gone.
  ProgressCallback callback() const;

  // The oldest event; when none is queued, waits up to `timeout` for one.
  std::optional<DetectionProgress> recv_timeout(std::chrono::steady_clock::duration timeout);

  // Events dropped because the queue was full.
  std::uint64_t dropped() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace brv_weigh::detection
