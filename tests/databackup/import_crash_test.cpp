// An import killed while it puts its files in place: the next start takes away every file whose
// records never came, keeps what a committed import placed, and never touches a file that was not
// the import's own. The kill is real: a second process runs the import and is sent SIGKILL.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "databackup/crafted_export.h"
#include "util/child_wait.h"

namespace databackup {
namespace {

using namespace databackup_test;

constexpr int kFiles = 500;

std::string photo_path(int n) { return "photos/crash/" + std::to_string(n) + ".jpg"; }

class ImportCrash : public CraftedImport {
 protected:
  ImportCrash() { sign_in("op-ada"); }

  std::string many_files_export() {
    Crafted crafted;
    for (int n = 0; n < kFiles; ++n) crafted.file(photo_path(n), "photo " + std::to_string(n));
    crafted.rows("vehicle_entries", {entry_row("e-crash", "t", Json::object())});
    return craft("many.zip", crafted);
  }
  std::size_t marks() {
    auto locked = store_->lock();
    auto query = locked->prepare("SELECT count(*) FROM cache WHERE substr(key, 1, length(?1)) = ?1",
                                 std::string(kImportMarkPrefix));
    EXPECT_TRUE(query.has_value());
    return query && query->step().value_or(false) ? static_cast<std::size_t>(query->column_int64(0)) : 99;
  }

  // Runs the import of `zip` in a second process over the same database and data folder and kills
  // it once its first file is in place. True when the kill came before the records were committed.
  bool kill_import_while_placing(const std::string& zip) {
    const fs::path first = data() / photo_path(0);
    const pid_t child = ::fork();
    if (child == 0) {
      vehicle::Store store(operators_test::open_console_database(folder_ / "console.sqlite"));
      (void)databackup::import(*app_, store, *ops_, key_, zip, "merging the gate console", std::nullopt);
      ::_exit(0);
    }
    EXPECT_GT(child, 0);
    int status = 0;
    bool exited = false;
    // Waits for the child's own sign: its first file at its place, or its end (or the children's
    // bound: the child is then killed and the test fails).
    const auto deadline = std::chrono::steady_clock::now() + test_util::kChildBound;
    bool placed = false;
    while (!(placed = fs::exists(first)) && std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(child, &status, WNOHANG) == child) {
        exited = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!exited) {
      ::kill(child, SIGKILL);
      const std::optional<int> killed = test_util::wait_for_child(child);
      EXPECT_TRUE(killed && WIFSIGNALED(*killed));
    }
    return placed && !exited && rows("vehicle_entries").empty();
  }
};

TEST_F(ImportCrash, FilesPlacedByAnImportKilledBeforeItsCommitAreTakenAwayAtStart) {
  const std::string zip = many_files_export();
  write_data_file("photos/crash/mine.jpg", "a file of this console's own");
  bool cut_before_commit = false;
  for (int round = 0; round < 3 && !cut_before_commit; ++round) {
    cut_before_commit = kill_import_while_placing(zip);
    if (!cut_before_commit) {
      // The import finished before the kill: start again from an empty folder.
      fs::remove_all(data() / "photos" / "crash");
      write_data_file("photos/crash/mine.jpg", "a file of this console's own");
      auto locked = store_->lock();
      ASSERT_TRUE(locked->execute("DELETE FROM vehicle_entries").has_value());
    }
  }
  if (!cut_before_commit) GTEST_SKIP() << "the import finished before the kill three times: this machine is too fast";

  ASSERT_TRUE(fs::exists(data() / photo_path(0))) << "a file without its record, as the crash left it";
  remove_import_leftovers(data(), *store_);
  EXPECT_EQ(data_files(), std::vector<std::string>{"photos/crash/mine.jpg"});
  EXPECT_EQ(marks(), 0u);

  // The same ZIP then imports whole.
  const auto answer = import(zip);
  ASSERT_TRUE(answer.ok) << answer.sentence;
  EXPECT_EQ(Json::parse(answer.json)["files"], kFiles);
  EXPECT_EQ(rows("vehicle_entries").size(), 1u);
  EXPECT_EQ(marks(), 0u);
}

// What a start finds after a crash at each point of the placing: the list of places and the mark
// in the database decide, and a place holding another file keeps it.
TEST_F(ImportCrash, AStartKeepsWhatACommittedImportPlacedAndOnlyTheImportsOwnFilesGo) {
  const struct {
    const char* name;
    bool marked;  // the records' transaction was committed
    std::vector<std::string> kept;
  } cases[] = {
      {"killed before the commit", false, {"photos/other.jpg"}},
      {"killed after the commit", true, {"photos/a.jpg", "photos/b.jpg", "photos/other.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data() / "photos");
    const fs::path staging = data() / kImportStagingFolder / "cut-short";
    fs::create_directories(staging);
    write_data_file("photos/a.jpg", "a");
    write_data_file("photos/b.jpg", "b");
    write_data_file("photos/other.jpg", "taken before the import placed its own");
    fs::create_hard_link(data() / "photos/a.jpg", staging / "0");
    core_test::write_bytes(staging / "2", "the import's copy, never placed");
    // "b" was renamed into place (no staged file left); "other" was taken before it came.
    core_test::write_bytes(staging / kPlacingList,
                           R"([["0","photos/a.jpg"],["1","photos/b.jpg"],["2","photos/other.jpg"],["3","../outside"]])");
    {
      auto locked = store_->lock();
      if (c.marked) {
        ASSERT_TRUE(locked->execute("INSERT INTO cache (key, value, saved_at) VALUES (?1, '', 'x')",
                                    std::string(kImportMarkPrefix) + "cut-short")
                        .has_value());
      }
    }
    remove_import_leftovers(data(), *store_);
    EXPECT_EQ(data_files().size(), c.kept.size()) << testing::PrintToString(data_files());
    for (const std::string& kept : c.kept) EXPECT_TRUE(fs::exists(data() / kept)) << kept;
    EXPECT_EQ(core_test::read_bytes(data() / "photos/other.jpg"), "taken before the import placed its own");
    EXPECT_FALSE(fs::exists(data() / kImportStagingFolder));
    EXPECT_EQ(marks(), 0u);
  }
}

}  // namespace
}  // namespace databackup
