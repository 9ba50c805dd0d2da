// The camera layer: the closest-mode rule, the choice of camera system, the synthetic camera, the
// JPEG encoder's output, and V4L2 on this machine's devices when it has any.
#include "platform/camera.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/temp_folder.h"
#include "platform/camera_jpeg.h"
#include "platform/camera_synthetic.h"

namespace platform {
namespace {

using enum PixelFormat;

// The decoded size of a JPEG; {0, 0} when it does not decode.
std::pair<int, int> jpeg_size(const std::string& jpeg) {
  // Only the header is read, so a size returned here says nothing about the picture data after it.
  tjhandle decoder = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colours = 0;
  const int failed = tjDecompressHeader3(decoder, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(),
                                         &width, &height, &subsampling, &colours);
  // The result was saved first so that the decoder is released on failure as well as on success.
  tjDestroy(decoder);
  return failed == 0 ? std::pair{width, height} : std::pair{0, 0};
}

// The body of the first marker segment `marker` (after its length), or empty.
std::string segment(const std::string& jpeg, unsigned char marker) {
  // A JPEG opens with the two-byte start marker, which has no length field, so the walk begins
  // behind it.
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
    const auto kind = static_cast<unsigned char>(jpeg[at + 1]);
    // The length is big-endian and counts its own two bytes but not the marker. A length of 16
    // therefore means a body of 14 bytes from at + 4, and the next marker 18 bytes after this one.
    const std::size_t length = (static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
    if (kind == marker) return jpeg.substr(at + 4, length - 2);
    // Compressed data without a length follows the start-of-scan segment, so the walk cannot step
    // past it.
    if (kind == 0xDA) break;
    at += 2 + length;
  }
  return {};
}

// The format is a strict filter; size is compared next and the rate last. A request for 640x480 at
// 14 gets 15 rather than 30, being 1 away instead of 16, while nv12 gets nothing although other
// formats have exactly that size and rate.
TEST(CameraModes, TheClosestModeOfTheRequestedFormatIsChosen) {
  const std::vector<CameraMode> modes = {{1280, 720, 30, yuyv}, {1280, 720, 30, mjpeg}, {640, 480, 15, mjpeg},
                                         {640, 480, 30, mjpeg}, {320, 240, 30, gray}};
  struct Case {
    const char* name;
    CameraRequest request;
    std::optional<CameraMode> chosen;
  };
  const Case cases[] = {
      {"exact", {1280, 720, 30, mjpeg}, CameraMode{1280, 720, 30, mjpeg}},
      {"nearest size", {700, 500, 30, mjpeg}, CameraMode{640, 480, 30, mjpeg}},
      {"nearest rate at that size", {640, 480, 14, mjpeg}, CameraMode{640, 480, 15, mjpeg}},
      {"only mode of its format", {1920, 1080, 60, yuyv}, CameraMode{1280, 720, 30, yuyv}},
      {"no mode in the format", {640, 480, 30, nv12}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(closest_mode(modes, c.request), c.chosen) << c.name;
}

// Commas separate the cameras and a slash attaches an option to one of them. A closed camera is
// still listed, as Dock is, and one bad option refuses the whole setting, not just its camera.
TEST(CameraSystemChoice, SettingsNameTheSystemAndItsTestCameras) {
  struct Case {
    const char* setting;
    bool known;
    std::vector<std::string> names;  // the synthetic cameras listed, when synthetic
  };
  const Case cases[] = {
      {"synthetic", true, {"Synthetic Camera"}},
      {"synthetic:Gate,Yard/fail-after=2,Dock/closed", true, {"Gate", "Yard", "Dock"}},
      {"synthetic:", true, {}},
      {"synthetic:Gate/fail-after=", false, {}},
      {"synthetic:Gate/sideways", false, {}},
      {"webcam", false, {}},
  };
  for (const Case& c : cases) {
    const auto system = camera_system_from_setting(c.setting);
    ASSERT_EQ(system != nullptr, c.known) << c.setting;
    // Refused settings have no system to enumerate; the check above has already confirmed that
    // null was expected.
    if (!system) continue;
    const auto found = system->enumerate();
    ASSERT_TRUE(found.has_value()) << c.setting;
    std::vector<std::string> names;
    for (const CameraInfo& info : *found) names.push_back(info.name);
    EXPECT_EQ(names, c.names) << c.setting;
  }
  // Only the choice is checked for these two. Nothing is enumerated, so the result does not depend
  // on the cameras of the machine.
  EXPECT_NE(camera_system_from_setting(""), nullptr);
  EXPECT_NE(camera_system_from_setting("v4l2"), nullptr);
}

// A camera's index is its position in the setting, so Gate is 0 and Dock is 1. With fail-after=2,
// two reads succeed and the third fails.
TEST(CameraSystemChoice, TheSettingsOptionsReachTheCameras) {
  const auto system = camera_system_from_setting("synthetic:Gate/fail-after=2,Dock/closed");
  ASSERT_NE(system, nullptr);
  EXPECT_FALSE(system->open(1).has_value());  // Dock cannot be opened
  auto gate = open_closest(*system, 0, {640, 480, 30, mjpeg});
  ASSERT_TRUE(gate.has_value()) << gate.error();
  EXPECT_TRUE((*gate)->next_frame().has_value());
  EXPECT_TRUE((*gate)->next_frame().has_value());
  EXPECT_FALSE((*gate)->next_frame().has_value());
}

TEST(SyntheticCamera, FramesComeInTheStartedModesFormatAndLength) {
  SyntheticCamera camera;
  camera.modes = {{64, 48, 1000, mjpeg}, {64, 48, 1000, yuyv}, {64, 48, 1000, nv12},
                  {64, 48, 1000, gray},  {64, 48, 1000, rgb},  {64, 48, 1000, bgr}};
  const auto system = synthetic_cameras({camera});
  // The entries run parallel to camera.modes, so a mode added there needs one here. For 64 * 48 =
  // 3072 pixels, yuyv takes 6144 bytes, nv12 4608, gray 3072, and rgb and bgr 9216. The 0 is never
  // compared, as the mjpeg branch checks the decoded size instead.
  const std::size_t lengths[] = {0, 64 * 48 * 2, 64 * 48 * 3 / 2, 64 * 48, 64 * 48 * 3, 64 * 48 * 3};
  for (std::size_t i = 0; i < camera.modes.size(); ++i) {
    const CameraMode& mode = camera.modes[i];
    // All modes share size and rate, so the format alone decides which one is opened.
    auto opened = open_closest(*system, 0, {mode.width, mode.height, mode.fps, mode.format});
    ASSERT_TRUE(opened.has_value()) << opened.error();
    auto frame = (*opened)->next_frame();
    ASSERT_TRUE(frame.has_value()) << frame.error();
    EXPECT_EQ(frame->format, mode.format);
    EXPECT_EQ(frame->width, 64u);
    EXPECT_EQ(frame->height, 48u);
    if (mode.format == mjpeg) {
      EXPECT_EQ(jpeg_size(frame->bytes), (std::pair{64, 48}));
    } else {
      EXPECT_EQ(frame->bytes.size(), lengths[i]) << pixel_format_name(mode.format);
    }
  }
}

TEST(SyntheticCamera, ThePatternMovesAndCarriesTheStamp) {
  // Each of the other two pictures differs from this one in a single argument, the frame number or
  // the stamp, so a difference can be put down to that argument.
  const std::string first = synthetic_pattern(160, 120, 0, "12:00:00.000");
  const std::string next = synthetic_pattern(160, 120, 1, "12:00:00.000");
  const std::string later = synthetic_pattern(160, 120, 0, "12:00:01.000");
  ASSERT_EQ(first.size(), 160u * 120 * 3);
  EXPECT_NE(first, next);   // the bars slide
  EXPECT_NE(first, later);  // the stamp shows the time
  // Below the stamp's band the two times draw the same picture.
  const std::size_t band = 7 * 2 * 160 * 3;
  // The band is 7 * 2 * 160 * 3 = 6720 bytes, the top 14 rows of 480 bytes each. Both pictures
  // have frame number 0, so the bars stand in the same place.
  EXPECT_EQ(first.substr(band), later.substr(band));
}

TEST(SyntheticCamera, FailuresAndRefusalsAreAsConfigured) {
  // These failures belong to reading, not opening: the camera opens, two reads fail, and the third
  // on the same opened camera succeeds.
  SyntheticCamera recovering{.name = "Gate", .fail_first = 2};
  SyntheticCamera closed{.name = "Dock", .closed = true};
  const auto system = synthetic_cameras({recovering, closed});
  auto opened = open_closest(*system, 0, {640, 480, 30, yuyv});
  ASSERT_TRUE(opened.has_value());
  EXPECT_FALSE((*opened)->next_frame().has_value());
  EXPECT_FALSE((*opened)->next_frame().has_value());
  EXPECT_TRUE((*opened)->next_frame().has_value());
  EXPECT_FALSE(system->open(1).has_value());
  // Two cameras were configured, so index 2 is just past the end.
  EXPECT_FALSE(system->open(2).has_value());
  // With the second argument true, enumerating gives an error, which callers can tell from an
  // empty list.
  EXPECT_FALSE(synthetic_cameras({}, true)->enumerate().has_value());
}

TEST(CameraJpeg, BaselineJfifAtQuality88WithoutSubsampling) {
  const std::string rgb = synthetic_pattern(32, 16, 0, "1");
  const auto jpeg = encode_rgb_jpeg(rgb, 32, 16, 88);
  ASSERT_TRUE(jpeg.has_value());
  EXPECT_EQ(jpeg_size(*jpeg), (std::pair{32, 16}));
  // The explicit length 5 keeps the NUL that ends the JFIF identifier; built from the literal
  // alone, the string would stop before it.
  EXPECT_EQ(segment(*jpeg, 0xE0).substr(0, 5), std::string("JFIF\0", 5));
  // Baseline frame: 8 bits, 16 rows, 32 columns, three components each sampled 1x1.
  const std::string frame = segment(*jpeg, 0xC0);
  // The 15 bytes are one for precision, two for the height, two for the width, one for the
  // component count and three for each of three components.
  ASSERT_EQ(frame.size(), 15u);
  EXPECT_EQ(static_cast<unsigned char>(frame[5]), 3);
  // Each component entry is an id, a sampling byte and a table number, starting at byte 6, so the
  // sampling bytes are at 7, 10 and 13. 0x11 means 1 across and 1 down.
  for (int component = 0; component < 3; ++component)
    EXPECT_EQ(static_cast<unsigned char>(frame[6 + component * 3 + 1]), 0x11) << component;
  // The first luminance entries: the standard 16, 11, 12 scaled by 0.24 with rounding.
  const std::string tables = segment(*jpeg, 0xDB);
  // Byte 0 holds the table's precision and id, so the entries start at 1. Quality 88 scales by 200
  // - 2 * 88 = 24 percent: 3.84, 2.64 and 2.88 round to 4, 3 and 3.
  ASSERT_GE(tables.size(), 4u);
  EXPECT_EQ(static_cast<unsigned char>(tables[1]), 4);
  EXPECT_EQ(static_cast<unsigned char>(tables[2]), 3);
  EXPECT_EQ(static_cast<unsigned char>(tables[3]), 3);
  // Standard tables: one Huffman segment per table class and id, nothing optimised in.
  EXPECT_FALSE(segment(*jpeg, 0xC4).empty());
}

TEST(CameraJpeg, ShortOrEmptyPicturesAreRefused) {
  // A 32x16 picture needs 1536 bytes, and this one has 1535.
  EXPECT_FALSE(encode_rgb_jpeg(std::string(32 * 16 * 3 - 1, '\0'), 32, 16, 88).has_value());
  EXPECT_FALSE(encode_rgb_jpeg("", 0, 16, 88).has_value());
  // In 32-bit arithmetic the product of these sides wraps to 1, and times 3 gives 3, exactly the
  // length passed. The size check must not be fooled by that.
  EXPECT_FALSE(encode_rgb_jpeg(std::string(3, '\0'), 0xFFFFFFFFu, 0xFFFFFFFFu, 88).has_value());
}

TEST(V4l2Cameras, AFolderWithoutVideoDevicesListsNothing) {
  core_test::TempFolder folder("v4l2-test");
  // The name has the "video" prefix but no number to serve as an index, so it must be passed over
  // without an error.
  std::filesystem::create_directories(folder.path() / "video-not-a-number");
  const auto found = v4l2_cameras(folder.path().string())->enumerate();
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_TRUE(found->empty());
  // A folder that cannot be read is an error, unlike a readable folder without devices.
  EXPECT_FALSE(v4l2_cameras((folder.path() / "missing").string())->enumerate().has_value());
  EXPECT_FALSE(v4l2_cameras(folder.path().string())->open(0).has_value());
}

TEST(V4l2Cameras, ThisMachinesCamerasListAndDeliverAFrame) {
  bool any = false;
  for (const auto& entry : std::filesystem::directory_iterator("/dev"))
    any = any || entry.path().filename().string().starts_with("video");
  if (!any) GTEST_SKIP() << "skipped: this machine has no /dev/video* device";
  const auto system = v4l2_cameras();
  const auto found = system->enumerate();
  ASSERT_TRUE(found.has_value()) << found.error();
  // A device that will not open, lists no modes or will not start is passed over. Once one has
  // started, a missing frame fails the test, and the first camera to deliver ends it.
  for (const CameraInfo& info : *found) {
    ASSERT_TRUE(info.index.has_value());
    auto opened = system->open(*info.index);
    if (!opened) continue;  // in use by another program
    auto modes = (*opened)->modes();
    if (!modes || modes->empty()) continue;
    const CameraMode mode = modes->front();
    if (!(*opened)->start(mode)) continue;
    auto frame = (*opened)->next_frame();
    ASSERT_TRUE(frame.has_value()) << info.name << ": " << frame.error();
    EXPECT_FALSE(frame->bytes.empty());
    EXPECT_EQ(frame->format, mode.format);
    return;
  }
  // Reached only when no listed device got as far as starting, so the test reports a skip rather
  // than a pass that checked nothing.
  GTEST_SKIP() << "skipped: no video device of this machine could be started";
}

}  // namespace
}  // namespace platform
