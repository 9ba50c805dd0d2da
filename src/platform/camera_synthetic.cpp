/*
 * Makes camera frames in memory. The system object hands each opener its own copy of a configured
 * camera, and each read draws sliding bars with the local time on them, then converts the picture
 * to the started mode's pixel format. start() must come before next_frame(), and after stop()
 * reads fail until the next start(). The attempt and delivery counters last as long as the opened
 * camera, so a restart does not replay or clear its configured failures.
 */
#include "platform/camera_synthetic.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <thread>

#include "platform/camera_jpeg.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMjpegQuality = 80;

// 3 by 5 glyphs, one row a number, the leftmost pixel the bit of 4.
constexpr std::array<std::array<std::uint8_t, 5>, 12> kGlyphs = {{
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1}, {7, 4, 7, 1, 7},
    {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}, {0, 2, 0, 2, 0}, {0, 0, 0, 0, 2},
}};

// R, G, B of the bars from left to right: white, yellow, cyan, green, magenta, red, blue, black.
constexpr std::array<std::array<std::uint8_t, 3>, 8> kBars = {{
    {235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
    {235, 16, 235}, {235, 16, 16}, {16, 16, 235}, {16, 16, 16},
}};

// Row of kGlyphs for a character; -1 makes synthetic_pattern leave that character's cell blank.
int glyph_of(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c == ':') return 10;
  if (c == '.') return 11;
  return -1;
}

std::string local_time_stamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  // localtime_r fills the caller's struct, so cameras read on different threads do not share a
  // static buffer.
  localtime_r(&seconds, &local);
  return fmt::format("{:02}:{:02}:{:02}.{:03}", local.tm_hour, local.tm_min, local.tm_sec, millis);
}

struct Yuv {
  std::uint8_t y, u, v;
};

// ITU-R BT.601, studio swing.
Yuv to_yuv(const char* rgb) {
  // Plain char may be signed; going through uint8_t keeps a byte of 200 from being read as -56.
  const int r = static_cast<std::uint8_t>(rgb[0]);
  const int g = static_cast<std::uint8_t>(rgb[1]);
  const int b = static_cast<std::uint8_t>(rgb[2]);
  // The weights are scaled by 256, and adding 128 rounds before the shift. For 235, 235, 235 the
  // luma is (51700 + 128) >> 8 = 202, plus 16 = 218; the chroma weights cancel out, leaving 128
  // for both U and V.
  return {static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16),
          static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128),
          static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128)};
}

// The RGB picture in `format`; none when it cannot be written (an MJPEG encoding failed).
std::optional<std::string> in_format(const std::string& rgb, std::uint32_t width, std::uint32_t height,
                                     PixelFormat format) {
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  std::string out;
  switch (format) {
    case PixelFormat::mjpeg:
      return encode_rgb_jpeg(rgb, width, height, kMjpegQuality);
    case PixelFormat::rgb:
      return rgb;
    case PixelFormat::bgr:
      out = rgb;
      for (std::size_t i = 0; i < pixels; ++i) std::swap(out[i * 3], out[i * 3 + 2]);
      return out;
    case PixelFormat::gray:
      out.resize(pixels);
      for (std::size_t i = 0; i < pixels; ++i) out[i] = static_cast<char>(to_yuv(&rgb[i * 3]).y);
      return out;
    case PixelFormat::yuyv:
      // Two pixels share four bytes, with U and V taken from the left one alone; 640 by 480 gives
      // 614400 bytes.
      out.resize(pixels / 2 * 4);
      for (std::size_t pair = 0; pair < pixels / 2; ++pair) {
        const Yuv left = to_yuv(&rgb[pair * 6]);
        const Yuv right = to_yuv(&rgb[pair * 6 + 3]);
        out[pair * 4] = static_cast<char>(left.y);
        out[pair * 4 + 1] = static_cast<char>(left.u);
        out[pair * 4 + 2] = static_cast<char>(right.y);
        out[pair * 4 + 3] = static_cast<char>(left.v);
      }
      return out;
    case PixelFormat::nv12:
      // One luma byte per pixel plus half as many chroma bytes: 307200 + 153600 for 640 by 480.
      // The fill value 128 is neutral chroma, so a pair that is not written below stays
      // colourless.
      out.assign(pixels * 3 / 2, static_cast<char>(128));
      for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
          const Yuv yuv = to_yuv(&rgb[(y * width + x) * 3]);
          out[y * width + x] = static_cast<char>(yuv.y);
          // The top-left pixel of each 2 by 2 block supplies its U and V. At 640 by 480, pixel (2,
          // 2) writes at 307200 + 640 + 2 = 307842. The bounds test matters for odd sizes: at 3 by
          // 3 the buffer has 13 bytes and pixel (2, 2) would land at 14.
          const std::size_t chroma = pixels + (y / 2) * width + (x / 2) * 2;
          if (y % 2 == 0 && x % 2 == 0 && chroma + 1 < out.size()) {
            out[chroma] = static_cast<char>(yuv.u);
            out[chroma + 1] = static_cast<char>(yuv.v);
          }
        }
      }
      return out;
  }
  return std::nullopt;
}

class OpenSynthetic final : public OpenCamera {
 public:
  explicit OpenSynthetic(SyntheticCamera camera) : camera_(std::move(camera)) {}

  util::Result<std::vector<CameraMode>> modes() override { return camera_.modes; }

  util::Status start(const CameraMode& mode) override {
    // The mode must match a listed one in all four fields; nothing is rounded to a near one.
    if (std::find(camera_.modes.begin(), camera_.modes.end(), mode) == camera_.modes.end())
      return util::fail("the camera has no such mode");
    mode_ = mode;
    // Makes the first frame due at once; later ones are spaced from here.
    next_at_ = Clock::now();
    return util::ok();
  }

  util::Result<Frame> next_frame() override {
    if (!mode_) return util::fail("the stream is not started");
    // Failed reads count as attempts too, which is what ends the opening run of failures: with
    // fail_first = 2, attempts 0 and 1 fail and attempt 2 goes on.
    const std::uint64_t attempt = attempts_++;
    if (attempt < camera_.fail_first) return util::fail("no frame came");
    // Compares frames delivered, not attempts: fail_after = 3 lets frames 0, 1 and 2 through, and
    // fail_after = 0 lets none. Both kinds of configured failure return at once, without waiting
    // for the frame's due time.
    if (camera_.fail_after && delivered_ >= *camera_.fail_after) return util::fail("no frame came");
    // Paced at the mode's rate: the next frame is due one period after the previous one.
    std::this_thread::sleep_until(next_at_);
    // 30 fps gives 33333 microseconds; the lower bound of 1 prevents a division by zero.
    const auto period = std::chrono::microseconds(1'000'000 / std::max<std::uint32_t>(mode_->fps, 1));
    // A due time already in the past is moved up to now, so a reader that paused gets no burst of
    // frames to catch up.
    next_at_ = std::max(next_at_ + period, Clock::now());
    const std::string rgb = synthetic_pattern(mode_->width, mode_->height, delivered_, local_time_stamp());
    auto bytes = in_format(rgb, mode_->width, mode_->height, mode_->format);
    if (!bytes) return util::fail("the frame could not be made");
    // Counted only once the picture is converted, so a failed conversion does not move the pattern
    // on.
    ++delivered_;
    return Frame{*std::move(bytes), mode_->format, mode_->width, mode_->height};
  }

  void stop() override { mode_.reset(); }

 private:
  SyntheticCamera camera_;
  std::optional<CameraMode> mode_;
  std::uint64_t attempts_ = 0;
  std::uint64_t delivered_ = 0;
  Clock::time_point next_at_;
};

class SyntheticSystem final : public CameraSystem {
 public:
  SyntheticSystem(std::vector<SyntheticCamera> cameras, bool enumerate_fails)
      : cameras_(std::move(cameras)), enumerate_fails_(enumerate_fails) {}

  util::Result<std::vector<CameraInfo>> enumerate() override {
    if (enumerate_fails_) return util::fail("the cameras could not be listed");
    std::vector<CameraInfo> found;
    for (std::size_t i = 0; i < cameras_.size(); ++i)
      found.push_back({static_cast<std::uint32_t>(i), cameras_[i].name});
    return found;
  }

  util::Result<std::unique_ptr<OpenCamera>> open(std::uint32_t index) override {
    if (index >= cameras_.size() || cameras_[index].closed) return util::fail("no camera opens at that index");
    // The camera is copied, so each opening starts with its own counters at zero.
    return std::make_unique<OpenSynthetic>(cameras_[index]);
  }

 private:
  // Neither member changes after construction, which lets several threads list and open without a
  // lock.
  const std::vector<SyntheticCamera> cameras_;
  const bool enumerate_fails_;
};

}  // namespace

std::vector<CameraMode> SyntheticCamera::default_synthetic_modes() {
  using enum PixelFormat;
  return {{1280, 720, 30, yuyv}, {1280, 720, 30, mjpeg}, {640, 480, 30, mjpeg}, {640, 480, 30, yuyv},
          {640, 480, 30, nv12},  {640, 480, 15, rgb},    {640, 480, 15, bgr},   {320, 240, 30, gray}};
}

std::shared_ptr<CameraSystem> synthetic_cameras(std::vector<SyntheticCamera> cameras, bool enumerate_fails) {
  return std::make_shared<SyntheticSystem>(std::move(cameras), enumerate_fails);
}

std::string synthetic_pattern(std::uint32_t width, std::uint32_t height, std::uint64_t frame, std::string_view stamp) {
  std::string rgb(static_cast<std::size_t>(width) * height * 3, '\0');
  // 640 pixels give bars of 80. When the width is not a multiple of 8, the remainder starts the
  // colours again; below 8 pixels each bar is one pixel wide.
  const std::uint64_t bar_width = std::max<std::uint32_t>(width / 8, 1);
  // Four pixels a frame: at 640 wide the bars move by one whole bar in 20 frames and repeat after
  // 160.
  const std::uint64_t shift = frame * 4;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const auto& bar = kBars[((x + shift) / bar_width) % kBars.size()];
      std::copy(bar.begin(), bar.end(), rgb.begin() + static_cast<std::ptrdiff_t>((y * width + x) * 3));
    }
  }
  // The stamp: white glyphs on a black band, each glyph pixel a square of `scale` pixels.
  const std::size_t scale = std::max<std::uint32_t>(height / 60, 1);
  // Five glyph rows with one blank row above and below; at 480 lines the scale is 8 and the band
  // 56 pixels high.
  const std::size_t band_height = std::min<std::size_t>(7 * scale, height);
  // Each character takes three columns and a gap, with one more column as left margin: 12
  // characters at scale 8 need 49 * 8 = 392 pixels.
  const std::size_t band_width = std::min<std::size_t>((stamp.size() * 4 + 1) * scale, width);
  for (std::size_t y = 0; y < band_height; ++y)
    std::fill_n(rgb.begin() + static_cast<std::ptrdiff_t>(y * width * 3), band_width * 3, '\0');
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    const int glyph = glyph_of(stamp[i]);
    if (glyph < 0) continue;
    for (std::size_t row = 0; row < 5; ++row) {
      for (std::size_t col = 0; col < 3; ++col) {
        // 4 >> col tests the bits 4, 2, 1 from left to right; a row value of 2 lights only the
        // middle column.
        if ((kGlyphs[static_cast<std::size_t>(glyph)][row] & (4 >> col)) == 0) continue;
        for (std::size_t dy = 0; dy < scale; ++dy) {
          for (std::size_t dx = 0; dx < scale; ++dx) {
            const std::size_t x = (1 + i * 4 + col) * scale + dx;
            const std::size_t y = (1 + row) * scale + dy;
            // Clips a stamp larger than the picture; without it, x past the edge would run into
            // the next row and y past the bottom would leave the buffer.
            if (x >= width || y >= height) continue;
            std::fill_n(rgb.begin() + static_cast<std::ptrdiff_t>((y * width + x) * 3), 3, static_cast<char>(255));
          }
        }
      }
    }
  }
  return rgb;
}

}  // namespace platform
