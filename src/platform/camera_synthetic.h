// File: platform/camera_synthetic.h
//
// The synthetic test camera behind the camera interface (platform/camera.h): a moving test
// pattern (colour bars that slide one step a frame) with the wall-clock time stamped in as
// HH:MM:SS.mmm, delivered in whichever of its modes is started, paced at the mode's frame rate.
// A camera can be told to fail every frame after its first N, to fail a run of frames and then
// recover, or to refuse to open, so every path of a capture runs without hardware.
//
// Thread-safety: the system may be used from any thread; each opened camera by one thread.
//
//   auto system = platform::synthetic_cameras({{.name = "Gate"}, {.name = "Yard", .fail_after = 3}});
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/camera.h"

namespace platform {

struct SyntheticCamera {
  std::string name = "Synthetic Camera";
  std::optional<std::uint32_t> fail_after;  // every frame after the first N fails
  std::uint32_t fail_first = 0;             // the first frames fail, then frames come again
  bool closed = false;                      // cannot be opened
  std::vector<CameraMode> modes = default_synthetic_modes();

  static std::vector<CameraMode> default_synthetic_modes();
};

// The cameras listed with indexes 0, 1, ... in order; `enumerate_fails` makes every listing fail.
std::shared_ptr<CameraSystem> synthetic_cameras(std::vector<SyntheticCamera> cameras, bool enumerate_fails = false);

// The test pattern of frame number `frame` at `width` by `height` as RGB bytes, `stamp` (digits,
// ":" and ".") drawn in its top-left corner.
std::string synthetic_pattern(std::uint32_t width, std::uint32_t height, std::uint64_t frame, std::string_view stamp);

}  // namespace platform
