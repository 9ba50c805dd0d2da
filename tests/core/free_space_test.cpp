// Room for the database: the reserve on small and large disks at its edges, a folder not made yet
// asked on its parent's disk, and the system's own figures read for a real folder.
#include "core/free_space.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/test_app.h"

namespace core {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr const char* kNoRoom = "There is not enough free space on this PC to save the photos.";

TEST(FreeSpace, TheReserveIsFivePercentUpToOneGibibyte) {
  const struct {
    const char* name;
    platform::DiskSpace space;
    std::uint64_t bytes;
    bool fits;
  } cases[] = {
      // A 10 GiB disk keeps 512 MiB.
      {"small disk, the last byte that leaves the reserve", {kGiB, 10 * kGiB}, kGiB / 2, true},
      {"small disk, one byte more", {kGiB, 10 * kGiB}, kGiB / 2 + 1, false},
      // A 1 TiB disk keeps 1 GiB, not 51 GiB.
      {"large disk, the last byte", {3 * kGiB, 1024 * kGiB}, 2 * kGiB, true},
      {"large disk, one byte more", {3 * kGiB, 1024 * kGiB}, 2 * kGiB + 1, false},
      {"already inside the reserve, nothing to write", {kGiB - 1, 1024 * kGiB}, 0, false},
      {"exactly the reserve, nothing to write", {kGiB, 1024 * kGiB}, 0, true},
      {"past 4 GiB, the last byte", {6 * kGiB, 1024 * kGiB}, 5 * kGiB, true},
      {"past 4 GiB, one byte more", {6 * kGiB, 1024 * kGiB}, 5 * kGiB + 1, false},
      {"a write larger than the disk", {kGiB, 1024 * kGiB}, UINT64_MAX, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(leaves_reserve(c.space, c.bytes), c.fits);
  }
}

TEST(FreeSpace, ASaveIsRefusedWithItsSentenceWhenTheDiskIsFull) {
  core_test::TestApp app;
  const std::filesystem::path not_made = app.root() / "data" / "storage" / "orgs" / "7";
  app.set_disk_space(platform::DiskSpace{kGiB / 2 + 100, 10 * kGiB});
  EXPECT_TRUE(check_room(app, not_made, 100, kNoRoom).has_value());
  const auto refused = check_room(app, not_made, 101, kNoRoom);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), kNoRoom);
  EXPECT_FALSE(std::filesystem::exists(app.root() / "data")) << "asking makes no folder";
}

TEST(FreeSpace, TheSystemsFiguresAreReadForARealFolder) {
  core_test::TempFolder folder("free-space");
  const auto missing = platform::disk_space(folder.path() / "not-made");
  EXPECT_FALSE(missing.has_value());
  const auto real = platform::disk_space(folder.path());
  ASSERT_TRUE(real.has_value());
  // The standard library reads the same file system by its own call.
  const std::filesystem::space_info standard = std::filesystem::space(folder.path());
  EXPECT_EQ(real->total_bytes, standard.capacity);
  EXPECT_LE(real->free_bytes, real->total_bytes);
  const auto drift = real->free_bytes > standard.available ? real->free_bytes - standard.available
                                                           : standard.available - real->free_bytes;
  EXPECT_LT(drift, std::uint64_t{256} << 20) << "other writers may change the figure a little between the calls";
}

}  // namespace
}  // namespace core
