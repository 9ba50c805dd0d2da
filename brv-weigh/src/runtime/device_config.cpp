/*
 * Checks a device's configuration and computes the pause between attempts to reconnect. Validation
 * goes through the fields in a fixed order and returns the first failing part as an error, except
 * that all faults of the reconnect policy are gathered into one message. The delay calculation
 * does not rely on validation having run.
 */
#include "brv_weigh/runtime/device_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "internal/text.h"
#include "runtime/text.h"

namespace brv_weigh::runtime {
namespace {

// Spelled out as ASCII ranges, so the answer does not depend on the locale.
bool is_id_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
}

error::Status config_error(std::string message) {
  return std::unexpected(error::Error(error::Error::Config{std::move(message)}));
}

std::vector<std::string> reconnect_failures(const ReconnectPolicy& policy) {
  std::vector<std::string> failures;
  // The chained limits also force `max_ms` to be at least 1.
  if (policy.initial_ms < 1 || policy.initial_ms > policy.max_ms || policy.max_ms > kMaxReconnectMs) {
    failures.push_back(fmt::format("need 1 <= initial_ms <= max_ms <= {}, got initial_ms {} and max_ms {}",
                                   kMaxReconnectMs, policy.initial_ms, policy.max_ms));
  }
  if (policy.multiplier < 1 || policy.multiplier > kMaxReconnectMultiplier) {
    failures.push_back(
        fmt::format("multiplier must be between 1 and {}, got {}", kMaxReconnectMultiplier, policy.multiplier));
  }
  if (policy.max_attempts && *policy.max_attempts == 0) {
    failures.emplace_back("max_attempts must be above zero (leave it out to retry forever)");
  }
  return failures;
}

}  // namespace

// The first failure waits `initial_ms` and each further one multiplies the wait, up to `max_ms`.
// With 1000, a multiplier of 2 and a maximum of 30000, failures 1 to 6 give 1000, 2000, 4000,
// 8000, 16000 and 30000. Zero failures give the same as one.
std::uint64_t ReconnectPolicy::delay_ms(std::uint32_t failed_opens) const noexcept {
  std::uint64_t delay = std::min(initial_ms, max_ms);
  for (std::uint32_t step = 2; step <= failed_opens && delay < max_ms; ++step) {
    // Dividing first detects a product that would overflow 64 bits and wrap to a short delay; the
    // zero test protects the division.
    if (multiplier != 0 && delay > std::numeric_limits<std::uint64_t>::max() / multiplier) return max_ms;
    delay = std::min(delay * multiplier, max_ms);
    // Without this a multiplier of 1 would loop `failed_opens` times for the same result.
    if (multiplier <= 1) break;  // the delay no longer changes
  }
  return delay;
}

// Stores the values unchecked; `validate` has to be called to learn whether they are usable.
DeviceConfig::DeviceConfig(std::string device_id, transport::TransportConfig transport_config, std::string profile)
    : id(std::move(device_id)), transport(std::move(transport_config)), profile_id(std::move(profile)) {}

error::Status DeviceConfig::validate() const {
  // Must come first: later messages quote the id as it is, which is fine only once its characters
  // are known to be printable. Here it is still unchecked and therefore escaped.
  if (id.empty() || id.size() > kMaxDeviceIdLen || !std::all_of(id.begin(), id.end(), is_id_byte)) {
    return config_error(fmt::format("device id `{}` must be 1 to {} characters from A-Z a-z 0-9 _ . -",
                                    internal::escape_unprintable(id), kMaxDeviceIdLen));
  }
  if (brv_weigh::internal::trim_unicode_white_space(profile_id).empty()) {
    return config_error(fmt::format("device `{}`: profile_id must not be empty", id));
  }
  // The transport's own error is wrapped and passed on without the device id.
  if (auto valid = transport.validate(); !valid) return std::unexpected(error::Error(valid.error()));
  if (const auto failures = reconnect_failures(reconnect); !failures.empty()) {
    return config_error(fmt::format("reconnect: {}", fmt::join(failures, "; ")));
  }
  if (stale_after_ms < 1 || stale_after_ms > kMaxStaleAfterMs) {
    return config_error(fmt::format("device `{}`: stale_after_ms must be between 1 and {}, got {}", id,
                                    kMaxStaleAfterMs, stale_after_ms));
  }
  if (event_queue < 1 || event_queue > kMaxEventQueue) {
    return config_error(
        fmt::format("device `{}`: event_queue must be between 1 and {}, got {}", id, kMaxEventQueue, event_queue));
  }
  // The two monitor limits have only an upper bound, so zero is accepted, unlike for
  // `event_queue`.
  if (diagnostics.monitor_capacity > kMaxMonitorCapacity) {
    return config_error(fmt::format("diagnostics: monitor_capacity must be at most {}, got {}", kMaxMonitorCapacity,
                                    diagnostics.monitor_capacity));
  }
  if (diagnostics.monitor_max_bytes > kMaxMonitorBytes) {
    return config_error(fmt::format("diagnostics: monitor_max_bytes must be at most {}, got {}", kMaxMonitorBytes,
                                    diagnostics.monitor_max_bytes));
  }
  return {};
}

}  // namespace brv_weigh::runtime
