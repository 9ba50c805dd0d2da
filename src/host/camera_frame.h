// File: host/camera_frame.h
//
// The `camera` scheme's one answer, whatever the request: the camera preview's newest picture
// (200, image/jpeg) or 204 with no body when there is none; every answer carries
// "Cache-Control: no-store". The window serves it as camera://localhost/<any path>, the bridge as
// GET /camera/<any path> (kCameraBridgePrefix).
//
// Thread-safety: reads the preview's picture under its lock (camera::Cameras::latest).
#pragma once

#include <string>
#include <string_view>

#include "kernel/states.h"

namespace host {

inline constexpr std::string_view kCameraBridgePrefix = "/camera/";

struct CameraFrame {
  int status = 204;
  std::string jpeg;  // the body: empty for 204
};

// No camera state registered answers as no picture.
CameraFrame camera_frame(const kernel::States& states);

}  // namespace host
