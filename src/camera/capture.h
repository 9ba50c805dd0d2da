// File: camera/capture.h
//
// The preview's capture thread: it opens one camera in the mode closest to the request, keeps the
// newest frame it can turn into a picture as JPEG bytes in the shared latest-frame slot, and ends
// when its stop flag is set, when the camera cannot be opened, or after MAX_FAILED_FRAMES failed
// frames in a row; the last two tell the screens with the `camera-error` event. It never clears
// the slot and never touches the stop flag.
//
// Thread-safety: the slot is read and written under its own lock, held only to swap the bytes;
// the stop flag is read before each frame.
//
//   std::thread thread([request] { camera::capture_loop(request); });
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/events.h"
#include "platform/camera.h"
#include "util/result.h"

namespace camera {

inline constexpr std::string_view CAMERA_ERROR_EVENT = "camera-error";
inline constexpr std::string_view CAMERA_NOT_OPENED = "That camera could not be opened. It may be in use by another app.";
inline constexpr std::string_view CAMERA_STOPPED_SENDING =
    "The camera stopped sending pictures. Check its cable and pick it again.";
// The thread gives up on the failed frame after this many in a row.
inline constexpr int MAX_FAILED_FRAMES = 30;

// The newest picture of the running preview, shared by the capture thread and its readers.
class LatestFrame {
 public:
  void put(std::string jpeg);
  void clear();
  std::optional<std::string> copy() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> jpeg_;  // guarded by mutex_
};

struct CaptureRequest {
  std::uint32_t index = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::string format;  // the pixel format's name (frame_format)
  std::shared_ptr<platform::CameraSystem> cameras;
  kernel::EventHub* events = nullptr;  // outlives the thread
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<LatestFrame> latest;
};

// Opens camera `index` in the mode closest to the size, rate and format name asked for, its
// stream started. The accepted pixel formats are MJPEG, YUYV, NV12, RGB and BGR: a GRAY request
// never opens.
[[nodiscard]] util::Result<std::unique_ptr<platform::OpenCamera>> open_for_capture(platform::CameraSystem& cameras,
                                                                                   std::uint32_t index,
                                                                                   std::uint32_t width,
                                                                                   std::uint32_t height,
                                                                                   std::uint32_t fps,
                                                                                   std::string_view format);

// The capture thread's body.
void capture_loop(const CaptureRequest& request);

// Sends `camera-error` with `message` as its JSON string payload to every front end.
void emit_camera_error(kernel::EventHub& events, std::string_view message);

}  // namespace camera
