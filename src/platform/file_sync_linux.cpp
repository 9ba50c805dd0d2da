#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_io.h"

namespace platform {
namespace {

constexpr std::size_t kZeroBlockBytes = 65'536;

util::Status flush_opened(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return util::fail(std::strerror(errno));
  const int rc = ::fsync(fd);
  const int fsync_errno = errno;
  ::close(fd);
  if (rc != 0) return util::fail(std::strerror(fsync_errno));
  return {};
}

}  // namespace

util::Status flush_file_to_disk(const std::filesystem::path& path) { return flush_opened(path, O_RDONLY); }

util::Status flush_folder_to_disk(const std::filesystem::path& folder) {
  return flush_opened(folder.empty() ? std::filesystem::path(".") : folder, O_RDONLY | O_DIRECTORY);
}

void overwrite_with_zeros(const std::filesystem::path& path) {
  // The length of the entry itself: a symbolic link, a folder, a FIFO or a device is never
  // written through, so what a link names keeps its bytes.
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) return;
  // O_NOFOLLOW and the same file afterwards: a link or another file put in its place meanwhile is
  // left alone as well.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != entry.st_dev ||
      opened.st_ino != entry.st_ino) {
    ::close(fd);
    return;
  }
  const std::vector<char> zeros(kZeroBlockBytes, 0);
  auto remaining = static_cast<std::uint64_t>(opened.st_size);
  while (remaining > 0) {
    const std::size_t block = remaining < kZeroBlockBytes ? static_cast<std::size_t>(remaining) : kZeroBlockBytes;
    const ssize_t written = ::write(fd, zeros.data(), block);
    if (written < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (written == 0) break;
    remaining -= static_cast<std::uint64_t>(written);
  }
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace platform
