/*
 * Chooses a camera system from a text setting and starts a camera in the mode nearest to a
 * request. The setting selects either the real V4L2 cameras or synthetic ones described in the
 * text, and anything not understood gives a null system, which callers must check for. Opening
 * goes through the chosen system's interface, so the mode choice is the same for both kinds.
 */
#include "platform/camera.h"

#include <cstdlib>
#include <limits>

#include "platform/camera_synthetic.h"

namespace platform {
namespace {

// Subtracts the smaller from the larger because unsigned subtraction would wrap. The 64-bit result
// lets two distances be added without overflow.
std::uint64_t distance(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

// One "NAME[/fail-after=N][/closed]" of the setting; none when an option is not understood.
std::optional<SyntheticCamera> synthetic_camera(std::string_view text) {
  SyntheticCamera camera;
  std::size_t slash = text.find('/');
  camera.name = std::string(text.substr(0, slash));
  // For "cam/fail-after=3/closed" the name is "cam", the first pass sets fail_after to 3 and the
  // second sets closed. A trailing slash leaves an empty option, which is refused.
  while (slash != std::string_view::npos) {
    text.remove_prefix(slash + 1);
    slash = text.find('/');
    const std::string_view option = text.substr(0, slash);
    constexpr std::string_view kFailAfter = "fail-after=";
    if (option == "closed") {
      camera.closed = true;
    } else if (option.starts_with(kFailAfter)) {
      const std::string digits(option.substr(kFailAfter.size()));
      // Nine digits at most keep the value at or below 999,999,999, which fits 32 bits, so stoul
      // cannot throw.
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9)
        return std::nullopt;
      camera.fail_after = static_cast<std::uint32_t>(std::stoul(digits));
    } else {
      return std::nullopt;
    }
  }
  return camera;
}

}  // namespace

std::string_view pixel_format_name(PixelFormat format) {
  switch (format) {
    case PixelFormat::mjpeg: return "MJPEG";
    case PixelFormat::yuyv: return "YUYV";
    case PixelFormat::nv12: return "NV12";
    case PixelFormat::gray: return "GRAY";
    case PixelFormat::rgb: return "RGB";
    case PixelFormat::bgr: return "BGR";
  }
  return "MJPEG";
}

std::optional<CameraMode> closest_mode(const std::vector<CameraMode>& modes, const CameraRequest& request) {
  std::optional<CameraMode> best;
  std::uint64_t best_size = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t best_rate = std::numeric_limits<std::uint64_t>::max();
  for (const CameraMode& mode : modes) {
    if (mode.format != request.format) continue;
    const std::uint64_t size = distance(mode.width, request.width) + distance(mode.height, request.height);
    const std::uint64_t rate = distance(mode.fps, request.fps);
    // Size decides first and the frame rate only breaks ties. For 1280x720 at 30, a 1280x720 mode
    // at 10 (distance 0) beats 640x480 at 30 (640 + 240 = 880). On a full tie the earlier mode
    // stays.
    if (size < best_size || (size == best_size && rate < best_rate)) {
      best = mode;
      best_size = size;
      best_rate = rate;
    }
  }
  return best;
}

util::Result<std::unique_ptr<OpenCamera>> open_closest(CameraSystem& system, std::uint32_t index,
                                                       const CameraRequest& request) {
  UTIL_ASSIGN_OR_RETURN(auto camera, system.open(index));
  UTIL_ASSIGN_OR_RETURN(const auto modes, camera->modes());
  const auto mode = closest_mode(modes, request);
  if (!mode) return util::fail("the camera offers no mode in that pixel format");
  UTIL_RETURN_IF_ERROR(camera->start(*mode));
  return camera;
}

std::shared_ptr<CameraSystem> camera_system_from_environment() {
  const char* setting = std::getenv("DRAVENLEY_CAMERAS");
  return camera_system_from_setting(setting != nullptr ? setting : "");
}

std::shared_ptr<CameraSystem> camera_system_from_setting(std::string_view setting) {
  if (setting.empty() || setting == "v4l2") return v4l2_cameras();
  if (setting == "synthetic") return synthetic_cameras({SyntheticCamera{}});
  constexpr std::string_view kListed = "synthetic:";
  if (!setting.starts_with(kListed)) return nullptr;
  std::vector<SyntheticCamera> cameras;
  std::string_view rest = setting.substr(kListed.size());
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    auto camera = synthetic_camera(rest.substr(0, comma));
    // One entry that is not understood rejects the whole setting.
    if (!camera) return nullptr;
    cameras.push_back(*std::move(camera));
    // A trailing comma leaves nothing to read, so "a," gives one camera, while "a,,b" gives three,
    // the middle one with an empty name.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return synthetic_cameras(std::move(cameras));
}

}  // namespace platform
