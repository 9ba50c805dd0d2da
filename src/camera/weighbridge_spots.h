// File: camera/weighbridge_spots.h
//
// The weighbridge's fixed cameras: the camera spots kept in the station settings (`weighbridge`
// section, `cameras` list of core::CameraSpot) and the photo grab that takes one picture from every
// spot when a weight is locked. A spot names its camera by the name the camera list shows, so a
// camera is found again after it was plugged into another port.
//
// Thread-safety: the grab stops the preview (waiting for its thread) before it opens any camera,
// and photographs the spots one after the other; settings are read and written whole
// (core::StationConfig).
//
//   UTIL_ASSIGN_OR_RETURN(auto spots, camera::read_weighbridge_settings(call.args.value("settings")));
//   for (const auto& spot : spots) photos.push_back(camera::grab_spot(cameras, spot));
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "camera/cameras.h"
#include "core/station_config.h"
#include "util/result.h"

namespace camera {

// The frames read from a camera for one photo; the photo is the last of them that was read.
inline constexpr int GRAB_FRAMES = 7;

// "{} is not connected." / "{} could not be opened. Check it isn't open in another app." with the
// spot's camera name.
std::string not_connected(std::string_view camera);
std::string could_not_open(std::string_view camera);

// One spot's photo: exactly one of `data_url` ("data:image/jpeg;base64,...") and `error` is set.
struct SpotPhoto {
  std::string position;
  std::optional<std::string> data_url;
  std::optional<std::string> error;
};

// {"position", "data_url", "error"} in that key order, the one not set as null.
nlohmann::ordered_json to_json(const SpotPhoto& photo);

// "data:image/jpeg;base64," and the standard Base64 of `jpeg`.
std::string jpeg_data_url(std::string_view jpeg);

// A list of spots, each an object with all six keys (others ignored) or a six-element array in
// the order position, camera, width, height, fps, format; refuses with the cause.
[[nodiscard]] util::Result<std::vector<core::CameraSpot>> read_camera_spots(const nlohmann::json& value);

// The `settings` argument: an object whose `cameras` is a list of spots (absent: none), or an
// array whose only element is that list (empty: none); refuses with the cause.
[[nodiscard]] util::Result<std::vector<core::CameraSpot>> read_weighbridge_settings(const nlohmann::json& value);

// The spots that are kept when saved: a position not blank after trimming and a camera not
// empty, each as given, in order.
std::vector<core::CameraSpot> kept_spots(const std::vector<core::CameraSpot>& spots);

// The photo of one spot: stops the preview, then tries every camera of the spot's name in the
// system's order until one gives a picture. Never fails: a failure is the photo's `error`.
SpotPhoto grab_spot(Cameras& cameras, const core::CameraSpot& spot);

}  // namespace camera
