// File: internal/ring.h (private to the library)
//
// A double-ended queue on one growable ring of storage: its capacity doubles on demand and is
// then reused, so a queue that stays within its high-water mark never allocates again.
//
// Thread-safety: none; owned by one thread. REQUIRES on front/back/pop: not empty.
//
//   brv_weigh::internal::Ring<int> ring;
//   ring.push_back(1); ring.push_back(2);
//   ring.pop_front();  // ring.front() == 2
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace brv_weigh::internal {

template <class T>
class Ring {
 public:
  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }

  T& front() noexcept { return slots_[head_]; }
  const T& front() const noexcept { return slots_[head_]; }
  T& back() noexcept { return slots_[index(size_ - 1)]; }
  const T& back() const noexcept { return slots_[index(size_ - 1)]; }

  void push_back(T value) {
    if (size_ == slots_.size()) grow();
    slots_[index(size_)] = std::move(value);
    ++size_;
  }
  void pop_front() noexcept {
    head_ = index(1);
    --size_;
  }
  void pop_back() noexcept { --size_; }
  // Forgets every element and keeps the storage.
  void clear() noexcept {
    head_ = 0;
    size_ = 0;
  }

 private:
  std::size_t index(std::size_t offset) const noexcept {
    const std::size_t at = head_ + offset;
    return at >= slots_.size() ? at - slots_.size() : at;
  }

  void grow() {
    std::vector<T> bigger(slots_.empty() ? 8 : slots_.size() * 2);
    for (std::size_t i = 0; i < size_; ++i) bigger[i] = std::move(slots_[index(i)]);
    slots_ = std::move(bigger);
    head_ = 0;
  }

  std::vector<T> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace brv_weigh::internal
