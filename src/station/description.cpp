/*
 * Builds a small copy of a device description by picking listed members one at a time, so a member
 * the server adds later stays out until its name is listed here.
 */
#include "station/description.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace station {
namespace {

// A scalar kept as it is, when it is small; none for anything else.
std::optional<nlohmann::json> kept_scalar(const nlohmann::json& value) {
  if (value.is_string()) {
    // A text of exactly 1024 bytes is kept; one of 1025 is dropped whole, since a cut could split
    // a UTF-8 character.
    if (value.get_ref<const std::string&>().size() > kMaxKeptText) return std::nullopt;
    return value;
  }
  if (value.is_number() || value.is_boolean() || value.is_null()) return value;
  return std::nullopt;
}

nlohmann::json kept_members(const nlohmann::json& object, std::initializer_list<std::string_view> keys) {
  nlohmann::json kept = nlohmann::json::object();
  for (const std::string_view key : keys) {
    const auto found = object.find(std::string(key));
    if (found == object.end()) continue;
    if (auto value = kept_scalar(*found)) kept[std::string(key)] = *std::move(value);
  }
  return kept;
}

}  // namespace

nlohmann::json kept_description(const nlohmann::json& device) {
  if (!device.is_object()) return nullptr;
  nlohmann::json kept =
      kept_members(device, {"name", "device_id", "org_id", "organization", "organization_name", "expires_at"});
  // An object is reduced to its own list of members and may end up empty. An array is neither
  // case, so no "site" is written.
  if (const auto site = device.find("site"); site != device.end()) {
    if (site->is_object()) kept["site"] = kept_members(*site, {"name", "address", "latitude", "longitude"});
    else if (auto value = kept_scalar(*site)) kept["site"] = *std::move(value);
  }
  return kept;
}

}  // namespace station
