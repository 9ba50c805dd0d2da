// USB printer class devices (/dev/usb/lp*) in place of a Windows USB printer port.
#include "platform/usb_printer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace platform {
namespace {

// The size check demands at least one digit: "lp0" and "lp12" pass, while "lp", "lpt1" and "lp0x"
// do not.
bool lp_name(std::string_view name) {
  return name.size() > 2 && name.starts_with("lp") &&
         std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

DeviceError error_of(int code) {
  switch (code) {
    case ENOENT: case ENODEV: case ENXIO: case ENOTDIR: return {DeviceFault::not_found, code};
    case EBUSY: return {DeviceFault::busy, code};
    case EACCES: case EPERM: return {DeviceFault::denied, code};
    default: return {DeviceFault::failed, code};
  }
}

// Owns one descriptor and closes it on every way out of the writing function. Copying is deleted
// because two owners would close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::vector<std::string> usb_printer_paths(const std::filesystem::path& folder) {
  std::vector<std::string> paths;
  std::error_code failed;
  // With the error code passed in, a folder that is missing or cannot be opened gives an empty
  // iteration, so the list is empty instead of an exception being thrown.
  for (const auto& entry : std::filesystem::directory_iterator(folder, failed)) {
    struct stat info {};
    // The name is tested first, so other entries cost no stat call. stat follows links, so a link
    // named like a printer counts when it leads to a character device.
    if (lp_name(entry.path().filename().string()) && ::stat(entry.path().c_str(), &info) == 0 &&
        S_ISCHR(info.st_mode)) {
      paths.push_back(entry.path().string());
    }
  }
  // Sorted as text, not by number: lp10 comes before lp2.
  std::sort(paths.begin(), paths.end());
  return paths;
}

bool is_usb_printer_path(std::string_view path) {
  const std::string folder = std::string(kUsbPrinterFolder) + "/";
  // What follows the folder must be a plain lp name, which leaves no room for another "/":
  // "/dev/usb/../lp0" leaves "../lp0" and is refused.
  return path.starts_with(folder) && lp_name(path.substr(folder.size()));
}

std::expected<void, DeviceError> write_usb_printer(const std::string& path, std::string_view bytes,
                                                   std::chrono::milliseconds timeout) {
  if (!is_usb_printer_path(path)) return std::unexpected(DeviceError{DeviceFault::not_a_printer, 0});
  return write_character_device(path, bytes, timeout);
}

std::expected<void, DeviceError> write_character_device(const std::string& path, std::string_view bytes,
                                                        std::chrono::milliseconds timeout) {
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return std::unexpected(error_of(errno));
  // Checked before the open because opening is itself an action on the file; anything but a
  // character device is turned away untouched.
  if (!S_ISCHR(before.st_mode)) return std::unexpected(DeviceError{DeviceFault::not_a_printer, 0});
  // O_NONBLOCK makes a full device answer EAGAIN, so the poll below bounds the wait. O_NOCTTY
  // keeps a terminal device from becoming the program's controlling terminal.
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(error_of(errno));
  // The path may have been swapped between the look and the open.
  struct stat opened {};
  // Being a character device is not enough: the device number must also equal the one seen before,
  // so another character device put at the same path is refused too.
  if (::fstat(fd.get(), &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != before.st_rdev) {
    return std::unexpected(DeviceError{DeviceFault::not_a_printer, 0});
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (wrote > 0) {
      done += static_cast<std::size_t>(wrote);
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && errno != EAGAIN) return std::unexpected(error_of(errno));
    // Reached when the device takes nothing for now. The limit starts anew at each wait, so a long
    // job may take longer than `timeout` in total as long as it keeps moving.
    pollfd waiting{fd.get(), POLLOUT, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return std::unexpected(DeviceError{DeviceFault::timed_out, ETIMEDOUT});
    if (ready < 0) return std::unexpected(error_of(errno));
  }
  return {};
}

}  // namespace platform
