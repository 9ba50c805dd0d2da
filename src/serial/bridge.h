// File: serial/bridge.h
//
// The weighbridge platform's story since the current vehicle came on: the steady empty reading
// before it (its zero), whether a vehicle is on, and every reading since, as the trace the
// weighing checks use to spot zero errors, weight shifts and creep. The platform counts as having
// a vehicle on it above ON_BRIDGE_KG in magnitude; it counts as empty again once readings at or
// below that have lasted OFF_BRIDGE_MS.
//
// Thread-safety: a plain value; the Reader keeps its one Bridge under a lock of its own.
// Units: weights in kilograms, times in epoch milliseconds (`now_ms` is passed in by the caller,
// the wall clock when the reading is processed).
//
//   serial::Bridge bridge;
//   bridge.observe(15000.0, false, now_ms);
//   serial::BridgeSnapshot story = bridge.snapshot(now_ms);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace serial {

// Above this (in magnitude) the platform has a vehicle on it, kg.
inline constexpr double ON_BRIDGE_KG = 200.0;
// How long the platform must read empty before the vehicle counts as gone.
inline constexpr std::uint64_t OFF_BRIDGE_MS = 2000;
// The trace stops growing at this many points.
inline constexpr std::size_t TRACE_LIMIT = 6000;

// One weighbridge reading of the current vehicle's stay.
struct TracePoint {
  std::uint64_t ms = 0;  // since the vehicle came on
  double kg = 0;
  bool stable = false;
  friend bool operator==(const TracePoint&, const TracePoint&) = default;
};

// What `Reader::snapshot` answers; memory only.
struct BridgeSnapshot {
  std::optional<double> zero;     // kg, the empty reading before the vehicle came on
  std::vector<TracePoint> trace;  // a copy
  std::uint64_t now_ms = 0;       // ms since the vehicle came on (see Bridge::snapshot)
};

struct Bridge {
  std::optional<double> last_empty;  // the last stable reading at or below ON_BRIDGE_KG in magnitude
  std::optional<double> zero;        // the steady empty reading just before the current (or last) vehicle
  bool on_bridge = false;
  std::uint64_t started_ms = 0;             // when the current (or last) vehicle came on
  std::optional<std::uint64_t> empty_since_ms;  // since when the platform reads empty while on_bridge
  std::vector<TracePoint> trace;            // at most TRACE_LIMIT points
  // A weighing was saved from the current stay: the vehicle on the platform then was weighed, so
  // the zero taken before it came on belongs to it alone.
  bool weighed = false;

  // Takes one weighbridge reading processed at `now_ms`. Time differences never go below 0.
  // Once the stay was weighed, the first empty reading ends it at once: the weighed vehicle has
  // left, and the next one comes on with the empty readings seen after it as its zero.
  void observe(double weight_kg, bool stable, std::uint64_t now_ms);

  // A weighing was saved from the vehicle on the platform now: marks the stay weighed and forgets
  // the empty readings seen so far, which came before that vehicle. Nothing while no vehicle is on.
  void weighing_saved();

  // zero, a copy of the trace, and now_ms: now minus started_ms while a vehicle is on, else the
  // last point's time, or 0 for an empty trace. While a weighed stay goes on (the platform never
  // read empty since the weighing) the zero is none: any vehicle weighed now came on after the one
  // that zero was taken for, with no empty platform seen between them.
  BridgeSnapshot snapshot(std::uint64_t now_ms) const;
};

}  // namespace serial
