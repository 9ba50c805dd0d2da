/*
 * Builds the list of usable cameras with their modes and runs the camera preview on a background
 * thread. Listing opens the enumerated cameras one after the other and boils their reported modes
 * down to one per size. The preview hands a thread a request that shares the camera system, a stop
 * flag and the latest-picture slot with this object; readers copy pictures from that slot.
 * Starting first stops what runs, and stopping joins the thread before it empties the slot.
 */
#include "camera/cameras.h"

#include <algorithm>

namespace camera {
namespace {

// A system that has no cameras to offer: the console could not choose one.
class NoCameras final : public platform::CameraSystem {
 public:
  util::Result<std::vector<platform::CameraInfo>> enumerate() override { return util::fail("no camera system"); }
  util::Result<std::unique_ptr<platform::OpenCamera>> open(std::uint32_t) override {
    return util::fail("no camera system");
  }
};

// Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits.
std::uint64_t pixel_count(const CameraMode& mode) { return static_cast<std::uint64_t>(mode.width) * mode.height; }

}  // namespace

nlohmann::ordered_json to_json(const CameraListing& listing) {
  nlohmann::ordered_json modes = nlohmann::ordered_json::array();
  for (const CameraMode& mode : listing.modes) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["width"] = mode.width;
    entry["height"] = mode.height;
    entry["fps"] = mode.fps;
    entry["format"] = mode.format;
    modes.push_back(std::move(entry));
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = listing.id;
  out["name"] = listing.name;
  out["modes"] = std::move(modes);
  return out;
}

std::vector<CameraMode> listed_modes(const std::vector<platform::CameraMode>& reported) {
  std::vector<CameraMode> kept;
  for (const platform::CameraMode& mode : reported) {
    CameraMode listed{mode.width, mode.height, mode.fps, std::string(platform::pixel_format_name(mode.format))};
    // `kept` holds at most one entry per size, so the first match is the only one.
    auto same_size = std::find_if(kept.begin(), kept.end(), [&](const CameraMode& k) {
      return k.width == mode.width && k.height == mode.height;
    });
    if (same_size == kept.end()) {
      kept.push_back(std::move(listed));
      continue;
    }
    const bool faster = listed.fps > same_size->fps;
    // With 1280x720 YUYV at 30 kept, MJPEG at 30 takes its place and MJPEG at 15 does not; once
    // MJPEG at 30 is kept, YUYV needs more than 30 to replace it.
    const bool mjpeg_instead = listed.fps == same_size->fps && listed.format == "MJPEG" && same_size->format != "MJPEG";
    if (faster || mjpeg_instead) *same_size = std::move(listed);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const CameraMode& a, const CameraMode& b) {
    if (pixel_count(a) != pixel_count(b)) return pixel_count(a) > pixel_count(b);
    return a.fps > b.fps;
  });
  return kept;
}

util::Result<std::vector<CameraListing>> list_cameras(platform::CameraSystem& cameras) {
  auto found = cameras.enumerate();
  if (!found) return util::fail(std::string(CAMERAS_NOT_LISTED));
  std::vector<CameraListing> listed;
  for (const platform::CameraInfo& info : *found) {
    if (!info.index) continue;
    auto opened = cameras.open(*info.index);
    if (!opened) continue;
    auto reported = (*opened)->modes();
    opened->reset();  // released before the next camera is opened
    if (!reported) continue;
    auto modes = listed_modes(*reported);
    if (modes.empty()) continue;
    listed.push_back({*info.index, info.name, std::move(modes)});
  }
  return listed;
}

// Falling back to NoCameras keeps `system_` non-null, which `system()` relies on when it
// dereferences it.
Cameras::Cameras(std::shared_ptr<platform::CameraSystem> system)
    : system_(system ? std::move(system) : std::make_shared<NoCameras>()) {}

// Destroying a `std::thread` that is still joinable terminates the program, so the worker is
// joined first.
Cameras::~Cameras() { stop(); }

void Cameras::start(kernel::EventHub& events, std::uint32_t index, std::uint32_t width, std::uint32_t height,
                    std::uint32_t fps, std::string format) {
  stop();
  CaptureRequest request{index, width, height, fps, std::move(format), system_, &events,
                         std::make_shared<std::atomic<bool>>(false), latest_};
  // The braces evaluate left to right: `request.stop` is copied into the worker before the lambda
  // moves the request away. Swapping the two would leave the worker with a null flag.
  Worker worker{request.stop, std::thread([request = std::move(request)] { capture_loop(request); })};
  std::optional<Worker> replaced;
  {
    std::lock_guard lock(worker_mutex_);
    replaced = std::exchange(worker_, std::move(worker));
  }
  // Two starts at once: the one that lost the race ends here, its thread told to stop first.
  if (replaced) {
    replaced->stop->store(true);
    replaced->thread.join();
  }
}

void Cameras::stop() {
  std::optional<Worker> running;
  {
    std::lock_guard lock(worker_mutex_);
    // Taking the worker out under the lock gives it to one caller, so two stops at once cannot
    // both join the same thread.
    running = std::exchange(worker_, std::nullopt);
  }
  if (running) {
    running->stop->store(true);
    running->thread.join();
  }
  // Cleared after the join; earlier, the ending thread could still put a picture into the emptied
  // slot.
  latest_->clear();
}

std::optional<std::string> Cameras::latest() const { return latest_->copy(); }

}  // namespace camera
