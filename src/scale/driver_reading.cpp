/*
 * Turns one decoded library reading into the console's reading, and a device's stability settings
 * into an optional estimator. The conversion fills state, mode and stability first, because the
 * flag list is derived from those fields. Nothing is kept between calls; an estimator, once made,
 * belongs to the caller.
 */
#include "scale/driver_reading.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "brv_weigh/bytes.h"
#include "util/clock.h"
#include "util/text.h"

namespace scale::driver {

namespace lib = brv_weigh::reading;
using parser::Flag;
using parser::ReadingState;

namespace {

normalize::Unit unit_of(lib::Unit unit) {
  switch (unit) {
    case lib::Unit::Mg: return normalize::Unit::mg;
    case lib::Unit::G: return normalize::Unit::g;
    case lib::Unit::Kg: return normalize::Unit::kg;
    case lib::Unit::Tonne: return normalize::Unit::t;
    case lib::Unit::Lb: return normalize::Unit::lb;
    case lib::Unit::Oz: return normalize::Unit::oz;
  }
  // The switch has no default, so a compiler that checks enum switches can warn when the library
  // gains a unit.
  return normalize::Unit::kg;
}

parser::WeightMode mode_of(lib::WeightMode mode) {
  switch (mode) {
    case lib::WeightMode::Gross: return parser::WeightMode::gross;
    case lib::WeightMode::Net: return parser::WeightMode::net;
    case lib::WeightMode::Tare: return parser::WeightMode::tare;
    case lib::WeightMode::Unknown: return parser::WeightMode::unknown;
  }
  return parser::WeightMode::unknown;
}

// Reads the partly built console reading for stability, state and mode, and the library's flags
// only for zero and negative. A stable net reading flagged negative gives stable, negative, net.
std::vector<Flag> flags_of(const runner::Reading& reading, const lib::ReadingFlags& flags) {
  std::vector<Flag> out{reading.stable ? Flag::stable : Flag::motion};
  if (flags.zero) out.push_back(Flag::zero);
  if (flags.negative) out.push_back(Flag::negative);
  if (reading.state == ReadingState::overload) out.push_back(Flag::overload);
  if (reading.state == ReadingState::underload) out.push_back(Flag::underload);
  if (reading.state == ReadingState::error) out.push_back(Flag::error);
  if (reading.mode == parser::WeightMode::gross) out.push_back(Flag::gross);
  if (reading.mode == parser::WeightMode::net) out.push_back(Flag::net);
  if (reading.mode == parser::WeightMode::tare) out.push_back(Flag::tare);
  return out;
}

}  // namespace

runner::Reading console_reading(const lib::Reading& reading, const config::DeviceConfig& device) {
  runner::Reading out;
  switch (reading.status.kind) {
    case lib::ReadingStatus::Kind::Normal: out.state = ReadingState::weight; break;
    case lib::ReadingStatus::Kind::Overload: out.state = ReadingState::overload; break;
    case lib::ReadingStatus::Kind::Underload: out.state = ReadingState::underload; break;
    case lib::ReadingStatus::Kind::DeviceError:
      out.state = ReadingState::error;
      out.error_code = reading.status.code;
      break;
  }
  out.mode = mode_of(reading.mode);
  // A library value other than Stable counts as moving, and scale::legal::refuse then answers
  // SETTLING.
  out.stable = reading.stability == lib::Stability::Stable;
  // Must follow the state, mode and stable assignments above, which flags_of reads.
  out.flags = flags_of(out, reading.flags);
  out.value = reading.value;
  // A frame without a unit leaves this empty rather than assuming kilograms; scale::legal::refuse
  // turns such a reading away.
  if (reading.unit) out.unit = unit_of(*reading.unit);
  out.kg = reading.normalized_kg;
  out.display = reading.normalized_kg;
  out.software_stable = out.stable && reading.stability_source == lib::StabilitySource::Software;
  // This view borrows the library reading's bytes, so it is valid only while that reading lives.
  const std::string_view raw(reinterpret_cast<const char*>(reading.raw.data()), reading.raw.size());
  out.raw = util::lossy_utf8(raw);
  out.raw_hex = brv_weigh::bytes::hex_dump(reading.raw);
  out.at_ms = util::unix_ms_from_1970(reading.timestamp);
  out.device_id = device.id;
  out.legal_for_trade = device.legal_for_trade();
  return out;
}

std::optional<brv_weigh::stability::StabilityEstimator> stability_judge(const config::DeviceConfig& device) {
  const normalize::StabilityConfig& settings = device.normalize.stability;
  if (!settings.enabled || device.connection == config::Connection::simulator) return std::nullopt;
  // A saved window of 0 becomes 1 ms, and the result serves as both the window and the oldest
  // sample age.
  const std::uint64_t window_ms = std::max<std::uint64_t>(settings.window_ms, 1);
  brv_weigh::stability::StabilityConfig config{
      .samples = static_cast<std::size_t>(std::clamp<std::uint64_t>(settings.readings, 2, SIZE_MAX)),
      .window_ms = window_ms,
      .max_variation = settings.band,
      .min_stable_ms = 0,
      .max_sample_age_ms = window_ms,
  };
  auto judge = brv_weigh::stability::StabilityEstimator::create(std::move(config));
  // Refused settings look the same to the caller as judgement switched off.
  if (!judge) return std::nullopt;
  return std::move(*judge);
}

}  // namespace scale::driver
