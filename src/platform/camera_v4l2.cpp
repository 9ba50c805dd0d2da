// The camera interface over V4L2: video-capture devices /dev/video<N>, memory-mapped streaming.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>

#include "platform/camera.h"

namespace platform {
namespace {

// Longest wait of next_frame() for one poll, in milliseconds.
constexpr int kFrameWaitMs = 2000;
// The number asked for; the driver may grant another, so start() works with the count it returns.
constexpr std::uint32_t kBuffers = 4;

// Repeats a call that a signal interrupted, so callers see only the final result, with errno as
// that last call left it.
int xioctl(int fd, unsigned long request, void* arg) {
  int done = 0;
  do {
    done = ioctl(fd, request, arg);
  } while (done == -1 && errno == EINTR);
  return done;
}

// None for a pixel format that has no PixelFormat value; modes() leaves such formats out and
// start() refuses them.
std::optional<PixelFormat> format_of(std::uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG: return PixelFormat::mjpeg;
    case V4L2_PIX_FMT_YUYV: return PixelFormat::yuyv;
    case V4L2_PIX_FMT_NV12: return PixelFormat::nv12;
    case V4L2_PIX_FMT_GREY: return PixelFormat::gray;
    case V4L2_PIX_FMT_RGB24: return PixelFormat::rgb;
    case V4L2_PIX_FMT_BGR24: return PixelFormat::bgr;
    default: return std::nullopt;
  }
}

// Bytes of one row of the first plane per pixel (0: not a row format).
std::uint32_t row_bytes_per_pixel(PixelFormat format) {
  switch (format) {
    case PixelFormat::yuyv: return 2;
    // NV12 counts as 1 because a row of interleaved U V pairs, at half the horizontal resolution,
    // is as many bytes long as a row of Y.
    case PixelFormat::nv12:
    case PixelFormat::gray: return 1;
    case PixelFormat::rgb:
    case PixelFormat::bgr: return 3;
    case PixelFormat::mjpeg: return 0;
  }
  return 0;
}

// V4L2 gives the time per frame, so the rate is its inverse, rounded: 1/30 gives 30, and
// 1001/30000 (29.97) also gives 30. A zero numerator yields 0 instead of a division by zero.
std::uint32_t fps_of(const v4l2_fract& interval) {
  if (interval.numerator == 0) return 0;
  return static_cast<std::uint32_t>(std::lround(static_cast<double>(interval.denominator) / interval.numerator));
}

// The number N of "video<N>"; none for any other name.
std::optional<std::uint32_t> video_index(const std::string& name) {
  constexpr std::string_view kPrefix = "video";
  // At most nine digits pass, so the number is at most 999999999, which fits 32 bits and cannot
  // make stoul throw.
  if (!name.starts_with(kPrefix) || name.size() == kPrefix.size() || name.size() > kPrefix.size() + 9) return std::nullopt;
  const std::string digits = name.substr(kPrefix.size());
  if (digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(digits));
}

// True when the open device captures video by streaming.
bool is_capture_device(int fd, std::string* card) {
  v4l2_capability cap{};
  if (xioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) return false;
  // `capabilities` describes the whole physical device, `device_caps` just this node. Where the
  // driver supplies the latter it has to be used, or a camera's metadata node would pass as a
  // capture device.
  const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
  if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0 || (caps & V4L2_CAP_STREAMING) == 0) return false;
  if (card != nullptr) {
    // The card name is a fixed-size array; strnlen keeps the read inside it even without a
    // terminator.
    const auto* text = reinterpret_cast<const char*>(cap.card);
    *card = std::string(text, strnlen(text, sizeof cap.card));
  }
  return true;
}

// Owns the descriptor and the mapped buffers of one device. start() sets format and rate, then
// maps and queues the buffers before switching the stream on; next_frame() takes a filled buffer,
// copies it and queues it again. `streaming_`, `mapped_` and `requested_` record how far start()
// got, so that stop() can undo a partial start as well as a full one.
class V4l2Camera final : public OpenCamera {
 public:
  explicit V4l2Camera(int fd) : fd_(fd) {}
  ~V4l2Camera() override {
    // Must precede the close, since stopping still issues ioctls on the descriptor.
    stop();
    close(fd_);
  }

  util::Result<std::vector<CameraMode>> modes() override {
    std::vector<CameraMode> found;
    v4l2_fmtdesc description{};
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The driver ends the list by failing the query for the first index past it, so a failure here
    // is the normal way out.
    for (description.index = 0; xioctl(fd_, VIDIOC_ENUM_FMT, &description) == 0; ++description.index) {
      const auto format = format_of(description.pixelformat);
      if (!format) continue;
      for (const auto& [width, height] : sizes(description.pixelformat)) {
        for (std::uint32_t fps : rates(description.pixelformat, width, height))
          found.push_back({width, height, fps, *format});
      }
    }
    // Still at index 0, the very first query failed, which is reported as an error. A camera that
    // lists only unreadable formats gives an empty list instead.
    if (description.index == 0) return util::fail(fmt::format("the formats could not be read ({})", errno));
    return found;
  }

  util::Status start(const CameraMode& mode) override {
    // Releases what an earlier start left, because drivers refuse a new format while buffers are
    // allocated.
    stop();
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = mode.width;
    format.fmt.pix.height = mode.height;
    format.fmt.pix.pixelformat = fourcc_of(mode.format);
    format.fmt.pix.field = V4L2_FIELD_ANY;
    if (xioctl(fd_, VIDIOC_S_FMT, &format) != 0) return util::fail("the mode could not be set");
    // VIDIOC_S_FMT may succeed with values other than those asked for and writes them back into
    // the struct. Format, size and stride are therefore taken from the answer, not from `mode`.
    const auto actual = format_of(format.fmt.pix.pixelformat);
    if (!actual) return util::fail("the camera chose a pixel format this console does not read");
    format_ = *actual;
    width_ = format.fmt.pix.width;
    height_ = format.fmt.pix.height;
    stride_ = format.fmt.pix.bytesperline;

    v4l2_streamparm rate{};
    rate.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The field is a time per frame, so 30 fps is written as 1/30 second; the lower bound keeps
    // the denominator from being zero.
    rate.parm.capture.timeperframe = {1, std::max<std::uint32_t>(mode.fps, 1)};
    (void)xioctl(fd_, VIDIOC_S_PARM, &rate);  // a camera with a fixed rate keeps its own

    v4l2_requestbuffers request{};
    request.count = kBuffers;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd_, VIDIOC_REQBUFS, &request) != 0 || request.count == 0) return util::fail("no frame buffers");
    // Set as soon as the driver holds buffers, so that each failure below can release them through
    // fail_start().
    requested_ = true;
    for (std::uint32_t i = 0; i < request.count; ++i) {
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      buffer.index = i;
      if (xioctl(fd_, VIDIOC_QUERYBUF, &buffer) != 0) return fail_start("a frame buffer could not be read");
      void* at = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
      if (at == MAP_FAILED) return fail_start("a frame buffer could not be mapped");
      // Recorded before queueing, so a failure to queue still gets this mapping undone. The
      // position in `mapped_` equals the driver's buffer index, which next_frame() relies on.
      mapped_.push_back({static_cast<const char*>(at), buffer.length});
      if (xioctl(fd_, VIDIOC_QBUF, &buffer) != 0) return fail_start("a frame buffer could not be queued");
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(fd_, VIDIOC_STREAMON, &type) != 0) return fail_start("the stream could not be started");
    streaming_ = true;
    return util::ok();
  }

  util::Result<Frame> next_frame() override {
    if (!streaming_) return util::fail("the stream is not started");
    // The descriptor is non-blocking, so the wait happens in poll and not in VIDIOC_DQBUF. A
    // signal restarts the full wait.
    pollfd wait{fd_, POLLIN, 0};
    int ready = 0;
    do {
      ready = poll(&wait, 1, kFrameWaitMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return util::fail("no frame came");
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (xioctl(fd_, VIDIOC_DQBUF, &buffer) != 0) return util::fail("no frame came");
    if (buffer.index >= mapped_.size()) return util::fail("the camera answered an unknown buffer");
    const auto& [data, length] = mapped_[buffer.index];
    // Limits the byte count the driver reports to the mapped length, so the copy cannot run past
    // the mapping.
    const std::size_t used = std::min<std::size_t>(buffer.bytesused, length);
    std::optional<Frame> frame;
    // The copy has to happen before the buffer is queued again, since the driver may then
    // overwrite it. A buffer flagged as broken is queued again too and only then reported;
    // otherwise each broken frame would leave the stream one buffer short.
    if ((buffer.flags & V4L2_BUF_FLAG_ERROR) == 0) frame = Frame{compact(data, used), format_, width_, height_};
    (void)xioctl(fd_, VIDIOC_QBUF, &buffer);
    if (!frame) return util::fail("the frame arrived broken");
    return *std::move(frame);
  }

  // Undoes start() in reverse: stream off, mappings removed, buffers freed. Each step is skipped
  // when there is nothing to undo, so start(), fail_start() and the destructor can call it in
  // whatever state the camera is.
  void stop() override {
    if (streaming_) {
      v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      (void)xioctl(fd_, VIDIOC_STREAMOFF, &type);
      streaming_ = false;
    }
    for (const auto& [data, length] : mapped_) munmap(const_cast<char*>(data), length);
    mapped_.clear();
    if (requested_) {
      // The count stays 0, which asks the driver to free its buffers. This comes after the
      // unmapping because some kernels refuse while a buffer is still mapped.
      v4l2_requestbuffers none{};
      none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      none.memory = V4L2_MEMORY_MMAP;
      (void)xioctl(fd_, VIDIOC_REQBUFS, &none);
      requested_ = false;
    }
  }

 private:
  static std::uint32_t fourcc_of(PixelFormat format) {
    switch (format) {
      case PixelFormat::mjpeg: return V4L2_PIX_FMT_MJPEG;
      case PixelFormat::yuyv: return V4L2_PIX_FMT_YUYV;
      case PixelFormat::nv12: return V4L2_PIX_FMT_NV12;
      case PixelFormat::gray: return V4L2_PIX_FMT_GREY;
      case PixelFormat::rgb: return V4L2_PIX_FMT_RGB24;
      case PixelFormat::bgr: return V4L2_PIX_FMT_BGR24;
    }
    return V4L2_PIX_FMT_MJPEG;
  }

  util::Status fail_start(const char* why) {
    stop();
    return util::fail(why);
  }

  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes(std::uint32_t fourcc) const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    v4l2_frmsizeenum size{};
    size.pixel_format = fourcc;
    for (size.index = 0; xioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        found.emplace_back(size.discrete.width, size.discrete.height);
      } else {
        found.emplace_back(size.stepwise.max_width, size.stepwise.max_height);  // stepwise: the largest
        // A stepwise or continuous range is described by a single entry, so there is nothing
        // further to ask for.
        break;
      }
    }
    return found;
  }

  std::vector<std::uint32_t> rates(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height) const {
    std::vector<std::uint32_t> found;
    v4l2_frmivalenum interval{};
    interval.pixel_format = fourcc;
    interval.width = width;
    interval.height = height;
    for (interval.index = 0; xioctl(fd_, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
      if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
        found.push_back(fps_of(interval.discrete));
      } else {
        // The shortest interval is the highest rate: a minimum of 1/60 second gives 60.
        found.push_back(fps_of(interval.stepwise.min));  // stepwise: the fastest
        break;
      }
    }
    // Keeps a size whose rates the driver does not list, with 0 as its rate; with an empty list,
    // modes() would drop the size.
    if (found.empty()) found.push_back(0);
    return found;
  }

  // The frame's rows without the padding a wider line stride adds; what the camera did not fill
  // stays missing, so a short frame stays short.
  std::string compact(const char* data, std::size_t used) const {
    const std::uint64_t row = static_cast<std::uint64_t>(width_) * row_bytes_per_pixel(format_);
    // MJPEG has no rows to trim, and a stride no wider than the row has no padding, so the bytes
    // are copied whole.
    if (row == 0 || stride_ <= row) return std::string(data, used);
    // The half-height chroma plane follows the Y plane with the same stride: 480 lines make 480 +
    // 240 = 720 rows.
    const std::uint64_t rows = format_ == PixelFormat::nv12 ? height_ + height_ / 2 : height_;
    std::string out;
    for (std::uint64_t r = 0; r < rows; ++r) {
      const std::uint64_t at = r * stride_;
      if (at >= used) break;
      // For 640-byte rows with a stride of 704 and 1000 bytes used, row 0 gives 640 bytes, row 1
      // starts at 704 and gives the remaining 296, and row 2 would start past the end.
      out.append(data + at, static_cast<std::size_t>(std::min<std::uint64_t>(row, used - at)));
    }
    return out;
  }

  int fd_;
  // This and the next three fields hold what the driver settled on in the last start(); frames are
  // labelled and trimmed by them.
  PixelFormat format_ = PixelFormat::mjpeg;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t stride_ = 0;
  bool requested_ = false;
  bool streaming_ = false;
  std::vector<std::pair<const char*, std::size_t>> mapped_;
};

// Keeps only the folder name and looks at the devices afresh on each call, so cameras plugged in
// later are found and no lock is needed.
class V4l2System final : public CameraSystem {
 public:
  explicit V4l2System(std::string folder) : folder_(std::move(folder)) {}

  util::Result<std::vector<CameraInfo>> enumerate() override {
    std::error_code failed;
    std::vector<std::pair<std::uint32_t, std::string>> devices;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, failed)) {
      if (const auto index = video_index(entry.path().filename().string())) devices.emplace_back(*index, entry.path());
    }
    if (failed) return util::fail(fmt::format("{} could not be read: {}", folder_, failed.message()));
    // Directory order is unspecified; sorting by number puts video2 before video10.
    std::sort(devices.begin(), devices.end());
    std::vector<CameraInfo> found;
    for (const auto& [index, path] : devices) {
      const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      // A device that cannot be opened, for instance for lack of permission, is left out without
      // failing the whole listing.
      if (fd < 0) continue;
      std::string card;
      if (is_capture_device(fd, &card)) found.push_back({index, card});
      close(fd);
    }
    return found;
  }

  util::Result<std::unique_ptr<OpenCamera>> open(std::uint32_t index) override {
    const std::string path = fmt::format("{}/video{}", folder_, index);
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return util::fail(fmt::format("{} could not be opened: {}", path, std::strerror(errno)));
    // The caller may pass a number that enumerate() did not list, so the node is checked again.
    // The descriptor is closed here on refusal; otherwise the V4l2Camera takes it over.
    if (!is_capture_device(fd, nullptr)) {
      close(fd);
      return util::fail(fmt::format("{} is not a video capture device", path));
    }
    return std::make_unique<V4l2Camera>(fd);
  }

 private:
  std::string folder_;
};

}  // namespace

std::shared_ptr<CameraSystem> v4l2_cameras(std::string folder) { return std::make_shared<V4l2System>(std::move(folder)); }

}  // namespace platform
