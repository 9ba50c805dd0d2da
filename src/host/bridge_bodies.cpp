/*
 * Counts the body bytes and large places that requests hold, all under one mutex. take() checks
 * the caps, sleeps on freed_ until the bytes fit or the deadline passes, and returns a Hold; the
 * end of that Hold lowers the same counters and wakes the sleepers.
 */
#include "host/bridge_bodies.h"

#include <algorithm>
#include <utility>

namespace host::detail {

// The share is capped at the budget so that budget_ - small_share_ in take() cannot wrap below
// zero.
BodyBudget::BodyBudget(std::size_t budget, std::size_t max_large, std::size_t small_share, const util::Clock& clock)
    : budget_(budget), max_large_(max_large), small_share_(std::min(small_share, budget)), clock_(clock) {}

BodyBudget::Hold::Hold(Hold&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_), large_(other.large_) {}

BodyBudget::Hold& BodyBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    give_back();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = other.bytes_;
    large_ = other.large_;
  }
  return *this;
}

BodyBudget::Hold::~Hold() { give_back(); }

void BodyBudget::Hold::give_back() {
  if (budget_ != nullptr) std::exchange(budget_, nullptr)->give_back(bytes_, large_);
}

std::optional<BodyBudget::Hold> BodyBudget::take(std::size_t bytes, bool large, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  // Refused without waiting, since no return of bytes could help: with a budget of 100 and a share
  // of 60, a large body of 41 never fits.
  if (large && (large_ >= max_large_ || bytes > budget_ - small_share_)) return std::nullopt;
  if (!large && bytes > budget_) return std::nullopt;
  if (large) ++large_;  // the place is held while the bytes are waited for
  auto fits = [&] {
    if (held_ + bytes > budget_) return false;
    return !large || held_large_ + bytes <= budget_ - small_share_;
  };
  const auto deadline = clock_.monotonic() + wait;
  while (!fits() && clock_.monotonic() < deadline) clock_.wait_until(freed_, lock, deadline);
  if (!fits()) {
    if (large) --large_;
    return std::nullopt;
  }
  held_ += bytes;
  if (large) held_large_ += bytes;
  return Hold(this, bytes, large);
}

void BodyBudget::give_back(std::size_t bytes, bool large) {
  {
    std::lock_guard lock(mutex_);
    held_ -= bytes;
    if (large) {
      held_large_ -= bytes;
      --large_;
    }
  }
  // Wakes every waiter, because each needs a different amount and a single one woken might still
  // not fit.
  freed_.notify_all();
}

std::size_t BodyBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t BodyBudget::large_bodies() const {
  std::lock_guard lock(mutex_);
  return large_;
}

}  // namespace host::detail
