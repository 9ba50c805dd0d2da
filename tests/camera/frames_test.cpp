// Frames as pictures: the format names, the conversions to RGB, and the refusal of frames that are
// shorter than their format and size need.
#include "camera/frames.h"

#include <gtest/gtest.h>

#include <string>

namespace camera {
namespace {

using platform::Frame;
using platform::PixelFormat;

// Checks the frame conversions against literal bytes, so an expected pixel can be worked out by
// hand. A frame is a byte string with its pixel format, width and height, built in place and
// handed straight to the function under test, so no camera runs and no state passes between tests.
// Exact pixels are compared after the step to RGB. The step to JPEG is checked for unchanged
// bytes, for refusal, or for its opening marker. The helper here casts integers to chars, so a
// value above 127, such as 235, keeps its bit pattern.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(FrameFormat, OnlyTheExactNamesChooseARawFormat) {
  // The match is exact in case and length: "yuyv" and "RGB " with its trailing space are not
  // errors but fall back to mjpeg, as the empty name does.
  const std::pair<const char*, PixelFormat> cases[] = {
      {"YUYV", PixelFormat::yuyv}, {"NV12", PixelFormat::nv12}, {"GRAY", PixelFormat::gray},
      {"RGB", PixelFormat::rgb},   {"BGR", PixelFormat::bgr},   {"MJPEG", PixelFormat::mjpeg},
      {"mjpeg", PixelFormat::mjpeg}, {"MJPG", PixelFormat::mjpeg}, {"", PixelFormat::mjpeg},
      {"yuyv", PixelFormat::mjpeg}, {"RGB ", PixelFormat::mjpeg}};
  for (const auto& [name, format] : cases) EXPECT_EQ(frame_format(name), format) << '"' << name << '"';
}

TEST(FrameToJpeg, AnMjpegFrameIsPassedOnByteForByte) {
  // The length of 24 is given because the text holds a zero byte; without it the string would end
  // after 22 bytes and the tail would go untested.
  const std::string sent = std::string("\xFF\xD8\xFF\xE0 not even decoded \x00\x01", 24);
  const auto jpeg = frame_to_jpeg(Frame{sent, PixelFormat::mjpeg, 1280, 720});
  ASSERT_TRUE(jpeg.has_value());
  EXPECT_EQ(*jpeg, sent);
}

TEST(FrameToRgb, EachFormatConvertsToTheExpectedPixels) {
  struct Case {
    const char* name;
    Frame frame;
    std::string rgb;
  };
  // Luma runs from 16 to 235, so 16 gives 0, 235 gives 255, and 126 gives (126 - 16) * 255 / 219,
  // about 128. A yuyv pair is laid out Y U Y V. The last case has seven bytes where 1x2 RGB needs
  // six, and the seventh is dropped.
  const Case cases[] = {
      // Studio black and white, then a U and V shared by both pixels of the pair.
      {"yuyv levels", {bytes({16, 128, 235, 128}), PixelFormat::yuyv, 2, 1}, bytes({0, 0, 0, 255, 255, 255})},
      {"yuyv chroma", {bytes({81, 90, 81, 240}), PixelFormat::yuyv, 2, 1}, bytes({255, 0, 0, 255, 0, 0})},
      // One 2x2 block: four luma values, one U V pair for all of them.
      {"nv12 block", {bytes({16, 235, 126, 16, 128, 128}), PixelFormat::nv12, 2, 2},
       bytes({0, 0, 0, 255, 255, 255, 128, 128, 128, 0, 0, 0})},
      {"gray", {bytes({0, 200}), PixelFormat::gray, 2, 1}, bytes({0, 0, 0, 200, 200, 200})},
      {"rgb", {bytes({1, 2, 3, 4, 5, 6}), PixelFormat::rgb, 2, 1}, bytes({1, 2, 3, 4, 5, 6})},
      {"bgr", {bytes({1, 2, 3, 4, 5, 6}), PixelFormat::bgr, 2, 1}, bytes({3, 2, 1, 6, 5, 4})},
      {"longer rgb keeps its size", {bytes({1, 2, 3, 4, 5, 6, 7}), PixelFormat::rgb, 1, 2}, bytes({1, 2, 3, 4, 5, 6})},
  };
  for (const Case& c : cases) {
    const auto rgb = frame_to_rgb(c.frame);
    ASSERT_TRUE(rgb.has_value()) << c.name;
    EXPECT_EQ(*rgb, c.rgb) << c.name;
  }
}

TEST(FrameToJpeg, FramesThatCannotBeConvertedAreRefused) {
  struct Case {
    const char* name;
    Frame frame;
  };
  // The odd nv12 sizes come with the byte count their arithmetic gives, so the odd side alone is
  // what refuses them. At 640x480 nv12 needs exactly 460800 bytes, and one more is refused too,
  // unlike rgb. In 32 bits the rgb size 0x55555556 * 3 * 3 would wrap to 6, and 48 bytes would
  // then look like enough.
  const Case cases[] = {
      {"yuyv not a multiple of 4", {std::string(6, '\x80'), PixelFormat::yuyv, 3, 1}},
      {"yuyv shorter than its size", {std::string(8, '\x80'), PixelFormat::yuyv, 4, 2}},
      {"nv12 odd width", {std::string(641 * 480 * 3 / 2, '\x80'), PixelFormat::nv12, 641, 480}},
      {"nv12 odd height", {std::string(640 * 479 * 3 / 2, '\x80'), PixelFormat::nv12, 640, 479}},
      {"nv12 short", {std::string(640 * 480 * 3 / 2 - 1, '\x80'), PixelFormat::nv12, 640, 480}},
      {"nv12 long", {std::string(640 * 480 * 3 / 2 + 1, '\x80'), PixelFormat::nv12, 640, 480}},
      {"gray short", {std::string(640 * 480 - 1, '\x80'), PixelFormat::gray, 640, 480}},
      {"gray empty", {std::string(), PixelFormat::gray, 640, 480}},
      {"rgb short", {std::string(640 * 480 * 3 - 1, '\x80'), PixelFormat::rgb, 640, 480}},
      {"bgr short", {std::string(640 * 480 * 3 - 3, '\x80'), PixelFormat::bgr, 640, 480}},
      // A size whose byte count overflows 32 bits is still measured against the frame.
      {"gray huge size", {std::string(16, '\x80'), PixelFormat::gray, 0xFFFFFFFFu, 0xFFFFFFFFu}},
      {"yuyv huge size", {std::string(16, '\x80'), PixelFormat::yuyv, 0x80000000u, 2}},
      {"rgb huge size", {std::string(48, '\x80'), PixelFormat::rgb, 0x55555556u, 3}},
      {"no pixels", {std::string(), PixelFormat::rgb, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_FALSE(frame_to_jpeg(c.frame).has_value()) << c.name;
}

TEST(FrameToJpeg, EveryRawFormatEncodesAJpeg) {
  // Each buffer is exactly what 4x2 needs: 16, 12, 8, 24 and 24 bytes.
  const Frame frames[] = {{std::string(4 * 2 * 2, '\x80'), PixelFormat::yuyv, 4, 2},
                          {std::string(4 * 2 * 3 / 2, '\x80'), PixelFormat::nv12, 4, 2},
                          {std::string(4 * 2, '\x80'), PixelFormat::gray, 4, 2},
                          {std::string(4 * 2 * 3, '\x80'), PixelFormat::rgb, 4, 2},
                          {std::string(4 * 2 * 3, '\x80'), PixelFormat::bgr, 4, 2}};
  for (const Frame& frame : frames) {
    const auto jpeg = frame_to_jpeg(frame);
    ASSERT_TRUE(jpeg.has_value()) << platform::pixel_format_name(frame.format);
    // FF D8 is the marker that opens a JPEG stream.
    EXPECT_TRUE(jpeg->starts_with("\xFF\xD8")) << platform::pixel_format_name(frame.format);
  }
}

}  // namespace
}  // namespace camera
