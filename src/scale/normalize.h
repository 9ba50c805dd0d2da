// File: scale/normalize.h
//
// The console's weight unit and the shown-value settings of a device: the display step and its
// rounding, the console's own stability judgement and the time after which a silent device counts
// as sending no data. Part of a device record (scale/config.h); reading and writing are in
// scale/config_json.h.
//
// Thread-safety: plain values. Units: times in milliseconds; `resolution` and `band` in the
// device's weight unit.
//
//   scale::normalize::NormalizeConfig normalize;          // half_up, no step, 3000 ms stale
//   scale::normalize::symbol(scale::normalize::Unit::t);  // "t"
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "brv_weigh/decimal.h"

namespace scale::normalize {

// How a shown value is rounded to the display step.
enum class Rounding : std::uint8_t { half_up, half_even, down, up };

// A weight unit; there is no default: a unit is given or none.
enum class Unit : std::uint8_t { kg, g, mg, t, lb, oz };

// "kg", "g", "mg", "t", "lb", "oz": the unit's JSON name and the symbol readings and locks carry.
std::string_view symbol(Unit unit);
// "half_up", "half_even", "down", "up".
std::string_view name(Rounding rounding);

// The console's own stability judgement: at least `readings` readings in the last `window_ms`,
// all within `band` of each other. Used only for devices whose frames carry no stable flag.
struct StabilityConfig {
  bool enabled = false;
  std::uint64_t readings = 5;
  brv_weigh::Decimal band;  // 0 at scale 0
  std::uint64_t window_ms = 1000;
};

struct NormalizeConfig {
  std::optional<brv_weigh::Decimal> resolution;  // the display step; more than zero when given
  Rounding rounding = Rounding::half_up;
  StabilityConfig stability;
  std::uint64_t stale_ms = 3000;  // no valid reading for this long: the device sends no data
};

}  // namespace scale::normalize
