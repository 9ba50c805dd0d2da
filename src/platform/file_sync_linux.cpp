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
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  const std::vector<char> zeros(kZeroBlockBytes, 0);
  auto remaining = static_cast<std::uint64_t>(info.st_size);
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
