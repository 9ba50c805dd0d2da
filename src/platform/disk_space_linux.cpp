/*
 * Asks statvfs about the file system that holds a path and converts its block counts to bytes.
 */
#include <sys/statvfs.h>

#include "platform/disk_space.h"

namespace platform {

std::optional<DiskSpace> disk_space(const std::filesystem::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  // The counts are in f_frsize units; f_bsize steps in only when that is zero.
  const std::uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  return DiskSpace{static_cast<std::uint64_t>(info.f_bavail) * unit, static_cast<std::uint64_t>(info.f_blocks) * unit};
}

}  // namespace platform
