// File: core/free_space.h
//
// Room for the database: every save that writes files (photos, attachments, an import's files, an
// export ZIP) asks here first, and is refused while its bytes would leave the disk below a reserve,
// so the database and the audit log can still be written after it. The reserve is the smaller of
// 1 GiB and 5 % of the disk.
//
// The disk is asked through the application handle (AppHandle::disk_space), which a test may answer
// for, so a full disk can be shown without filling one.
//
// Thread-safe: nothing is kept between calls.
//
//   UTIL_RETURN_IF_ERROR(core::check_room(app, folder, bytes.size(), kNoRoomForPhotos));
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/app_handle.h"
#include "platform/disk_space.h"
#include "util/result.h"

namespace core {

// Managed as an application state, it answers for every disk instead of the system; only tests
// manage one (to show a full disk without filling one).
struct DiskSpaceForTests {
  std::function<std::optional<platform::DiskSpace>(const std::filesystem::path&)> answer;
};

inline constexpr std::uint64_t kMostReservedBytes = std::uint64_t{1} << 30;  // 1 GiB

// The bytes kept free on a disk of `total_bytes`: 5 % of it, at most 1 GiB.
std::uint64_t reserved_bytes(std::uint64_t total_bytes);

// True when writing `bytes` more still leaves the reserve free on a disk of `space`.
bool leaves_reserve(const platform::DiskSpace& space, std::uint64_t bytes);

// Succeeds when writing `bytes` into `folder` (an existing folder, or one whose nearest existing
// parent is on the same disk) leaves the reserve free; fails with `sentence` otherwise. When the
// disk cannot be asked the save goes ahead and the write itself decides.
[[nodiscard]] util::Status check_room(const AppHandle& app, const std::filesystem::path& folder, std::uint64_t bytes,
                                      std::string_view sentence);

}  // namespace core
