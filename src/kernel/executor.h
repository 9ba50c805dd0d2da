// Where commands and background work run: a pool of worker threads taking jobs in order.
// A pool of one thread runs its jobs one at a time, in submission order (the inline commands).
// Jobs must not throw; a job that does is caught, logged and dropped.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/result.h"

namespace kernel {

class ThreadPool {
 public:
  ThreadPool(std::string name, std::size_t threads);
  ~ThreadPool();  // runs every job already submitted, then joins
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void submit(std::function<void()> job);

 private:
  void work();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  bool stopping_ = false;                   // guarded by mutex_
  std::vector<std::thread> threads_;
};

// Runs `work` on `pool` and waits for its answer; a job that throws answers `ended`.
template <class T>
util::Result<T> on_blocking_pool(ThreadPool& pool, std::function<util::Result<T>()> work, std::string_view ended) {
  auto answer = std::make_shared<std::promise<util::Result<T>>>();
  auto waiting = answer->get_future();
  pool.submit([answer, work = std::move(work), ended = std::string(ended)] {
    try {
      answer->set_value(work());
    } catch (...) {
      answer->set_value(util::fail(ended));
    }
  });
  return waiting.get();
}

}  // namespace kernel
