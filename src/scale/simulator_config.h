// File: scale/simulator_config.h
//
// The settings of the built-in scale simulator that a device record carries (`simulator`).
//
// Thread-safety: plain values. Units: `interval_ms` in milliseconds; `capacity` and `division` in
// the indicator's weight unit.
#pragma once

#include <cstdint>
#include <optional>

#include "brv_weigh/decimal.h"

namespace scale::simulator {

// The indicator the simulator starts as.
struct Indicator {
  brv_weigh::Decimal capacity;  // Max
  brv_weigh::Decimal division;  // the scale interval e
};

struct SimulatorConfig {
  std::uint64_t interval_ms = 100;  // time between frames
  std::uint64_t seed = 0x5eed;      // seed of the random generator
  std::optional<Indicator> indicator;  // none: the default weighbridge indicator
};

}  // namespace scale::simulator
