// File: platform/camera.h
//
// Cameras attached to this PC, through one interface: listing them, reading an opened camera's
// capture modes, starting its stream in a mode and reading frames. Stands in for the Windows
// camera capture facility. Two systems stand behind it: V4L2 video-capture devices
// (/dev/videoN) and the synthetic test camera (platform/camera_synthetic.h), chosen by the
// environment variable DRAVENLEY_CAMERAS (camera_system_from_environment).
//
// Thread-safety: a CameraSystem may be used from any thread; an OpenCamera by one thread at a time.
//
//   auto system = platform::camera_system_from_environment();
//   UTIL_ASSIGN_OR_RETURN(auto found, system->enumerate());
//   UTIL_ASSIGN_OR_RETURN(auto camera, system->open(*found[0].index));
//   UTIL_ASSIGN_OR_RETURN(auto modes, camera->modes());
//   UTIL_RETURN_IF_ERROR(camera->start(modes[0]));
//   UTIL_ASSIGN_OR_RETURN(platform::Frame frame, camera->next_frame());
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace platform {

enum class PixelFormat : std::uint8_t {
  mjpeg,  // each frame a JPEG image
  yuyv,   // packed YUV 4:2:2: Y0 U Y1 V for every two pixels
  nv12,   // YUV 4:2:0: the Y plane, then one plane of interleaved U V per 2 by 2 block
  gray,   // 8-bit grey
  rgb,    // 24-bit R G B
  bgr,    // 24-bit B G R
};

// "MJPEG", "YUYV", "NV12", "GRAY", "RGB", "BGR".
std::string_view pixel_format_name(PixelFormat format);

struct CameraMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  PixelFormat format = PixelFormat::mjpeg;

  friend bool operator==(const CameraMode&, const CameraMode&) = default;
};

// One camera as the enumeration lists it.
struct CameraInfo {
  std::optional<std::uint32_t> index;  // the number it is opened by; none when it has no numeric index
  std::string name;                    // human-readable, as the device reports it
};

// One frame as the camera sent it: `bytes` may be shorter (or longer) than the format and size say.
struct Frame {
  std::string bytes;
  PixelFormat format = PixelFormat::mjpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What a capture asks for: the mode closest to it is started.
struct CameraRequest {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  PixelFormat format = PixelFormat::mjpeg;
};

class OpenCamera {
 public:
  virtual ~OpenCamera() = default;  // stops the stream and releases the camera

  // The capture modes the camera offers, in the order it reports them.
  [[nodiscard]] virtual util::Result<std::vector<CameraMode>> modes() = 0;
  // Starts the stream in `mode` (one of modes()).
  [[nodiscard]] virtual util::Status start(const CameraMode& mode) = 0;
  // Waits for the next frame; fails when none came or it arrived broken.
  [[nodiscard]] virtual util::Result<Frame> next_frame() = 0;
  // Stops the stream; the camera stays open. A failure to stop is not reported.
  virtual void stop() = 0;
};

class CameraSystem {
 public:
  virtual ~CameraSystem() = default;

  // Every camera, in the system's order.
  [[nodiscard]] virtual util::Result<std::vector<CameraInfo>> enumerate() = 0;
  // Opens the camera numbered `index` (its stream not started).
  [[nodiscard]] virtual util::Result<std::unique_ptr<OpenCamera>> open(std::uint32_t index) = 0;
};

// Of `modes`, the one in `request.format` whose size is closest to the requested one (the sum of
// the width and height differences), then whose frame rate is closest, the first of equals; none
// when no mode has that format.
std::optional<CameraMode> closest_mode(const std::vector<CameraMode>& modes, const CameraRequest& request);

// Opens camera `index` and starts it in the mode closest to `request`; fails when it cannot be
// opened, offers no mode in the requested format or cannot start.
[[nodiscard]] util::Result<std::unique_ptr<OpenCamera>> open_closest(CameraSystem& system, std::uint32_t index,
                                                                     const CameraRequest& request);

// The V4L2 video-capture devices named video<N> in `folder` (N is the camera's index).
std::shared_ptr<CameraSystem> v4l2_cameras(std::string folder = "/dev");

// The system DRAVENLEY_CAMERAS chooses (camera_system_from_setting), V4L2 when it is not set.
std::shared_ptr<CameraSystem> camera_system_from_environment();

// "v4l2" or empty: V4L2. "synthetic": one synthetic camera named "Synthetic Camera".
// "synthetic:CAMERA,CAMERA,...": the synthetic cameras listed, each "NAME" optionally followed by
// "/fail-after=N" (every frame after the first N fails) or "/closed" (it cannot be opened).
// Anything else: none.
std::shared_ptr<CameraSystem> camera_system_from_setting(std::string_view setting);

}  // namespace platform
