/*
 * Holds an exclusive flock through one open folder descriptor, which take opens and locks, a move
 * hands on leaving -1 behind, and the destructor closes.
 */
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

std::expected<FolderLock, FolderLock::Failure> FolderLock::take(const std::filesystem::path& folder) {
  const std::filesystem::path& path = folder;
  // Without O_CLOEXEC a program started later would inherit the descriptor and keep the lock held
  // after this process had closed its own.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Failure{Refusal::failed, path.string() + ": " + std::strerror(errno)});
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // close may overwrite errno, so the reason is saved first.
    const int error = errno;
    ::close(fd);
    return std::unexpected(Failure{error == EWOULDBLOCK ? Refusal::held_elsewhere : Refusal::failed,
                                   path.string() + ": " + std::strerror(error)});
  }
  return FolderLock(fd);
}

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform
