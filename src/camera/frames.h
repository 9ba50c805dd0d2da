// File: camera/frames.h
//
// Camera frames as pictures: the pixel format a format name asks for, and one frame turned into
// the JPEG bytes the preview and the photos carry. An MJPEG frame is its own picture, passed on
// unchanged; any other frame is converted to 8-bit RGB (YUYV and NV12 with ITU-R BT.601 at studio
// levels) and encoded at JPEG_QUALITY. A frame shorter than its format and size need is refused,
// never read past its end.
//
// Thread-safety: pure functions.
//
//   if (auto jpeg = camera::frame_to_jpeg(frame)) keep(*jpeg);
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/camera.h"

namespace camera {

inline constexpr int JPEG_QUALITY = 88;

// "YUYV", "NV12", "GRAY", "RGB", "BGR" as written (case matters); any other name is MJPEG.
platform::PixelFormat frame_format(std::string_view name);

// The frame's 8-bit RGB picture (width * height * 3 bytes); none for an MJPEG frame, or when the
// frame is too short for its size, or an NV12 frame has an odd side or a length other than
// width * height * 3 / 2, or a YUYV frame's length is not a multiple of 4.
std::optional<std::string> frame_to_rgb(const platform::Frame& frame);

// The frame as JPEG bytes; none when it cannot be converted or encoded.
std::optional<std::string> frame_to_jpeg(const platform::Frame& frame);

}  // namespace camera
