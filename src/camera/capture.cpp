/*
 * Carries one camera's frames from the opened device to the shared picture slot. The loop opens
 * the camera, converts what it reads and overwrites the slot, so a reader gets the newest picture
 * and not a queue. A failed open and a long run of failed reads are reported as events, while a
 * requested stop ends the loop silently.
 */
#include "camera/capture.h"

#include "camera/frames.h"

namespace camera {

void LatestFrame::put(std::string jpeg) {
  std::lock_guard lock(mutex_);
  jpeg_ = std::move(jpeg);
}

void LatestFrame::clear() {
  std::lock_guard lock(mutex_);
  jpeg_.reset();
}

std::optional<std::string> LatestFrame::copy() const {
  std::lock_guard lock(mutex_);
  return jpeg_;
}

util::Result<std::unique_ptr<platform::OpenCamera>> open_for_capture(platform::CameraSystem& cameras,
                                                                     std::uint32_t index, std::uint32_t width,
                                                                     std::uint32_t height, std::uint32_t fps,
                                                                     std::string_view format) {
  const platform::PixelFormat pixels = frame_format(format);
  // An unknown name has already become MJPEG in `frame_format`, so GRAY is the one name refused
  // here.
  if (pixels == platform::PixelFormat::gray) return util::fail("GRAY is not a capture format of this console");
  return platform::open_closest(cameras, index, {width, height, fps, pixels});
}

void capture_loop(const CaptureRequest& request) {
  auto opened = open_for_capture(*request.cameras, request.index, request.width, request.height, request.fps,
                                 request.format);
  if (!opened) {
    emit_camera_error(*request.events, CAMERA_NOT_OPENED);
    return;
  }
  platform::OpenCamera& camera = **opened;
  int failures = 0;
  while (!request.stop->load()) {
    auto frame = camera.next_frame();
    if (!frame) {
      // The count is raised before the comparison: 30 failures in a row are tolerated and the 31st
      // ends the loop. One good read starts the count again.
      if (++failures > MAX_FAILED_FRAMES) {
        emit_camera_error(*request.events, CAMERA_STOPPED_SENDING);
        break;
      }
      continue;
    }
    failures = 0;
    // Converted outside the lock; the lock is held only to swap the bytes.
    if (auto jpeg = frame_to_jpeg(*frame)) request.latest->put(*std::move(jpeg));
  }
  camera.stop();
}

void emit_camera_error(kernel::EventHub& events, std::string_view message) {
  // This runs on the capture thread, where an escaping exception would terminate the program.
  try {
    events.emit(CAMERA_ERROR_EVENT, nlohmann::ordered_json(message));
  } catch (...) {
    // A failure to tell the screens is dropped.
  }
}

}  // namespace camera
