// File: brv_weigh/instant.h
//
// The two kinds of time the weighing library works with. `Instant` is a monotonic instant: the
// framer, the stability estimator, back-off and polling measure intervals with it, and their
// callers pass it in (the library never reads a clock inside those parts). `WallTime` is the
// system time stamped on readings and monitor records.
//
// Thread-safety: plain value types. Units: `Instant` differences are std::chrono durations.
//
//   brv_weigh::Instant t0 = std::chrono::steady_clock::now();
//   framer.push(chunk, t0);
//   framer.flush(t0 + std::chrono::milliseconds(50));
#pragma once

#include <chrono>
#include <cstdint>

namespace brv_weigh {

using Instant = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// A count of milliseconds as an `Instant` duration; counts too large for the duration type give
// its largest value, so a huge configured limit never wraps into a small one.
constexpr Instant::duration saturating_millis(std::uint64_t ms) {
  using Ratio = std::ratio_divide<std::milli, Instant::period>;
  static_assert(Ratio::den == 1, "Instant must count at least milliseconds");
  constexpr auto max_count = static_cast<std::uint64_t>(Instant::duration::max().count());
  if (ms > max_count / static_cast<std::uint64_t>(Ratio::num)) return Instant::duration::max();
  return Instant::duration(static_cast<Instant::rep>(ms * static_cast<std::uint64_t>(Ratio::num)));
}

// The time from `from` to `to`, or zero when `to` is earlier.
constexpr Instant::duration elapsed_since(Instant from, Instant to) {
  return to > from ? to - from : Instant::duration::zero();
}

}  // namespace brv_weigh
