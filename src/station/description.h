// File: station/description.h
//
// What the station settings keep of the server's description of this console (the `data` of an
// accepted `/connect` or `/me` answer): only the members the console reads, each bounded, so an
// answer can neither make `station.json` unreadable nor grow it past a few kilobytes. The answer
// itself is still handed to the screens as it came.
//
// Kept members: `name`, `device_id`, `org_id`, `organization`, `organization_name`, `expires_at`
// (each a text of at most kMaxKeptText bytes, a number, a boolean or null) and `site` (such a
// value, or an object of which `name`, `address`, `latitude` and `longitude` are kept the same
// way). Anything else, a longer text, and a member of another type are left out. A description
// that is not an object is kept as null.
//
// Thread safety: pure function.
//
//   settings.last_device = station::kept_description(data);
#pragma once

#include <cstddef>

#include <nlohmann/json.hpp>

namespace station {

inline constexpr std::size_t kMaxKeptText = 1024;

nlohmann::json kept_description(const nlohmann::json& device);

}  // namespace station
