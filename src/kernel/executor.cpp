/*
 * Workers share one queue under a mutex and sleep on a condition variable until a job or the stop
 * flag appears.
 */
#include "kernel/executor.h"

#include <fmt/format.h>

#include <exception>

#include "platform/thread.h"
#include "util/log.h"

namespace kernel {

ThreadPool::ThreadPool(std::string name, std::size_t threads) : name_(std::move(name)) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so a worker about to sleep cannot miss the change.
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void ThreadPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void ThreadPool::work() {
  platform::name_current_thread(name_.c_str());
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Empty here means stopping; while jobs remain, workers keep taking them even after the flag
      // is set.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      // Runs without the lock, so a job may submit further jobs to this pool.
      job();
    } catch (const std::exception& e) {
      util::log_line("{}: a job failed: {}", name_, e.what());
    } catch (...) {
      util::log_line("{}: a job failed", name_);
    }
  }
}

}  // namespace kernel
