// What one import may write: the manifest's size and each file's size (planned from the sizes the
// ZIP declares and held while inflating), and the room left on the data folder's disk; neither the
// number of listed files nor their total has a limit of its own. A refused import writes nothing
// and keeps nothing.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "core/free_space.h"
#include "databackup/crafted_export.h"
#include "databackup/export.h"
#include "databackup/zip_bytes.h"

namespace databackup {
namespace {

using namespace databackup_test;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
// The largest manifest and the largest file an import takes, after decompression.
constexpr std::uint64_t kLargestManifest = 536'870'912;
constexpr std::uint64_t kLargestFile = 209'715'200;

// Makes the ZIP `name` say that its entry `entry` inflates to `size` bytes, in the local header
// and in the directory alike.
void declare_size(const fs::path& zip, const std::string& entry, std::uint32_t size) {
  std::string bytes = core_test::read_bytes(zip);
  for (const auto& local : local_headers(bytes))
    if (local.name == entry) put_le(bytes, local.offset + 22, size, 4);
  for (const auto& record : central_records(bytes))
    if (record.name == entry) put_le(bytes, record.offset + 24, size, 4);
  core_test::write_bytes(zip, bytes);
}

class ImportBounds : public CraftedImport {
 protected:
  ImportBounds() { sign_in("op-ada"); }

  // Makes the data folder's disk look as if it had the reserve and `spare` bytes free.
  void disk_with_spare(std::uint64_t spare) {
    if (!disk_) {
      disk_ = std::make_shared<core::DiskSpaceForTests>();
      states_.manage(disk_);
    }
    disk_->answer = [spare](const fs::path&) { return platform::DiskSpace{kGiB / 2 + spare, 10 * kGiB}; };
  }
  std::size_t entries_of(const std::string& action) {
    const auto actions = audit_actions();
    return static_cast<std::size_t>(std::count(actions.begin(), actions.end(), action));
  }
  std::size_t rows_of(std::string_view table) {
    auto locked = store_->lock();
    auto query = locked->prepare("SELECT COUNT(*) FROM " + std::string(table));
    return query && query->step().value_or(false) ? static_cast<std::size_t>(query->column_int64(0)) : 0;
  }
  std::shared_ptr<core::DiskSpaceForTests> disk_;
};

TEST_F(ImportBounds, AnArchiveThatWouldOutgrowItsBoundsIsRefusedBeforeAnythingIsWritten) {
  const std::string a_lot_of_zeros(1 << 20, '\0');
  const struct {
    const char* name;
    std::function<std::string()> make;
    std::string sentence;
  } cases[] = {
      {"a file that says it inflates past the file limit",
       [&] {
         const std::string zip = craft("big.zip", Crafted().file("photos/a.jpg", "a").file("photos/big.jpg", a_lot_of_zeros, true));
         declare_size(exports() / zip, "files/photos/big.jpg", kLargestFile + 1);
         return zip;
       },
       "files/photos/big.jpg in the ZIP is too large to import."},
      {"a file one byte past the file limit",
       [&] {
         return craft("past-limit.zip", Crafted().file("photos/a.jpg", "a").file("photos/big.jpg",
                                                                                 std::string(kLargestFile + 1, 'z'), true));
       },
       "files/photos/big.jpg in the ZIP is too large to import."},
      {"a listed file that the ZIP lacks, after one it holds",
       [&] {
         Crafted crafted = Crafted().file("photos/a.jpg", "a").file("photos/b.jpg", "b");
         crafted.members.pop_back();
         return craft("lacks.zip", crafted);
       },
       "files/photos/b.jpg is missing from the ZIP."},
      {"a file that inflates past what it says",
       [&] {
         const std::string zip = craft("liar.zip", Crafted().file("photos/big.jpg", a_lot_of_zeros, true));
         declare_size(exports() / zip, "files/photos/big.jpg", 1000);
         return zip;
       },
       "files/photos/big.jpg in the ZIP could not be read."},
      {"a manifest that inflates past what it says",
       [&] {
         Crafted crafted;
         crafted.edit_manifest = [](std::string& text) { text.append(kLargestManifest - text.size() + 1, ' '); };
         const std::string zip = craft("manifest-liar.zip", crafted);
         declare_size(exports() / zip, "manifest.json", 1000);
         return zip;
       },
       kNotAnExport},
      {"a manifest one byte past its limit",
       [&] {
         Crafted crafted = Crafted().file("photos/a.jpg", "a");
         crafted.edit_manifest = [](std::string& text) { text.append(kLargestManifest - text.size() + 1, ' '); };
         return craft("manifest-big.zip", crafted);
       },
       kNotAnExport},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = import(c.make());
    EXPECT_EQ(answer.ok ? "imported" : answer.sentence, c.sentence);
    EXPECT_EQ(data_files(), std::vector<std::string>{});
    EXPECT_EQ(entries_of("data.imported"), 0u);
  }
}

TEST_F(ImportBounds, AManifestAndAFileEachAtItsLimitAreTaken) {
  Crafted crafted = Crafted().file("photos/a.jpg", std::string(kLargestFile, 'z'), true);
  crafted.edit_manifest = [](std::string& text) { text.append(kLargestManifest - text.size(), ' '); };
  const auto answer = import(craft("at-limits.zip", crafted));
  ASSERT_TRUE(answer.ok) << answer.sentence;
  EXPECT_EQ(data_files(), std::vector<std::string>{"photos/a.jpg"});
  EXPECT_EQ(fs::file_size(data() / "photos/a.jpg"), kLargestFile);
}

// A JSON text in a row that holds more than the console reads of such a text (a dense list, or
// nesting too deep) is refused before anything is written, whichever JSON column holds it and
// whether or not the import would flag the row; texts within the bound, and texts that are no
// JSON at all, are taken as they are.
TEST_F(ImportBounds, ARowsJsonTextPastItsBoundIsRefusedBeforeAnythingIsWritten) {
  // 90,000 values in 270,000 bytes: past the 65,536 + one per KiB a text of that size may hold.
  std::string dense = "[";
  for (int n = 0; n < 90'000; ++n) dense += n == 0 ? "{}" : ",{}";
  dense += "]";
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  std::string within = "[";
  for (int n = 0; n < 60'000; ++n) within += n == 0 ? "0" : ",0";
  within += "]";
  Json pending = weighment_row("w-1", "2024-06-03T09:00:00Z", 1500.3, nullptr);
  pending["gross_state"] = "pending";  // flagged on import: its checks are read there
  const struct {
    const char* table;
    Json row;
    const char* column;
  } rows[] = {
      {"vehicle_entries", entry_row("e-1", "2024-06-03T09:00:00Z", Json::object()), "fields"},
      {"vehicle_entries", entry_row("e-1", "2024-06-03T09:00:00Z", Json::object()), "photos"},
      {"vehicle_entries", entry_row("e-1", "2024-06-03T09:00:00Z", Json::object()), "documents"},
      {"vehicle_movements",
       {{"client_ref", "m-1"}, {"entry_ref", "e-1"}, {"recorded_at", "t"}, {"fields", "{}"}, {"photos", "[]"}},
       "photos"},
      {"weighments", pending, "gross_checks"},
      {"weighments", pending, "tare_checks"},
      {"weighments", pending, "details"},
      {"weighments", pending, "gross_photos"},
      {"weighments", pending, "tare_photos"},
      {"unit_wall_ops", {{"client_ref", "u-1"}, {"kind", "lot"}, {"lot", ""}, {"payload", "{}"}, {"created_at", "t"}},
       "payload"},
  };
  int made = 0;
  const auto import_with = [&](const char* table, Json row, const char* column, const std::string& text) {
    row[column] = text;
    return import(craft("row-" + std::to_string(++made) + ".zip",
                        Crafted().file("photos/a.jpg", "a").rows(table, Json::array({row}))));
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.table) + "." + r.column);
    const struct {
      const std::string& text;
      std::string sentence;
    } refusals[] = {
        {dense, fmt::format("The export has a record whose {} holds more values than its size allows, so it can't be "
                            "imported.",
                            r.column)},
        {deep, fmt::format("The export has a record whose {} is nested too deeply, so it can't be imported.", r.column)},
    };
    for (const auto& refusal : refusals) {
      const auto answer = import_with(r.table, r.row, r.column, refusal.text);
      EXPECT_EQ(answer.ok ? "imported" : answer.sentence, refusal.sentence);
      EXPECT_EQ(data_files(), std::vector<std::string>{});
      EXPECT_EQ(rows_of(r.table), 0u);
      EXPECT_EQ(entries_of("data.imported"), 0u);
    }
  }
  // Within the bound, or no JSON at all: imported as they are.
  for (const std::string& text : {within, std::string("not JSON")}) {
    const auto answer = import_with("unit_wall_ops", rows[9].row, "payload", text);
    ASSERT_TRUE(answer.ok) << answer.sentence;
    {
      auto locked = store_->lock();
      auto query = locked->prepare("SELECT payload FROM unit_wall_ops WHERE client_ref = 'u-1'");
      ASSERT_TRUE(query && *query->step());
      EXPECT_EQ(query->column_text(0), text);
      ASSERT_TRUE(locked->execute("DELETE FROM unit_wall_ops"));
    }
  }
}

// Files that add up past 4 GiB (past what 32 bits count) are not refused for their total: only
// the room on the disk bounds them, counted to the byte.
TEST_F(ImportBounds, FilesThatAddUpPastFourGibAreBoundedOnlyByTheRoomOnTheDisk) {
  // Each file says it inflates to the file limit; it holds 1 MiB of zeros.
  const std::string a_lot_of_zeros(1 << 20, '\0');
  constexpr int kFiles = 21;
  Crafted crafted;
  for (int n = 0; n < kFiles; ++n) crafted.file("photos/zeros-" + std::to_string(n), a_lot_of_zeros, true);
  const std::string zip = craft("past-4-gib.zip", crafted);
  for (int n = 0; n < kFiles; ++n) declare_size(exports() / zip, "files/photos/zeros-" + std::to_string(n), kLargestFile);
  const std::uint64_t total = kFiles * kLargestFile;
  ASSERT_GT(total, std::uint64_t{1} << 32);

  disk_with_spare(total - 1);
  EXPECT_EQ(import(zip).sentence, kNoRoomToImport);
  // With the room, the import goes on to read the files; the first one gives fewer bytes than it
  // says.
  disk_with_spare(total);
  EXPECT_EQ(import(zip).sentence, "files/photos/zeros-0 in the ZIP could not be read.");
  EXPECT_EQ(data_files(), std::vector<std::string>{});
  EXPECT_EQ(entries_of("data.imported"), 0u);
}

// A list of more than 250,000 files is taken whole: nothing refuses it for its length.
TEST_F(ImportBounds, AListOfMoreThanAQuarterMillionFilesIsTakenWhole) {
  // 64 links inside photos back to photos make 64 x 64 x 64 = 262,144 places photos/a/b/c that are
  // all here already, so the import goes through the whole list without copying any of them; the
  // file listed last is new.
  fs::create_directories(data() / "photos");
  for (int n = 0; n < 64; ++n) fs::create_directory_symlink(".", data() / "photos" / fmt::format("l{}", n));
  Crafted crafted;
  Json& files = crafted.payload["files"];
  for (int a = 0; a < 64; ++a)
    for (int b = 0; b < 64; ++b)
      for (int c = 0; c < 64; ++c) files.push_back({{"path", fmt::format("photos/l{}/l{}/l{}", a, b, c)}});
  crafted.file("photos/last.jpg", "the new one");
  ASSERT_GT(files.size(), 250'000u);

  const auto answer = import(craft("many.zip", crafted));
  ASSERT_TRUE(answer.ok) << answer.sentence;
  EXPECT_EQ(Json::parse(answer.json)["files"], 1);
  EXPECT_EQ(core_test::read_bytes(data() / "photos/last.jpg"), "the new one");
  EXPECT_EQ(entries_of("data.imported"), 1u);
}

TEST_F(ImportBounds, TheFilesMustLeaveTheDisksReserveFree) {
  const std::string photo(3000, 'p');
  const std::string document(4000, 'd');
  const std::string zip = craft("room.zip", Crafted()
                                                .file("photos/a.jpg", photo, true)
                                                .file("storage/orgs/42/docs/b.pdf", document)
                                                .rows("vehicle_entries", {entry_row("e-1", "t", Json::object())}));
  write_data_file("photos/present.jpg", "mine");

  disk_with_spare(6999);
  EXPECT_EQ(import(zip).sentence, kNoRoomToImport);
  EXPECT_EQ(data_files(), std::vector<std::string>{"photos/present.jpg"});
  EXPECT_TRUE(rows("vehicle_entries").empty());

  // A present file is not copied, so it takes no room.
  write_data_file("photos/a.jpg", photo);
  disk_with_spare(4000);
  const auto answer = import(zip);
  ASSERT_TRUE(answer.ok) << answer.sentence;
  EXPECT_EQ(Json::parse(answer.json)["files"], 1);
  EXPECT_EQ(core_test::read_bytes(data() / "storage/orgs/42/docs/b.pdf"), document);
}

TEST_F(ImportBounds, AnExportIsRefusedWhenItsZipWouldEatIntoTheReserve) {
  insert("vehicle_entries", entry_row("e-1", "t", Json::object(), Json::array({{{"slot", "front"}, {"file", "a.jpg"}}})));
  write_data_file("photos/a.jpg", std::string(50'000, 'p'));
  disk_with_spare(50'000);
  const auto answer = call("export_console_data");
  EXPECT_EQ(answer.ok ? "exported" : answer.sentence, kNoRoomToExport);
  EXPECT_TRUE(!fs::exists(exports()) || fs::is_empty(exports())) << "no ZIP and no partial one";
  EXPECT_EQ(entries_of("data.exported"), 0u);

  disk_with_spare(10 * 1024 * 1024);
  EXPECT_TRUE(call("export_console_data").ok);
}

}  // namespace
}  // namespace databackup
