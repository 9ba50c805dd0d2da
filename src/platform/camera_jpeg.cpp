/*
 * Checks the size of a packed RGB picture, then encodes it in one libjpeg-turbo call with an
 * encoder that lives only for that call.
 */
#include "platform/camera_jpeg.h"

#include <turbojpeg.h>

#include <climits>

namespace platform {

std::optional<std::string> encode_rgb_jpeg(std::string_view rgb, std::uint32_t width, std::uint32_t height,
                                           int quality) {
  if (width == 0 || height == 0 || width > INT_MAX / 3 || height > INT_MAX) return std::nullopt;
  // Dividing avoids a product that could overflow: 640 by 480 needs 921600 bytes, and 921599 gives
  // 307199 / 640 = 479, which is refused.
  if (rgb.size() / 3 / width < height) return std::nullopt;  // shorter than width * height * 3
  tjhandle encoder = tjInitCompress();
  if (encoder == nullptr) return std::nullopt;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int failed = tjCompress2(encoder, reinterpret_cast<const unsigned char*>(rgb.data()), static_cast<int>(width),
                                 static_cast<int>(width) * 3, static_cast<int>(height), TJPF_RGB, &out, &size,
                                 TJSAMP_444, quality, TJFLAG_ACCURATEDCT);
  std::optional<std::string> jpeg;
  if (failed == 0 && out != nullptr) jpeg.emplace(reinterpret_cast<const char*>(out), size);
  // The library allocated this buffer, so it goes back through tjFree once copied.
  tjFree(out);
  tjDestroy(encoder);
  return jpeg;
}

}  // namespace platform
