/*
 * Turns the settings that decide a device's recorded weight into hashes that show a change to
 * them. DeviceConfig::protected_view() collects those settings, config_hash() joins them with the
 * protocol profile and hashes the canonical text, and seal_hash() hashes that result again with
 * the two strings it is given. device_config_hash() does the same from a profile lookup. Nothing
 * is shared between calls, but key names and null placeholders are part of the hashed text, so
 * changing one changes the hashes.
 */
#include "scale/config_hash.h"

#include <sodium.h>

#include <array>

#include "json/write.h"
#include "scale/config_json.h"
#include "util/hex.h"

namespace scale::config {

nlohmann::json DeviceConfig::protected_view() const {
  const nlohmann::json full_serial = to_json<nlohmann::json>(serial);
  nlohmann::json serial_view = nlohmann::json::object();
  // Keys are picked by name, so a field added to the serial writer stays out of the hash until it
  // is listed here. at() throws for a listed key the writer no longer gives.
  for (const char* key : {"baud", "data_bits", "dtr_on", "fingerprint", "flow", "parity", "port", "rts_on",
                          "stop_bits", "xoff_char", "xon_char"}) {
    serial_view[key] = full_serial.at(key);
  }
  const std::optional<std::string> profile_id = weigh_profile_id();

  nlohmann::json view = nlohmann::json::object();
  view["connection"] = config::name(connection);
  view["device_type"] = config::name(device_type);
  // None becomes null and keeps its key, so 0 decimals and no setting hash differently.
  view["implied_decimals"] = implied_decimals ? nlohmann::json(*implied_decimals) : nlohmann::json(nullptr);
  view["legal"] = to_json<nlohmann::json>(legal);
  view["link"] = config::name(link);
  view["printer"] = printer ? printer->to_value() : nlohmann::json(nullptr);
  view["serial"] = std::move(serial_view);
  view["stability"] = to_json<nlohmann::json>(normalize.stability);
  view["tcp"] = tcp ? to_json<nlohmann::json>(*tcp) : nlohmann::json(nullptr);
  view["unit"] = unit ? nlohmann::json(normalize::symbol(*unit)) : nlohmann::json(nullptr);
  view["weigh_profile"] = profile_id ? nlohmann::json(*profile_id) : nlohmann::json(nullptr);
  return view;
}

std::string canonical(const nlohmann::json& value) { return json::canonical(value); }

std::string hex_digest(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return util::hex_lower(digest.data(), digest.size());
}

std::string config_hash(const DeviceConfig& device, const std::optional<nlohmann::json>& profile) {
  nlohmann::json hashed = nlohmann::json::object();
  hashed["device"] = device.protected_view();
  hashed["profile"] = profile ? *profile : nlohmann::json(nullptr);
  return hex_digest(canonical(hashed));
}

std::string seal_hash(std::string_view config_hash, std::string_view app_version, std::string_view module_checksum) {
  std::string text;
  // The 2 counts the line feeds, which keep "1.4.0" + "1a" apart from "1.4.01" + "a".
  text.reserve(config_hash.size() + app_version.size() + module_checksum.size() + 2);
  text.append(config_hash).append("\n").append(app_version).append("\n").append(module_checksum);
  return hex_digest(text);
}

std::string device_config_hash(const DeviceConfig& device, const ProfileLookup& profiles) {
  const std::optional<std::string> profile_id = device.weigh_profile_id();
  if (!profile_id) return config_hash(device, std::nullopt);
  std::optional<nlohmann::json> profile = profiles.profile_value(*profile_id);
  // A profile that is not an object hashes as null, like an unregistered one; its id still counts
  // through the protected view.
  if (profile && !profile->is_object()) profile.reset();
  return config_hash(device, profile);
}

}  // namespace scale::config
