/*
 * Decides whether a planned write fits: check_room climbs to a folder that exists, asks for that
 * disk's space, and leaves_reserve weighs the free bytes against reserved_bytes.
 */
#include "core/free_space.h"

#include <algorithm>
#include <system_error>

namespace core {

// A 10 GiB disk keeps 512 MiB; from 20 GiB upwards the reserve stays at 1 GiB.
std::uint64_t reserved_bytes(std::uint64_t total_bytes) { return std::min(kMostReservedBytes, total_bytes / 20); }

bool leaves_reserve(const platform::DiskSpace& space, std::uint64_t bytes) {
  const std::uint64_t reserve = reserved_bytes(space.total_bytes);
  // The first test keeps the unsigned subtraction from wrapping when less than the reserve is
  // free.
  return space.free_bytes >= reserve && space.free_bytes - reserve >= bytes;
}

util::Status check_room(const AppHandle& app, const std::filesystem::path& folder, std::uint64_t bytes,
                        std::string_view sentence) {
  // A folder not made yet lies on the disk of its nearest existing parent.
  std::filesystem::path probed = folder;
  std::error_code error;
  while (!probed.empty() && !std::filesystem::exists(probed, error) && probed.has_relative_path())
    probed = probed.parent_path();
  const auto space = app.disk_space(probed);
  if (space && !leaves_reserve(*space, bytes)) return util::fail(std::string(sentence));
  return {};
}

}  // namespace core
