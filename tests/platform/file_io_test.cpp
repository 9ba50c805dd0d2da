// Whole-file reads and crash-safe writes in a temporary folder.
#include "platform/file_io.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <fstream>

#include "core/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using core_test::TempFolder;

// The second text is shorter than the first on purpose. "first," and "second" both have six
// characters, so a write over the old bytes without truncation would leave "second longer content"
// and fail the read below.
TEST(FileIo, ReplaceFileWritesWholeContentWithItsModeAndLeavesNoTemporaryFile) {
  TempFolder folder;
  const fs::path path = folder.path() / "station.json";
  ASSERT_TRUE(replace_file(path, "first, longer content", 0600));
  ASSERT_TRUE(replace_file(path, "second", 0600));
  EXPECT_EQ(read_file(path), util::Result<std::string>("second"));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // The target is the folder's one entry. A temporary file left beside it would make the count 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(FileIo, AFailedReplaceKeepsTheOldFileAndCleansUp) {
  TempFolder folder;
  const fs::path path = folder.path() / "target";
  // The folder is given a child so that its survival can be checked after the refused replace.
  fs::create_directories(path / "inside");  // a folder in the way: the rename fails
  EXPECT_FALSE(replace_file(path, "new", 0600));
  EXPECT_TRUE(fs::is_directory(path / "inside"));
  // The iterator does not descend, so "inside" is not counted. Only "target" may be left, which
  // shows that the staged content was removed after the failure.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
  // A missing parent folder is a failure: replace_file does not create it.
  EXPECT_FALSE(replace_file(folder.path() / "missing" / "file", "x", 0600));
}

TEST(FileIo, WriteSyncedAndRenameSynced) {
  TempFolder folder;
  const fs::path staged = folder.path() / "a.key.new", final_path = folder.path() / "a.key";
  // The first write uses the wider mode so that the second has something to tighten. The mode
  // given to open() applies only when a file is created, so an existing file would stay at 0644
  // unless the mode is set separately.
  ASSERT_TRUE(write_file_synced(staged, "one", 0644));
  ASSERT_TRUE(write_file_synced(staged, "two", 0600));  // truncates, and the mode follows
  EXPECT_EQ(fs::status(staged).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(rename_synced(staged, final_path));
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_EQ(read_file(final_path), util::Result<std::string>("two"));
  // The first rename used up the staged file, so the same call now has no source and must report
  // failure.
  EXPECT_FALSE(rename_synced(staged, final_path));
}

TEST(FileIo, PrivateFoldersAreMadeWithParentsAndTightened) {
  TempFolder folder;
  const fs::path keys = folder.path() / "data" / "keys";
  ASSERT_TRUE(create_private_folder(keys));
  EXPECT_EQ(fs::status(keys).permissions(), fs::perms::owner_all);
  // The parent "data" did not exist either, and it must be as private as the folder that was asked
  // for.
  EXPECT_EQ(fs::status(keys.parent_path()).permissions(), fs::perms::owner_all);
  // This loosens the folder to 0744, so the next call has to repair an existing folder and not
  // just accept it.
  fs::permissions(keys, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(create_private_folder(keys));
  EXPECT_EQ(fs::status(keys).permissions(), fs::perms::owner_all);
  std::ofstream(folder.path() / "file") << "x";
  // A regular file is not accepted as the folder itself, nor, in the next check, as one of its
  // parents.
  EXPECT_FALSE(create_private_folder(folder.path() / "file"));
  EXPECT_FALSE(create_private_folder(folder.path() / "file" / "below"));
}

TEST(FileIo, ReadFileFailsForMissingFilesAndFolders) {
  TempFolder folder;
  EXPECT_FALSE(read_file(folder.path() / "missing"));
  // Linux lets a folder be opened for reading and fails only the read itself, so this error must
  // not pass for an empty file.
  EXPECT_FALSE(read_file(folder.path()));
  // End of file at once is a success with empty text, distinct from the failures above.
  EXPECT_EQ(read_file(fs::path("/dev/null")), util::Result<std::string>(""));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// What read_regular_file gives for each kind of name: the bytes of a regular file (also through a
// link) up to the bound, and a refusal without blocking or reading for anything else.
TEST(FileIo, ReadRegularFileReadsOnlyBoundedRegularFiles) {
  TempFolder folder;
  const fs::path base = folder.path();
  // With a bound of 8, a file of exactly 8 bytes is read and one of 9 is refused, which pins the
  // limit as inclusive.
  std::ofstream(base / "exact", std::ios::binary) << std::string(8, 'x');
  std::ofstream(base / "over", std::ios::binary) << std::string(9, 'x');
  fs::create_symlink(base / "exact", base / "link-to-file");
  // /dev/zero has no end, so the type of the link's target has to decide before any reading.
  fs::create_symlink("/dev/zero", base / "link-to-zero");
  fs::create_directories(base / "folder");
  // Opening a fifo for reading normally waits for a writer. None exists here, so a blocking open
  // would hang the test.
  ASSERT_EQ(::mkfifo((base / "fifo").c_str(), 0600), 0);
  // A link may be made before its target exists, which lets the two point at each other.
  fs::create_symlink(base / "loop-b", base / "loop-a");
  fs::create_symlink(base / "loop-a", base / "loop-b");
  using Kind = ReadError::Kind;
  struct Case {
    const char* name;
    std::optional<Kind> refusal;  // none: the file's 8 bytes
  } cases[] = {
      {"exact", std::nullopt},       {"link-to-file", std::nullopt}, {"over", Kind::too_large},
      {"missing", Kind::missing},    {"folder", Kind::not_a_file},   {"fifo", Kind::not_a_file},
      {"link-to-zero", Kind::not_a_file},
      {"exact/below-a-file", Kind::no_metadata},  // ENOTDIR
      {"loop-a", Kind::no_metadata},              // ELOOP
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_regular_file(base / c.name, 8);
    if (!c.refusal) {
      ASSERT_TRUE(read) << read.error().description;
      EXPECT_EQ(*read, std::string(8, 'x'));
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind, *c.refusal);
      EXPECT_NE(read.error().description.find(c.name), std::string::npos) << read.error().description;
    }
  }
}

}  // namespace
}  // namespace platform
