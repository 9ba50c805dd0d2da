// File: util/guarded.h
//
// `Guarded<T>`: a value under its own lock, read by copy, replaced whole, or worked on under the
// lock. Thread-safe; the lock is not recursive, so `work` must not use the same Guarded.
//
//   util::Guarded<Status> status;
//   status.with([](Status& s) { s.state = State::connected; });
//   Status now = status.copy();
#pragma once

#include <mutex>
#include <utility>

namespace util {

// A value under its own lock.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void replace(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Runs `work` with the value under the lock and gives what it gives.
  template <class F>
  decltype(auto) with(F&& work) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(work)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};  // guarded by mutex_
};

}  // namespace util
