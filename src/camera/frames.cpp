/*
 * Turns raw camera frames into packed RGB and then into JPEG. A frame's length is compared with
 * what its format and size require before any pixel is read, and a mismatch yields no picture. The
 * YUV formats share one per-pixel conversion and differ in where they find the luma and chroma
 * bytes.
 */
#include "camera/frames.h"

#include <algorithm>
#include <cstdint>

#include "platform/camera_jpeg.h"

namespace camera {
namespace {

using platform::PixelFormat;

std::uint8_t clamp(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// ITU-R BT.601 for studio-swing levels, in 8-bit fixed point.
void put_rgb(char* out, int y, int u, int v) {
  // Black (Y 16, U and V 128) gives c = 0 and so 0 in all channels; white (Y 235) gives (298 * 219
  // + 128) >> 8 = 255. The added 128 is half of 256 and rounds the shift.
  const int c = 298 * (y - 16);
  const int d = u - 128;
  const int e = v - 128;
  out[0] = static_cast<char>(clamp((c + 409 * e + 128) >> 8));
  out[1] = static_cast<char>(clamp((c - 100 * d - 208 * e + 128) >> 8));
  // Results can leave the byte range, hence the clamp: Y 81, U 90, V 240 gives (19370 - 19608 +
  // 128) >> 8 = -1 for blue, stored as 0.
  out[2] = static_cast<char>(clamp((c + 516 * d + 128) >> 8));
}

// `char` may be signed; without the cast a byte of 0xF0 could read as -16.
int byte(std::string_view bytes, std::uint64_t at) { return static_cast<std::uint8_t>(bytes[at]); }

}  // namespace

PixelFormat frame_format(std::string_view name) {
  if (name == "YUYV") return PixelFormat::yuyv;
  if (name == "NV12") return PixelFormat::nv12;
  if (name == "GRAY") return PixelFormat::gray;
  if (name == "RGB") return PixelFormat::rgb;
  if (name == "BGR") return PixelFormat::bgr;
  return PixelFormat::mjpeg;
}

std::optional<std::string> frame_to_rgb(const platform::Frame& frame) {
  const std::string_view in = frame.bytes;
  const std::uint64_t pixels = static_cast<std::uint64_t>(frame.width) * frame.height;
  // Every size below is checked against the frame's length before a byte is read or reserved.
  switch (frame.format) {
    case PixelFormat::mjpeg:
      return std::nullopt;
    case PixelFormat::rgb:
    case PixelFormat::bgr: {
      // Dividing the length avoids `pixels * 3`, which could wrap for huge sizes. A 2x2 frame
      // needs 12 bytes: 11 / 3 = 3 is below 4 and is refused. Surplus bytes are cut off below.
      if (in.size() / 3 < pixels) return std::nullopt;
      std::string rgb(in.substr(0, pixels * 3));
      if (frame.format == PixelFormat::bgr) {
        for (std::uint64_t i = 0; i < pixels; ++i) std::swap(rgb[i * 3], rgb[i * 3 + 2]);
      }
      return rgb;
    }
    case PixelFormat::gray: {
      if (in.size() < pixels) return std::nullopt;
      std::string rgb(pixels * 3, '\0');
      for (std::uint64_t i = 0; i < pixels; ++i) std::fill_n(rgb.begin() + static_cast<std::ptrdiff_t>(i * 3), 3, in[i]);
      return rgb;
    }
    case PixelFormat::yuyv: {
      // Each 4 bytes Y0 U Y1 V are two neighbouring pixels.
      if (in.size() % 4 != 0 || in.size() / 2 < pixels) return std::nullopt;
      std::string rgb(pixels * 3, '\0');
      for (std::uint64_t i = 0; i < pixels; ++i) {
        // Pixel 3 lies in the second group: pair = 4, so Y is byte 6, U byte 5 and V byte 7.
        const std::uint64_t pair = (i / 2) * 4;
        put_rgb(&rgb[i * 3], byte(in, pair + (i % 2) * 2), byte(in, pair + 1), byte(in, pair + 3));
      }
      return rgb;
    }
    case PixelFormat::nv12: {
      if (frame.width % 2 != 0 || frame.height % 2 != 0 || in.size() != pixels * 3 / 2) return std::nullopt;
      std::string rgb(pixels * 3, '\0');
      for (std::uint64_t y = 0; y < frame.height; ++y) {
        for (std::uint64_t x = 0; x < frame.width; ++x) {
          // One U and V pair serves a 2x2 block and follows the luma plane. In a 4x2 frame, pixel
          // (3, 1) finds U at 8 + 0 + 2 = 10 and V at 11, the last of its 12 bytes.
          const std::uint64_t chroma = pixels + (y / 2) * frame.width + (x / 2) * 2;
          put_rgb(&rgb[(y * frame.width + x) * 3], byte(in, y * frame.width + x), byte(in, chroma),
                  byte(in, chroma + 1));
        }
      }
      return rgb;
    }
  }
  return std::nullopt;
}

std::optional<std::string> frame_to_jpeg(const platform::Frame& frame) {
  // Has to come before the RGB step, which yields nothing for MJPEG.
  if (frame.format == PixelFormat::mjpeg) return frame.bytes;
  const auto rgb = frame_to_rgb(frame);
  if (!rgb) return std::nullopt;
  return platform::encode_rgb_jpeg(*rgb, frame.width, frame.height, JPEG_QUALITY);
}

}  // namespace camera
