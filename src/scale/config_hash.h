// File: scale/config_hash.h
//
// The configuration hash and the seal hash of a device. The protected view
// (`DeviceConfig::protected_view`) holds the settings that decide the recorded weight: how the
// indicator is reached and framed, its protocol profile id, units and decimals, the console's
// stability judgement, the legal settings and the printer settings; not its name, enabled switch,
// reconnection, display step and rounding, stale time, simulator settings, the XON/XOFF limits,
// the serial time-outs or RS-485. The configuration hash is SHA-256 over the canonical text of
// {"device": protected view, "profile": the profile document or null}; the seal hash binds it to
// the product version and the legal-metrology module checksum. Every hash is 64 lowercase hex
// characters.
//
// Thread-safety: pure functions; a ProfileLookup must be safe to call from any thread.
//
//   std::string hash = scale::config::config_hash(device, profile_json);   // profile may be none
//   std::string seal = scale::config::seal_hash(hash, "1.4.0", module_checksum);
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "scale/config.h"

namespace scale::config {

// The canonical JSON text of a value: keys in ascending byte order, no white space, minimal
// string escapes, UTF-8 as is (json::canonical).
std::string canonical(const nlohmann::json& value);

// SHA-256 of `bytes` as 64 lowercase hexadecimal characters.
std::string hex_digest(std::string_view bytes);

// The configuration hash of `device` with the JSON value of the profile it is read with, or with
// none (a printer, no profile id, or a profile id that is not registered).
std::string config_hash(const DeviceConfig& device, const std::optional<nlohmann::json>& profile);

// hex_digest of "{config_hash}\n{app_version}\n{module_checksum}" (no line feed at the end).
std::string seal_hash(std::string_view config_hash, std::string_view app_version, std::string_view module_checksum);

// Where the device configuration hash finds the profile a device is read with.
class ProfileLookup {
 public:
  virtual ~ProfileLookup() = default;
  // The registered profile with `id` (its highest version) written as one JSON object by the
  // profile writer, or none when the id is not registered or the profile cannot be written.
  // Must be safe to call from any thread and give the same object for the same profile.
  virtual std::optional<nlohmann::json> profile_value(std::string_view id) const = 0;
};

// The configuration hash of a saved device with the profile it is read with, found in
// `profiles`: none for a printer or a device without a profile id. Never fails.
std::string device_config_hash(const DeviceConfig& device, const ProfileLookup& profiles);

}  // namespace scale::config
