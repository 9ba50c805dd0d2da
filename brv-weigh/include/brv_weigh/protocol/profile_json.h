// File: brv_weigh/protocol/profile_json.h
//
// The profile JSON writer: a `Profile` that the library holds, written back to a JSON value. The
// value is the profile as held, not the text it was read from: every default is filled in, a
// crc16 preset is written as its five parameters, byte strings as escaped byte text
// (bytes::escape_bytes, never as a `hex` object), decimals as strings with all their places.
// Objects keep their keys in ascending byte order (nlohmann::json), so the order of the source
// document never shows. The console hashes the canonical text of the value (json::canonical);
// whatever is written, left out or written as null is part of that hash.
//
// Also the three small writers the console uses on their own: the status string, the mode object
// (`CommMode::serialize`) and the parity string.
//
// Thread-safety: pure functions. Units: as the profile holds them (milliseconds, bytes).
//
//   auto value = registry.get("dravenley-simulator")->profile().serialize();
//   std::string text = json::canonical(*value);   // {"decoder":{...},"framing":{...},...}
//   nlohmann::json status = serialize(ProfileStatus::Confirmed);   // "confirmed"
#pragma once

#include <nlohmann/json.hpp>

#include "brv_weigh/protocol/comm.h"
#include "brv_weigh/protocol/profile.h"

namespace brv_weigh::protocol {

// "draft", "confirmed" or "hardware_verified".
nlohmann::json serialize(ProfileStatus status);
// "none", "odd", "even", "mark" or "space".
nlohmann::json serialize(Parity parity);

}  // namespace brv_weigh::protocol
