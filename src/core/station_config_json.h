// JSON readers and writers of the station settings' records, for the settings file and for
// commands that take or give these records.
//
//   core::WeighbridgeSettings settings;
//   auto read = json::read_value(args["settings"], [&](json::Input in) { return read_json(in, settings); });
//   nlohmann::ordered_json answer = core::weighbridge_json(settings);
#pragma once

#include <nlohmann/json.hpp>

#include "core/station_config.h"
#include "json/read.h"

namespace core {

// "file" or "os", nothing else.
json::Status read_json(json::Input in, KeyStoreKind& out);
// All six keys required; other keys skipped.
json::Status read_json(json::Input in, CameraSpot& out);
// `cameras` may be missing (empty) but not null; other keys skipped.
json::Status read_json(json::Input in, WeighbridgeSettings& out);
// The settings file's rules, but for repeated keys inside skipped values (parse_station_config
// checks those first).
json::Status read_json(json::Input in, StationConfig& out);

// {"cameras": [{position, camera, width, height, fps, format}, ...]} in that order.
nlohmann::ordered_json weighbridge_json(const WeighbridgeSettings& settings);

}  // namespace core
