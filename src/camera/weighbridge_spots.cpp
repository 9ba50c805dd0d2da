/*
 * Reads camera spots from JSON, filters those worth saving and takes a spot's photo. Parsing
 * brings the object and array forms to the same six values in a fixed order, so one routine checks
 * their types whichever form was sent. A grab looks the camera up by name, reads a short run of
 * frames and puts either the picture or a message for the user into its result. It shares the open
 * and conversion steps with the preview, which it stops first.
 */
#include "camera/weighbridge_spots.h"

#include <fmt/format.h>

#include <limits>

#include "camera/capture.h"
#include "camera/frames.h"
#include "util/base64.h"
#include "util/text.h"

namespace camera {
namespace {

constexpr std::string_view kSpotShape = "a camera spot must be an object or an array of six values";
// The order is the array form's element order and the index order `spot_of` relies on; changing it
// changes both.
constexpr std::string_view kKeys[] = {"position", "camera", "width", "height", "fps", "format"};

util::Result<std::string> text_of(const nlohmann::json& value, std::string_view key) {
  if (!value.is_string()) return util::fail(fmt::format("`{}` of a camera spot must be text", key));
  return value.get<std::string>();
}

util::Result<std::uint32_t> number_of(const nlohmann::json& value, std::string_view key) {
  // The sign is checked before the value is read as unsigned, so -1 is refused instead of turning
  // into a huge number. A value such as 30.0 is a floating-point number in JSON terms and is
  // refused too.
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    const auto number = value.get<std::uint64_t>();
    // 4294967295 passes; 4294967296 would be cut to 0 by the cast and is refused instead.
    if (number <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(number);
  }
  return util::fail(fmt::format("`{}` of a camera spot must be a whole number from 0 to 4294967295", key));
}

// The six values of one spot, in the order of kKeys.
util::Result<core::CameraSpot> spot_of(const nlohmann::json* values[6]) {
  core::CameraSpot spot;
  UTIL_ASSIGN_OR_RETURN(spot.position, text_of(*values[0], kKeys[0]));
  UTIL_ASSIGN_OR_RETURN(spot.camera, text_of(*values[1], kKeys[1]));
  UTIL_ASSIGN_OR_RETURN(spot.width, number_of(*values[2], kKeys[2]));
  UTIL_ASSIGN_OR_RETURN(spot.height, number_of(*values[3], kKeys[3]));
  UTIL_ASSIGN_OR_RETURN(spot.fps, number_of(*values[4], kKeys[4]));
  UTIL_ASSIGN_OR_RETURN(spot.format, text_of(*values[5], kKeys[5]));
  return spot;
}

util::Result<core::CameraSpot> read_camera_spot(const nlohmann::json& element) {
  // The pointers refer into `element` and copy nothing, so they are valid only while it lives.
  // Both branches fill all six or return.
  const nlohmann::json* values[6] = {};
  if (element.is_array()) {
    if (element.size() != 6) return util::fail(std::string(kSpotShape));
    for (std::size_t i = 0; i < 6; ++i) values[i] = &element[i];
  } else if (element.is_object()) {
    for (std::size_t i = 0; i < 6; ++i) {
      const auto found = element.find(kKeys[i]);
      // Keys are looked up in the order of `kKeys`, so with several missing the error names the
      // first of them.
      if (found == element.end()) return util::fail(fmt::format("missing field `{}`", kKeys[i]));
      values[i] = &*found;
    }
  } else {
    return util::fail(std::string(kSpotShape));
  }
  return spot_of(values);
}

}  // namespace

std::string not_connected(std::string_view camera) { return fmt::format("{} is not connected.", camera); }

std::string could_not_open(std::string_view camera) {
  return fmt::format("{} could not be opened. Check it isn't open in another app.", camera);
}

nlohmann::ordered_json to_json(const SpotPhoto& photo) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["position"] = photo.position;
  out["data_url"] = photo.data_url ? nlohmann::ordered_json(*photo.data_url) : nlohmann::ordered_json(nullptr);
  out["error"] = photo.error ? nlohmann::ordered_json(*photo.error) : nlohmann::ordered_json(nullptr);
  return out;
}

std::string jpeg_data_url(std::string_view jpeg) { return "data:image/jpeg;base64," + util::base64_encode(jpeg); }

util::Result<std::vector<core::CameraSpot>> read_camera_spots(const nlohmann::json& value) {
  if (!value.is_array()) return util::fail("expected a list of camera spots");
  std::vector<core::CameraSpot> spots;
  for (const nlohmann::json& element : value) {
    // The first bad spot refuses the whole list; the spots already read are dropped.
    UTIL_ASSIGN_OR_RETURN(auto spot, read_camera_spot(element));
    spots.push_back(std::move(spot));
  }
  return spots;
}

util::Result<std::vector<core::CameraSpot>> read_weighbridge_settings(const nlohmann::json& value) {
  if (value.is_object()) {
    const auto cameras = value.find("cameras");
    if (cameras == value.end()) return std::vector<core::CameraSpot>{};
    return read_camera_spots(*cameras);
  }
  if (value.is_array()) {
    if (value.empty()) return std::vector<core::CameraSpot>{};
    if (value.size() != 1) return util::fail("expected the settings as an object or an array of one list");
    // The outer array wraps the list: `[[]]` is an empty list, while `[{...}]` with a bare spot
    // inside is refused, since the inner value must itself be an array.
    return read_camera_spots(value[0]);
  }
  return util::fail("expected the settings as an object or an array of one list");
}

std::vector<core::CameraSpot> kept_spots(const std::vector<core::CameraSpot>& spots) {
  std::vector<core::CameraSpot> kept;
  for (const core::CameraSpot& spot : spots) {
    // The camera name is tested for emptiness without trimming, as the grab compares it exactly
    // with the system's name.
    if (!util::is_blank(spot.position) && !spot.camera.empty()) kept.push_back(spot);
  }
  return kept;
}

SpotPhoto grab_spot(Cameras& cameras, const core::CameraSpot& spot) {
  SpotPhoto photo{spot.position, std::nullopt, std::nullopt};
  // Waits for the capture thread, which may hold the very camera this spot needs.
  cameras.stop();  // the preview's camera is free from here on
  platform::CameraSystem& system = cameras.system();
  const auto found = system.enumerate();
  if (!found) {
    photo.error = std::string(CAMERAS_NOT_LISTED);
    return photo;
  }
  bool connected = false;
  for (const platform::CameraInfo& info : *found) {
    if (info.name != spot.camera || !info.index) continue;
    // Set before opening, so the final message can tell a camera that is absent from one that was
    // found but gave no picture. Several devices may share a name, so a failed open moves on to
    // the next match.
    connected = true;
    auto opened = open_for_capture(system, *info.index, spot.width, spot.height, spot.fps, spot.format);
    if (!opened) continue;
    std::optional<std::string> picture;
    for (int i = 0; i < GRAB_FRAMES; ++i) {
      // A failed read leaves the earlier picture in place: if reads 6 and 7 fail, the result of
      // the fifth frame stands.
      if (auto frame = (*opened)->next_frame()) picture = frame_to_jpeg(*frame);
    }
    (*opened)->stop();
    // Released before another camera of the same name is tried.
    opened->reset();
    if (picture) {
      photo.data_url = jpeg_data_url(*picture);
      return photo;
    }
  }
  photo.error = connected ? could_not_open(spot.camera) : not_connected(spot.camera);
  return photo;
}

}  // namespace camera
