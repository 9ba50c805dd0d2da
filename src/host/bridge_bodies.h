// File: host/bridge_bodies.h (internal to the bridge door)
//
// What the bridge lets request bodies hold across all its connections: one budget of body bytes,
// and a few places for large bodies (larger than an ordinary command takes).
//
// A request takes its declared length from the budget before a byte of its body is read, and
// gives it back once its answer is out. A large body also takes one of `max_large` places, and
// may take only what the budget keeps beyond the share of the ordinary ones: every worker busy
// with an ordinary body at once never finds the budget short, so small calls never wait behind
// large ones. When no place is free a large body is refused at once; when the budget is short it
// waits up to the given time for bytes to come back, holding its place, and is refused after it.
//
//   BodyBudget budget(320 << 20, 4, 64 * (256 << 10), util::system_clock());
//   auto hold = budget.take(length, length > 256 << 10, std::chrono::seconds(2));
//   if (!hold) ... answer 503
//
// Thread safety: safe from any thread; a Hold gives back on destruction from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

#include "util/clock.h"

namespace host::detail {

class BodyBudget {
 public:
  // `budget` bytes in all; `small_share` of them are kept for ordinary bodies.
  BodyBudget(std::size_t budget, std::size_t max_large, std::size_t small_share, const util::Clock& clock);

  // Bytes taken from the budget for one body, given back when it goes.
  class Hold {
   public:
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

    std::size_t bytes() const { return bytes_; }
    bool large() const { return large_; }

   private:
    friend class BodyBudget;
    Hold(BodyBudget* budget, std::size_t bytes, bool large) : budget_(budget), bytes_(bytes), large_(large) {}
    void give_back();

    BodyBudget* budget_;
    std::size_t bytes_;
    bool large_;
  };

  // Takes `bytes` for a body (`large`: one larger than an ordinary command takes). None when no
  // large place is free, or when the budget cannot take it within `wait`.
  std::optional<Hold> take(std::size_t bytes, bool large, std::chrono::milliseconds wait);

  std::size_t held() const;        // bytes taken now
  std::size_t large_bodies() const;  // large places taken now

 private:
  void give_back(std::size_t bytes, bool large);

  const std::size_t budget_;
  const std::size_t max_large_;
  const std::size_t small_share_;
  const util::Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t held_ = 0;        // guarded by mutex_
  std::size_t held_large_ = 0;  // guarded by mutex_; bytes of large bodies
  std::size_t large_ = 0;       // guarded by mutex_; large places taken
};

}  // namespace host::detail
