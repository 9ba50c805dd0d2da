// File: camera/cameras.h
//
// The camera preview: the application state `Cameras` (the camera system, the latest picture and
// the one capture thread of the running preview) and the camera list with its capture modes.
//
// States: idle (no thread, no picture) -> start -> running (a picture once the first good frame
// came) -> stop -> idle. A thread that ended by itself (after `camera-error`) keeps its last
// picture until the next stop or start.
//
// Thread-safety: every member may be called from any thread. `start` and `stop` wait for the
// running capture thread to end; the worker's lock is held only to take the worker out, never
// while waiting, and the picture's lock only to copy or swap bytes.
//
//   cameras.start(events, 0, 1280, 720, 30, "MJPEG");
//   if (auto jpeg = cameras.latest()) serve(*jpeg);
//   cameras.stop();
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "camera/capture.h"
#include "kernel/events.h"
#include "platform/camera.h"
#include "util/result.h"

namespace camera {

inline constexpr std::string_view CAMERAS_NOT_LISTED = "The cameras on this PC could not be listed.";

struct CameraMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::string format;  // "MJPEG", "YUYV", "NV12", "GRAY", "RGB" or "BGR"

  friend bool operator==(const CameraMode&, const CameraMode&) = default;
};

struct CameraListing {
  std::uint32_t id = 0;
  std::string name;
  std::vector<CameraMode> modes;
};

// {"id", "name", "modes": [{"width", "height", "fps", "format"}, ...]} in that key order.
nlohmann::ordered_json to_json(const CameraListing& listing);

// One mode per width and height, of the modes in the order the camera reports them: a later mode
// of the same size replaces the kept one when its rate is higher, or equal and it is MJPEG while
// the kept one is not. Sorted by pixel count, then rate, both from the largest (stable).
std::vector<CameraMode> listed_modes(const std::vector<platform::CameraMode>& reported);

// Every camera that opens and offers a mode, in the system's order; CAMERAS_NOT_LISTED when the
// enumeration fails. Cameras without an index, that do not open or whose modes cannot be read are
// left out.
[[nodiscard]] util::Result<std::vector<CameraListing>> list_cameras(platform::CameraSystem& cameras);

class Cameras {
 public:
  // `system` none: no camera system could be chosen; every camera then fails to open and the
  // enumeration fails.
  explicit Cameras(std::shared_ptr<platform::CameraSystem> system);
  ~Cameras();  // stops the preview
  Cameras(const Cameras&) = delete;
  Cameras& operator=(const Cameras&) = delete;

  // Stops the running preview, then starts a capture thread for camera `index`; returns at once.
  // `events` must outlive the thread (stop() before the hub goes).
  void start(kernel::EventHub& events, std::uint32_t index, std::uint32_t width, std::uint32_t height,
             std::uint32_t fps, std::string format);
  // Stops the running preview (waits for its thread) and clears the latest picture.
  void stop();
  // A copy of the latest picture's JPEG bytes.
  std::optional<std::string> latest() const;

  // The camera system the previews and photos use.
  platform::CameraSystem& system() const { return *system_; }

 private:
  struct Worker {
    std::shared_ptr<std::atomic<bool>> stop;
    std::thread thread;
  };

  const std::shared_ptr<platform::CameraSystem> system_;
  const std::shared_ptr<LatestFrame> latest_ = std::make_shared<LatestFrame>();
  std::mutex worker_mutex_;
  std::optional<Worker> worker_;  // guarded by worker_mutex_
};

}  // namespace camera
