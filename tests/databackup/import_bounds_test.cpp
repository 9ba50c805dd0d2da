// What one import may write: the manifest's size, the number of listed files, each file's size
// and their total (planned from the sizes the ZIP declares and held while inflating), and the
// room left on the data folder's disk. A refused import writes nothing and keeps nothing.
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
         declare_size(exports() / zip, "files/photos/big.jpg", kFileLimit + 1);
         return zip;
       },
       "files/photos/big.jpg in the ZIP is too large to import."},
      {"files that say they inflate past the total together",
       [&] {
         Crafted crafted;
         for (int n = 0; n < 21; ++n) crafted.file("photos/zeros-" + std::to_string(n), a_lot_of_zeros, true);
         const std::string zip = craft("bomb.zip", crafted);
         for (int n = 0; n < 21; ++n) declare_size(exports() / zip, "files/photos/zeros-" + std::to_string(n), kFileLimit);
         return zip;
       },
       kFilesTooLarge},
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
         crafted.edit_manifest = [](std::string& text) { text.append(kManifestLimit - text.size() + 1, ' '); };
         const std::string zip = craft("manifest-liar.zip", crafted);
         declare_size(exports() / zip, "manifest.json", 1000);
         return zip;
       },
       kNotAnExport},
      {"a manifest one byte past its limit",
       [&] {
         Crafted crafted = Crafted().file("photos/a.jpg", "a");
         crafted.edit_manifest = [](std::string& text) { text.append(kManifestLimit - text.size() + 1, ' '); };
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

  // The manifest at its limit is taken.
  Crafted crafted = Crafted().file("photos/a.jpg", "a");
  crafted.edit_manifest = [](std::string& text) { text.append(kManifestLimit - text.size(), ' '); };
  const auto answer = import(craft("manifest-at-limit.zip", crafted));
  ASSERT_TRUE(answer.ok) << answer.sentence;
  EXPECT_EQ(data_files(), std::vector<std::string>{"photos/a.jpg"});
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

TEST_F(ImportBounds, TheNumberOfListedFilesIsBoundedBeforeAnyIsLookedAt) {
  // Each listed file is missing from the ZIP, so it could give up to the file limit: at the count
  // limit the total refuses; one more and the count does.
  Crafted crafted;
  for (std::size_t n = 0; n < kMostListedFiles; ++n) crafted.payload["files"].push_back({{"path", "photos/" + std::to_string(n)}});
  EXPECT_EQ(import(craft("at-count.zip", crafted)).sentence, kFilesTooLarge);
  crafted.payload["files"].push_back({{"path", "photos/one-more"}});
  EXPECT_EQ(import(craft("past-count.zip", crafted)).sentence, kTooManyFiles);
  EXPECT_EQ(data_files(), std::vector<std::string>{});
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
