// File: platform/camera_jpeg.h
//
// JPEG encoding of camera pictures through libjpeg-turbo: baseline JPEG with the JFIF header, the
// standard quantisation tables scaled to the quality (IJG rule), Y, Cb and Cr all at full
// resolution (no chroma subsampling) and the standard Huffman tables.
//
// Thread-safety: each call has its own encoder.
//
//   if (auto jpeg = platform::encode_rgb_jpeg(rgb, 640, 480, 88)) send(*jpeg);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The JPEG of the 8-bit RGB image `rgb` (rows top to bottom, no padding); none when `rgb` is
// shorter than width * height * 3, a side is 0 or too large, or the encoder fails.
std::optional<std::string> encode_rgb_jpeg(std::string_view rgb, std::uint32_t width, std::uint32_t height,
                                           int quality);

}  // namespace platform
