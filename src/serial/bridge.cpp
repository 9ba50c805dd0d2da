/*
 * Follows one vehicle's stay on the platform: `observe` opens and closes the stay and fills its
 * trace, `weighing_saved` changes how it ends, and `snapshot` reports it.
 */
#include "serial/bridge.h"

#include <cmath>

namespace serial {

namespace {

// A clock set back gives 0 here instead of wrapping to a huge unsigned difference.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now < then ? 0 : now - then; }

}  // namespace

void Bridge::observe(double weight_kg, bool stable, std::uint64_t now_ms) {
  if (std::fabs(weight_kg) <= ON_BRIDGE_KG) {
    if (stable) last_empty = weight_kg;
    if (on_bridge) {
      if (!empty_since_ms) empty_since_ms = now_ms;
      // If the first empty reading came at 10000, an unweighed stay ends with an empty reading at
      // 12000 or later.
      if (weighed || since(now_ms, *empty_since_ms) >= OFF_BRIDGE_MS) on_bridge = false;
    }
  } else {
    empty_since_ms.reset();
    if (!on_bridge) {
      on_bridge = true;
      weighed = false;
      // The empty reading is moved, not copied, so a stay that begins without a fresh one has no
      // zero.
      zero = last_empty;
      last_empty.reset();
      started_ms = now_ms;
      trace.clear();
    }
  }
  if (on_bridge && trace.size() < TRACE_LIMIT) trace.push_back({since(now_ms, started_ms), weight_kg, stable});
}

void Bridge::weighing_saved() {
  if (!on_bridge) return;
  weighed = true;
  last_empty.reset();
}

BridgeSnapshot Bridge::snapshot(std::uint64_t now_ms) const {
  BridgeSnapshot snapshot{on_bridge && weighed ? std::nullopt : zero, trace, 0};
  if (on_bridge) {
    snapshot.now_ms = since(now_ms, started_ms);
  } else if (!trace.empty()) {
    snapshot.now_ms = trace.back().ms;
  }
  return snapshot;
}

}  // namespace serial
