// File: platform/disk_space.h
//
// How much room the disk that holds a folder has; stands in for the shell's free-space query.
// Free bytes are those an ordinary user may still write (the blocks the file system keeps for the
// administrator are not counted).
//
// Thread-safe: every call asks the system afresh.
//
//   auto space = platform::disk_space(data_folder);
//   if (space && space->free_bytes < needed) ...
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

struct DiskSpace {
  std::uint64_t free_bytes = 0;   // bytes an ordinary user may still write
  std::uint64_t total_bytes = 0;  // the size of the file system, bytes
};

// The room of the disk that holds `folder` (an existing file or folder); none when the system
// cannot say.
std::optional<DiskSpace> disk_space(const std::filesystem::path& folder);

}  // namespace platform
