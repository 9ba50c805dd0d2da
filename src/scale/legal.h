// File: scale/legal.h
//
// The legal rules: what reading may become a recorded weight. The console is a peripheral of the
// stamped indicator: the indicator's value and unit are the legal value and are never changed
// here. Only a fresh, stable, non-error reading with a weight may be locked; a gross is never taken
// from an indicator that shows net or tare; at Material Preparation an indicator that holds its own
// tare may be locked as a net together with the tare and gross frames it sent with it
// (`indicator_weights`). Country rules plug in through `JurisdictionProfile`; only `NoJurisdiction`
// exists.
//
// Thread-safety: pure functions over the caller's values. Units: kg, epoch milliseconds.
//
//   bool fresh = scale::legal::is_fresh(reading, status, device.normalize.stale_ms, now_ms);
//   if (auto why = scale::legal::refuse(reading, Purpose::platform, fresh, NoJurisdiction{})) return fail(*why);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "scale/runner.h"
#include "util/result.h"

namespace scale::legal {

// The gross and tare frames an indicator sends with its net come within this time of it.
inline constexpr std::uint64_t BLOCK_MS = 2000;

inline constexpr std::string_view NOT_FRESH = "The scale stopped sending weights. Check its cable.";
inline constexpr std::string_view OVERLOAD = "The scale shows overload. Take the load off and weigh again.";
inline constexpr std::string_view UNDERLOAD = "The scale shows underload. Zero the scale and weigh again.";
inline constexpr std::string_view NO_WEIGHT = "The scale has not sent a weight yet.";
inline constexpr std::string_view SETTLING = "The weight is still settling. Lock it once it shows Stable.";
inline constexpr std::string_view SHOWS_NET =
    "The indicator is showing a net weight. Switch it to gross before locking.";
inline constexpr std::string_view SHOWS_TARE = "The indicator is showing its tare. Switch it to gross before locking.";
inline constexpr std::string_view NOT_NET = "The indicator is not showing a net weight.";
inline constexpr std::string_view NO_TARE_SENT =
    "The indicator is showing a net weight but did not send its tare. Set it to send gross, tare and net, or clear "
    "its tare and weigh the empty container here.";
inline constexpr std::string_view TARE_BELOW_ZERO =
    "The indicator sent a tare below 0. Clear its tare and take it again.";

// Which weight a flow takes, so a net reading is never stored as a gross one.
enum class Purpose : std::uint8_t {
  platform,  // a platform weight: the indicator shows gross, or says nothing about the mode
  net,       // a weight the indicator itself reports as net
};

// Country rules for legal-for-trade weighing.
class JurisdictionProfile {
 public:
  virtual ~JurisdictionProfile() = default;
  virtual std::string name() const = 0;
  // A reason to refuse the reading as a transaction weight, or none to accept it.
  virtual std::optional<std::string> refuse(const runner::Reading& reading) const = 0;
};

// The only profile: accepts every reading.
class NoJurisdiction final : public JurisdictionProfile {
 public:
  std::string name() const override { return "None"; }
  std::optional<std::string> refuse(const runner::Reading&) const override { return std::nullopt; }
};

// Whether `reading` is fresh with the device's `status` at `now_ms`: the device was heard from no
// more than `stale_ms` ago, its connection is connected or receiving, and the reading itself is no
// older than `stale_ms` (a reading stamped in the future counts as 0 ms old). "Heard from" is the
// last reading with a weight; for a reading in overload, underload or error it is also the last
// frame received, since such frames carry no weight and a scale sending them is not silent.
bool is_fresh(const runner::Reading& reading, const runner::DeviceStatus& status, std::uint64_t stale_ms,
              std::uint64_t now_ms);

// The first rule that refuses the reading for `purpose`, or none.
std::optional<std::string> refuse(const runner::Reading& reading, Purpose purpose, bool fresh,
                                  const JurisdictionProfile& profile);

// The tare and gross an indicator sent with its net, and the frames as received.
struct IndicatorWeights {
  double tare = 0;   // kg
  double gross = 0;  // kg
  std::string raw;   // gross (when sent), tare, net: raw texts joined by " | "
};

// The indicator's tare and gross that go with `net` (frames in state weight, with a kilogram
// figure, stamped within BLOCK_MS of the net either way), or the refusal.
[[nodiscard]] util::Result<IndicatorWeights> indicator_weights(const runner::Reading& net,
                                                               const std::optional<runner::Reading>& tare,
                                                               const std::optional<runner::Reading>& gross);

}  // namespace scale::legal
