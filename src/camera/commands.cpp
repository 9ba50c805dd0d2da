/*
 * Connects the front end's camera commands to the shared preview state, the station settings and
 * the photo grab. A handler reads its arguments and looks up the state it needs, returning early
 * with the failure if either does not work out, and then answers with JSON. Work that opens
 * cameras for a list or for photos is handed to the blocking pool, and both of those paths stop
 * the preview. Weighbridge spots are loaded from the station settings when they are needed, so a
 * saved change applies to the next grab.
 */
#include "camera/commands.h"

#include "camera/cameras.h"
#include "camera/weighbridge_spots.h"
#include "core/station_config_json.h"
#include "kernel/app.h"

namespace camera {
namespace {

using kernel::Call;
using kernel::CommandResult;
using kernel::Mode;

constexpr std::string_view kNoPictureYet = "The camera has not sent a picture yet. Wait a moment and try again.";

CommandResult list_cameras_command(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto cameras, call.state<Cameras>("cameras"));
  cameras->stop();  // its camera must be free to be opened
  // The lambda holds its own copy of the `cameras` handle, from which it gets the system to
  // enumerate.
  UTIL_ASSIGN_OR_RETURN(const auto listed, kernel::on_blocking_pool<std::vector<CameraListing>>(
                                               call.blocking, [cameras] { return list_cameras(cameras->system()); },
                                               CAMERAS_NOT_LISTED));
  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  for (const CameraListing& listing : listed) answer.push_back(to_json(listing));
  return answer;
}

CommandResult start_camera(Call& call) {
  // All arguments are read before `start` is called, so a missing or malformed one leaves a
  // running preview untouched.
  UTIL_ASSIGN_OR_RETURN(const auto id, call.args.u32("id"));
  UTIL_ASSIGN_OR_RETURN(const auto width, call.args.u32("width"));
  UTIL_ASSIGN_OR_RETURN(const auto height, call.args.u32("height"));
  UTIL_ASSIGN_OR_RETURN(const auto fps, call.args.u32("fps"));
  UTIL_ASSIGN_OR_RETURN(auto format, call.args.text("format"));
  UTIL_ASSIGN_OR_RETURN(auto cameras, call.state<Cameras>("cameras"));
  cameras->start(call.events, id, width, height, fps, std::move(format));
  return nullptr;
}

CommandResult stop_camera(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto cameras, call.state<Cameras>("cameras"));
  cameras->stop();
  return nullptr;
}

CommandResult capture_camera(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto cameras, call.state<Cameras>("cameras"));
  // A copy, so the capture thread may replace the picture while this one is being encoded.
  const auto jpeg = cameras->latest();
  if (!jpeg) return util::fail(std::string(kNoPictureYet));
  return jpeg_data_url(*jpeg);
}

CommandResult weighbridge_settings(Call& call) {
  return core::weighbridge_json(core::StationConfig::load(call.states.get<kernel::App>()).weighbridge);
}

CommandResult save_weighbridge_settings(Call& call) {
  // The whole argument is parsed before the settings are opened for change: one malformed spot
  // refuses the save and leaves the stored list as it was.
  UTIL_ASSIGN_OR_RETURN(const auto spots,
                        call.args.read<std::vector<core::CameraSpot>>("settings", read_weighbridge_settings));
  UTIL_RETURN_IF_ERROR(core::StationConfig::update(call.states.get<kernel::App>(), [&](core::StationConfig& settings) {
    // Assigns the camera list alone. Well-formed but incomplete spots, such as one with a blank
    // position, are dropped here without an error.
    settings.weighbridge.cameras = kept_spots(spots);
    return util::ok();
  }));
  return nullptr;
}

CommandResult capture_weighbridge_photos(Call& call) {
  UTIL_ASSIGN_OR_RETURN(auto cameras, call.state<Cameras>("cameras"));
  const auto spots = core::StationConfig::load(call.states.get<kernel::App>()).weighbridge.cameras;
  // `spots` is captured by reference, so this function must not return before the job has ended.
  auto photos = kernel::on_blocking_pool<std::vector<SpotPhoto>>(
      call.blocking,
      [cameras, &spots]() -> util::Result<std::vector<SpotPhoto>> {
        std::vector<SpotPhoto> taken;
        // The spots are photographed in turn, because two of them may name the same camera. A
        // failed spot still adds an entry with its error, so the photos line up with the spots.
        for (const core::CameraSpot& spot : spots) taken.push_back(grab_spot(*cameras, spot));
        return taken;
      },
      "The photo grab ended abnormally.");
  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  for (const SpotPhoto& photo : photos.value_or(std::vector<SpotPhoto>{})) answer.push_back(to_json(photo));
  return answer;
}

}  // namespace

void register_commands(kernel::Dispatcher& dispatcher) {
  // An entry gives the command's name, its argument names, its mode and its handler. The two
  // commands that use the blocking pool are the ones registered as `Task`.
  dispatcher.add({"list_cameras", {}, Mode::Task, list_cameras_command});
  dispatcher.add({"start_camera", {"id", "width", "height", "fps", "format"}, Mode::Inline, start_camera});
  dispatcher.add({"stop_camera", {}, Mode::Inline, stop_camera});
  dispatcher.add({"capture_camera", {}, Mode::Inline, capture_camera});
  dispatcher.add({"weighbridge_settings", {}, Mode::Inline, weighbridge_settings});
  dispatcher.add({"save_weighbridge_settings", {"settings"}, Mode::Inline, save_weighbridge_settings});
  dispatcher.add({"capture_weighbridge_photos", {}, Mode::Task, capture_weighbridge_photos});
}

}  // namespace camera
