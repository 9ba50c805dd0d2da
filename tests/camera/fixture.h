// What the camera tests share: synthetic cameras behind a `camera::Cameras` state, the events it
// sends, and waits bounded generously (a failing wait is a fault, never a timing).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera/cameras.h"
#include "operators/fixture.h"
#include "platform/camera_synthetic.h"

namespace camera_test {

using platform::CameraMode;
using platform::PixelFormat;

// Small, fast modes: every frame is quick to make and convert.
inline std::vector<CameraMode> small_modes() {
  using enum PixelFormat;
  return {{64, 48, 200, mjpeg}, {64, 48, 200, yuyv}, {64, 48, 200, nv12},
          {64, 48, 200, gray},  {64, 48, 200, rgb},  {64, 48, 200, bgr}};
}

inline platform::SyntheticCamera small_camera(std::string name) {
  platform::SyntheticCamera camera;
  camera.name = std::move(name);
  camera.modes = small_modes();
  return camera;
}

// Waits until `ready` holds, for at most 30 seconds.
template <class Ready>
bool eventually(Ready ready) {
  for (int i = 0; i < 3000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ready();
}

inline bool has_picture(const camera::Cameras& cameras) {
  return eventually([&] { return cameras.latest().has_value(); });
}

}  // namespace camera_test
