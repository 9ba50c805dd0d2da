/*
 * Turns the newest preview picture into a 200 answer, or leaves CameraFrame's defaults when there
 * is none.
 */
#include "host/camera_frame.h"

#include "camera/cameras.h"

namespace host {

CameraFrame camera_frame(const kernel::States& states) {
  const auto cameras = states.try_get<camera::Cameras>();
  if (!cameras) return {};
  auto latest = cameras->latest();
  if (!latest) return {};
  return {200, *std::move(latest)};
}

}  // namespace host
