// File: brv_weigh/runtime/device_config.h
//
// The library's settings of one device: `DeviceConfig` (its id, transport, protocol profile,
// reconnection, silence limit, subscriber queue size and raw-monitor size), `ReconnectPolicy`
// (the back-off between failed opens) and `DiagnosticsConfig`. `validate` checks a configuration
// rule by rule and reports the first failure; both of the runtime's add operations run it.
//
// Thread-safety: plain values. Units: milliseconds; queue and monitor sizes in entries, the
// monitor's data limit in bytes.
//
//   DeviceConfig config("scale-1", transport::TcpConfig("10.0.0.5:4001"), "dravenley-simulator");
//   config.reconnect = {.initial_ms = 500, .max_ms = 30'000, .multiplier = 2, .max_attempts = {}};
//   config.stale_after_ms = 3000;
//   if (auto valid = config.validate(); !valid) report(valid.error().text());
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "brv_weigh/error.h"
#include "brv_weigh/transport/config.h"

namespace brv_weigh::runtime {

inline constexpr std::size_t kMaxDeviceIdLen = 64;
inline constexpr std::uint64_t kMaxReconnectMs = 3'600'000;    // one hour
inline constexpr std::uint32_t kMaxReconnectMultiplier = 16;
inline constexpr std::uint64_t kMaxStaleAfterMs = 86'400'000;  // one day
inline constexpr std::uint64_t kMaxEventQueue = 65'536;
inline constexpr std::uint64_t kDefaultEventQueue = 256;
inline constexpr std::uint64_t kMaxMonitorCapacity = 65'536;
inline constexpr std::uint64_t kMaxMonitorBytes = 4'096;

// How long a worker waits between attempts to open its transport.
struct ReconnectPolicy {
  std::uint64_t initial_ms = 500;    // the first delay; 1 <= initial_ms <= max_ms
  std::uint64_t max_ms = 30'000;     // the longest delay; at most 3,600,000
  std::uint32_t multiplier = 2;      // growth per further failure; 1..16
  std::optional<std::uint32_t> max_attempts;  // consecutive failed opens before giving up; none: never; else >= 1

  // The delay after `failed_opens` consecutive failed opens, in ms: `initial_ms` (at most `max_ms`)
  // for 0 or 1; for n >= 2, `initial_ms` multiplied by `multiplier` n - 1 times, `max_ms` from the
  // first product that reaches it or overflows. 100/2/1000 gives 100, 100, 200, 400, 800, 1000.
  std::uint64_t delay_ms(std::uint32_t failed_opens) const noexcept;

  friend bool operator==(const ReconnectPolicy&, const ReconnectPolicy&) = default;
};

// The raw monitor of a device.
struct DiagnosticsConfig {
  std::uint64_t monitor_capacity = 256;  // records kept; 0 switches the monitor off; at most 65,536
  std::uint64_t monitor_max_bytes = 128; // data bytes kept per record; at most 4,096
  friend bool operator==(const DiagnosticsConfig&, const DiagnosticsConfig&) = default;
};

struct DeviceConfig {
  std::string id;                          // 1..64 of A-Z a-z 0-9 _ . -
  transport::TransportConfig transport;
  std::string profile_id;                  // not blank
  std::optional<std::uint32_t> profile_version;  // none: the highest registered version
  ReconnectPolicy reconnect;
  std::uint64_t stale_after_ms = 5'000;    // silence before a receiving device is stale; 1..86,400,000
  std::uint64_t event_queue = kDefaultEventQueue;  // a subscriber queue's capacity; 1..65,536
  DiagnosticsConfig diagnostics;

  // The settings with the defaults above and no profile version.
  DeviceConfig(std::string device_id, transport::TransportConfig transport_config, std::string profile);

  // Nothing, or Error::Config ("invalid configuration: {}") with the first failing rule, in this
  // order: the id ("device id `{}` must be 1 to 64 characters from A-Z a-z 0-9 _ . -", the id with
  // unprintable characters escaped); the profile id ("device `{}`: profile_id must not be
  // empty"); the transport's own validation (its TransportError, unchanged); the reconnect policy
  // ("reconnect: " and every failing rule joined by "; "); stale_after_ms; event_queue; the
  // monitor capacity, then the monitor's bytes per record.
  [[nodiscard]] error::Status validate() const;

  friend bool operator==(const DeviceConfig&, const DeviceConfig&) = default;
};

}  // namespace brv_weigh::runtime
