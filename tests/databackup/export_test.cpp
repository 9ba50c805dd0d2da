// The data export through its command: who may run it, the ZIP's name, entries and form, the
// signed manifest's source, tables and file list, and what a failure leaves.
#include "databackup/export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "databackup/archive.h"
#include "databackup/digest.h"
#include "databackup/exports_folder.h"
#include "databackup/fixture.h"
#include "databackup/test_zips.h"
#include "databackup/zip_bytes.h"
#include "signing/envelope.h"

namespace databackup {
namespace {

using namespace databackup_test;

// Fixture for the tests below: it runs the export through its command, opens the manifest of the
// ZIP that results and counts finished ZIPs. The helpers use EXPECT and not ASSERT because they
// return values, and gtest's ASSERT macros only work in functions that return void.
class Export : public DataFixture {
 protected:
  // Runs the export as the signed-in person; the answer with its members in their order.
  nlohmann::ordered_json exported() {
    auto answer = call("export_console_data");
    EXPECT_TRUE(answer.ok) << answer.sentence;
    // ordered_json keeps the members as the answer's text has them, where the default
    // nlohmann::json would sort them by key and hide their order. A refused command is recorded as
    // a failure and gives a null value.
    return answer.ok ? nlohmann::ordered_json::parse(answer.json) : nlohmann::ordered_json();
  }
  // Takes the last entry as the manifest and opens it as an envelope of kind kConsoleData. The
  // fixture's own public key is passed in, so an envelope sealed by this console has to come back
  // marked from_this_console.
  signing::Opened manifest_of(const std::vector<std::pair<std::string, std::string>>& entries) {
    EXPECT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().first, "manifest.json");
    auto opened = signing::open(entries.back().second, signing::kConsoleData, signing::to_hex(key_.public_key()));
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error());
    EXPECT_TRUE(opened->from_this_console);
    return opened.value_or(signing::Opened{});
  }
  std::size_t zips_in_exports() {
    std::size_t count = 0;
    // directory_iterator throws on a folder that does not exist, so a missing exports folder
    // counts as zero. A partial archive is not counted either, since its extension is the
    // console's mark and not ".zip".
    if (fs::exists(exports()))
      for (const auto& entry : fs::directory_iterator(exports())) count += entry.path().extension() == ".zip";
    return count;
  }
};

// The order matters: the first call runs before anyone signs in, the second as a person who is
// signed in without being a Console Admin. Each refusal has its own sentence, and neither may
// leave a ZIP.
TEST_F(Export, OnlyAConsoleAdminExports) {
  EXPECT_EQ(call("export_console_data").sentence, "Sign in first.");
  sign_in("op-bo");
  EXPECT_EQ(call("export_console_data").sentence, "Only a Console Admin can do this. Ask them to sign in.");
  EXPECT_EQ(zips_in_exports(), 0u);
}

TEST_F(Export, AnEmptyConsoleNeverConnectedGivesHeadersAndAnEmptySignedManifest) {
  sign_in("op-ada");
  const auto answer = exported();
  std::vector<std::string> members;
  for (const auto& [key, value] : answer.items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"name", "folder", "size", "records", "files"}));
  const std::string name = answer["name"];
  // regex_match must cover the whole name, so nothing may stand before the console's name or after
  // ".zip". The date is written with hyphens and the time as six digits without separators, as in
  // "Console Export 2024-06-03 090000.zip".
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(Console Export \d{4}-\d\d-\d\d \d{6}\.zip)"))) << name;
  EXPECT_EQ(answer["folder"], exports().string());
  // The answer has to give the size of the finished file on disk, not a total of the contents that
  // went in.
  EXPECT_EQ(answer["size"], fs::file_size(exports() / name));
  EXPECT_EQ(answer["records"], 0);
  EXPECT_EQ(answer["files"], 0);

  const auto entries = read_zip(exports() / name);
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.first);
  EXPECT_EQ(names, (std::vector<std::string>{"spreadsheets/vehicle-entries.csv", "spreadsheets/vehicle-movements.csv",
                                             "spreadsheets/weighments.csv", "spreadsheets/material-preparation.csv",
                                             "manifest.json"}));
  EXPECT_TRUE(entries[2].second.starts_with("Console Reference,Vehicle Number,Vehicle Entry,"));
  // One newline in the whole sheet means the header line is there, is terminated, and has no row
  // after it.
  EXPECT_EQ(std::count(entries[2].second.begin(), entries[2].second.end(), '\n'), 1);
  const auto opened = manifest_of(entries);
  // A console that never connected still gets all four source members: the name falls back to
  // "Console" and the others are null, not left out.
  EXPECT_EQ(opened.source, Json({{"console", "Console"}, {"device_id", nullptr}, {"org_id", nullptr}, {"organization", nullptr}}));
  // A table without rows appears as an empty array, so a reader of the manifest can tell an empty
  // table from one that was not exported.
  EXPECT_EQ(opened.payload, Json({{"files", Json::array()},
                                  {"tables", {{"test_checks", Json::array()}, {"unit_wall_ops", Json::array()},
                                              {"vehicle_entries", Json::array()}, {"vehicle_movements", Json::array()},
                                              {"weighments", Json::array()}}}}));
  // The newest audit entry must belong to this export and repeat the file name and counts of the
  // answer. An export takes neither a target nor a reason, so both stay unset.
  const auto entry = audit_entries().back();
  EXPECT_EQ(entry.action, "data.exported");
  EXPECT_EQ(entry.actor_id, "op-ada");
  EXPECT_EQ(entry.actor_role, "console_admin");
  EXPECT_EQ(entry.new_value, Json({{"file", name}, {"files", 0}, {"records", 0}}));
  EXPECT_FALSE(entry.target.has_value());
  EXPECT_FALSE(entry.reason.has_value());
}

TEST_F(Export, RecordsAndAttachedFilesGoInWithTheirDigestsAndTheManifestLast) {
  // The organization's id goes in as the number 42 and must come out in the manifest's source as
  // the string "42", while device_id and the organization object pass through unchanged.
  connect({{"name", "Gate 1 / North"}, {"device_id", "d-7"}, {"org_id", 42}, {"organization", {{"id", 42}}}});
  // Three kinds of file reference: two paths starting with "orgs/", which are found below the data
  // folder's `storage`, and one bare name, which is found in `photos`.
  insert("vehicle_entries", entry_row("e-1", "2024-06-03T09:00:00Z", {{"vehicle_number", "KA01"}},
                                     Json::array({{{"slot", "front"}, {"file", "orgs/42/docs/invoice.pdf"}},
                                                  {{"slot", "back"}, {"file", "orgs/unknown/early.pdf"}},
                                                  {{"slot", "side"}, {"file", "front.jpg"}}})));
  insert("weighments", weighment_row("w-1", "2024-06-03T09:00:00Z", 1500, nullptr));
  insert("test_checks", {{"client_ref", "t-1"}, {"test_weight_name", "T500"}, {"expected", 500}, {"read", 500.5},
                         {"allowed", 1}, {"passed", true}, {"local_date", "2024-06-03"}, {"checked_at", "2024-06-03T08:00:00Z"}});
  const std::string photo(150'000, '\x11');
  write_data_file("storage/orgs/42/docs/invoice.pdf", "%PDF");
  write_data_file("storage/orgs/unknown/early.pdf", "early");
  write_data_file("photos/front.jpg", photo);
  // No record names the two links or the file written after them, so the count of three files
  // below also shows that none of them was picked up.
  fs::create_symlink(data() / "photos/front.jpg", data() / "photos/link.jpg");
  fs::create_directory_symlink(home_.path(), data() / "photos/elsewhere");
  write_data_file("console.sqlite-journal-not-exported", "x");
  sign_in("op-ada");

  const auto answer = exported();
  const std::string name = answer["name"];
  // The slash is dropped but the spaces on both sides of it stay, which leaves two spaces in "Gate
  // 1  North".
  EXPECT_TRUE(name.starts_with("Gate 1  North Export ")) << name;
  EXPECT_EQ(answer["records"], 3);
  EXPECT_EQ(answer["files"], 3);

  const std::string zip = core_test::read_bytes(exports() / name);
  const auto entries = read_zip(exports() / name);
  // Three attached files, four spreadsheets and the manifest make eight entries.
  ASSERT_EQ(entries.size(), 8u);
  // The first three entries are compared as a set because the order of the two storage files is
  // left open. Only the photo's place after them is fixed, and checked on its own.
  std::set<std::string> file_entries;
  for (std::size_t i = 0; i < 3; ++i) file_entries.insert(entries[i].first);
  EXPECT_EQ(file_entries, (std::set<std::string>{"files/storage/orgs/42/docs/invoice.pdf",
                                                 "files/storage/orgs/unknown/early.pdf", "files/photos/front.jpg"}));
  EXPECT_EQ(entries[2].first, "files/photos/front.jpg") << "storage first, then photos";
  const auto opened = manifest_of(entries);
  EXPECT_EQ(opened.source, Json({{"console", "Gate 1 / North"}, {"device_id", "d-7"}, {"org_id", "42"},
                                 {"organization", {{"id", 42}}}}));
  const Json& files = opened.payload["files"];
  ASSERT_EQ(files.size(), 3u);
  // The manifest lists files in the order of the ZIP's entries, with paths relative to the data
  // folder and so without "files/". Digest and size are worked out again from the bytes read back,
  // not from what the test wrote.
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ("files/" + files[i]["path"].get<std::string>(), entries[i].first);
    EXPECT_EQ(files[i]["sha256"], sha256_hex(entries[i].second));
    EXPECT_EQ(files[i]["size"], entries[i].second.size());
  }
  // Compared as text because nlohmann::json treats 1500 and 1500.0 as equal, so comparing the
  // values would not notice a lost decimal point.
  EXPECT_EQ(opened.payload["tables"]["weighments"][0]["gross"].dump(), "1500.0");
  EXPECT_NE(entries.back().second.find("\"gross\":1500.0"), std::string::npos) << "a stored REAL keeps its point";
  // The row was inserted with `true`. The manifest carries the integer the database holds, not a
  // JSON boolean.
  EXPECT_EQ(opened.payload["tables"]["test_checks"][0]["passed"], 1);
  // A column that holds JSON text goes in as that text and is not unfolded into a nested object.
  EXPECT_EQ(opened.payload["tables"]["vehicle_entries"][0]["fields"], R"({"vehicle_number":"KA01"})");

  const auto locals = local_headers(zip);
  ASSERT_EQ(locals.size(), 8u);
  for (std::size_t i = 0; i < locals.size(); ++i) {
    SCOPED_TRACE(locals[i].name);
    // Method 0 is stored and 8 is deflated: the attached files go in as they are, the spreadsheets
    // and the manifest compressed.
    EXPECT_EQ(locals[i].method, i < 3 ? 0u : 8u);
    EXPECT_TRUE(locals[i].zip64_sizes);
    EXPECT_EQ(locals[i].dos_date, 0x0021u);
  }
}

// A save cut off between its files and its row leaves files no record names: they stay out of the
// ZIP, beside named ones or in a folder of their own, and so does any other file no record names.
TEST_F(Export, OnlyTheFilesTheRecordsNameGoIn) {
  connect_to_org(42);
  const std::string entry = "orgs/42/vehicle_entries/e-1/";
  // A photo list can hold objects with `slot` and `file` or plain pairs of slot and file. Both
  // forms are used here, and again for the weighment's gross and tare photos, so a file missed in
  // either form fails the test.
  Json row = entry_row("e-1", "2024-06-03T09:00:00Z", Json::object(),
                       Json::array({{{"slot", "front"}, {"file", entry + "photos/front-1.jpg"}},
                                    Json::array({"back", "older-back.jpg"})}));
  row["documents"] = Json::array({{{"name", "a.pdf"}, {"file", entry + "attachments/1-a.pdf"}, {"size", 4}}}).dump();
  insert("vehicle_entries", row);
  insert("vehicle_movements", {{"client_ref", "m-1"}, {"entry_ref", "e-1"}, {"recorded_at", "t"}, {"fields", "{}"},
                               {"photos", Json::array({{{"slot", "front"}, {"file", entry + "movements/m-1/front-1.jpg"}}}).dump()}});
  Json weighment = weighment_row("w-1", "t", 1500, 500);
  weighment["gross_photos"] = R"([{"position":"front","file":"orgs/42/weighments/w-1/gross-front.jpg"}])";
  weighment["tare_photos"] = R"([["front","orgs/42/weighments/w-1/tare-front.jpg"]])";
  insert("weighments", weighment);
  const std::vector<std::string> named = {
      "storage/" + entry + "photos/front-1.jpg", "storage/" + entry + "attachments/1-a.pdf",
      "storage/" + entry + "movements/m-1/front-1.jpg", "storage/orgs/42/weighments/w-1/gross-front.jpg",
      "storage/orgs/42/weighments/w-1/tare-front.jpg", "photos/older-back.jpg"};
  // Each named file holds its own path, so an entry filled from the wrong file shows up when the
  // bytes are compared. The strays below hold other bytes.
  for (const std::string& path : named) write_data_file(path, "named " + path);
  for (const std::string& path : std::vector<std::string>{
           "storage/" + entry + "photos/side-3.jpg", "storage/" + entry + "movements/m-cut/front-1.jpg",
           "storage/orgs/42/vehicle_entries/e-cut/photos/front-1.jpg", "storage/orgs/42/weighments/w-cut/gross-front.jpg",
           "storage/orgs/42/notes.txt", "photos/not-named.jpg"})
    write_data_file(path, "stray");
  sign_in("op-ada");

  const auto answer = exported();
  EXPECT_EQ(answer["files"], named.size());
  const auto entries = read_zip(exports() / std::string(answer["name"]));
  std::vector<std::string> in_zip;
  for (const auto& [name, bytes] : entries) {
    if (!name.starts_with("files/")) continue;
    // Drops the six characters of "files/", which leaves the path relative to the data folder, the
    // form that `named` and the manifest's list use.
    in_zip.push_back(name.substr(6));
    EXPECT_EQ(bytes, "named " + in_zip.back());
  }
  // The count is checked as well as the set further down, because a set alone would hide a file
  // that went in twice.
  ASSERT_EQ(in_zip.size(), named.size());
  EXPECT_EQ(in_zip.back(), "photos/older-back.jpg") << "storage first, then photos";
  EXPECT_EQ(std::set<std::string>(in_zip.begin(), in_zip.end()), std::set<std::string>(named.begin(), named.end()));
  const auto opened = manifest_of(entries);
  const Json& files = opened.payload["files"];
  ASSERT_EQ(files.size(), named.size());
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files[i]["path"], in_zip[i]);
}

// Letters outside ASCII and characters such as the slash are dropped, the ends are trimmed, at
// most 40 characters are kept, and an empty result becomes "Console". Trimming also follows the
// cut: 39 b's, two spaces and a c are cut to 39 b's and one space, and that space then goes.
TEST_F(Export, TheConsoleNameOfTheFile) {
  // The literal with escapes is split in pieces because a hex escape takes in every hex digit that
  // follows it: without the split, the c of "code" would become part of the escape before it.
  const struct {
    std::string console, kept;
  } cases[] = {
      {"Gate 1 / North", "Gate 1  North"},
      {"///", "Console"},
      {"", "Console"},
      {"  spaced_out-1  ", "spaced_out-1"},
      {"\xc3\x9c" "n\xc3\xaf" "code Gate", "ncode Gate"},
      {std::string(45, 'a') + " tail", std::string(40, 'a')},
      {std::string(39, 'b') + "  c", std::string(39, 'b')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.console);
    EXPECT_EQ(file_name_console(c.console), c.kept);
  }
}

TEST_F(Export, ASecretColumnStopsTheSealAndLeavesNoZip) {
  {
    // The inner scope gives up the store's lock before the insert and the export below use the
    // store.
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute_batch("ALTER TABLE test_checks ADD COLUMN Token TEXT").has_value());
  }
  // The row leaves the new column null, so it is the column's name that stops the export, whatever
  // it holds.
  insert("test_checks", {{"client_ref", "t-1"}, {"test_weight_name", "T"}, {"expected", 1}, {"read", 1}, {"allowed", 1},
                         {"passed", 1}, {"local_date", "d"}, {"checked_at", "c"}});
  write_data_file("photos/a.jpg", "jpeg");
  sign_in("op-ada");
  const auto answer = call("export_console_data");
  EXPECT_EQ(answer.sentence, "The export would contain \"Token\", which must never leave the console.");
  EXPECT_EQ(zips_in_exports(), 0u);
  // zips_in_exports would not see a partial archive, so the folder is also checked to be empty.
  EXPECT_EQ(std::distance(fs::directory_iterator(exports()), fs::directory_iterator()), 0) << "nothing left behind";
  const auto actions = audit_actions();
  EXPECT_EQ(std::find(actions.begin(), actions.end(), "data.exported"), actions.end());
}

// What an export of this console cut short by a kill left in the exports folder is removed at the
// next start, known by the console's own mark: the partial archive and the ZIP writer's own
// temporary file beside it. The folder is the person's too: finished exports, and every file that
// lacks the mark, stay whatever their name or size.
TEST_F(Export, LeftoversOfAnExportCutShortAreRemovedAtStart) {
  fs::create_directories(exports());
  // A name is removed when it ends in ".zip" and the mark, or in those plus a dot and exactly six
  // letters or digits. "Ab3dE9" fits. "Ab3dE" is one short, "Ab3dE9x" one too long, and "Ab-dE9"
  // holds a hyphen, so those files stay, as does one with the mark but no ".zip" before it.
  const struct {
    const char* name;
    std::string bytes;
    bool removed;
  } files[] = {
      {"Gate 1 Export 2026-12-14 101500.zip.dravenley-export-partial", "PK", true},
      {"Gate 1 Export 2026-12-14 101500.zip.dravenley-export-partial.Ab3dE9", "PK", true},
      {"Gate 1 Export 2026-12-14 101500.zip.dravenley-export-partial.000000", "", true},
      {"Gate 1 Export 2026-12-14 101200.zip", "PK whole", false},
      {"Gate 1 Devices 2026-12-14 101100.drvdev", "", false},
      {"notes.txt", "mine", false},
      {"a.zip", "", false},
      {"notes.zip.backup", "mine", false},
      {"notes.zip.x1Y2z3", "mine", false},
      {"notes.zip.partial", "mine", false},
      {"notes.zip.partial.Ab3dE9", "mine", false},
      {"notes.dravenley-export-partial", "mine", false},
      {"notes.zip.dravenley-export-partial.Ab3dE", "mine", false},
      {"notes.zip.dravenley-export-partial.Ab3dE9x", "mine", false},
      {"notes.zip.dravenley-export-partial.Ab-dE9", "mine", false},
      {"notes.zip.dravenley-export-partial-copy", "mine", false},
  };
  for (const auto& f : files) core_test::write_bytes(exports() / f.name, f.bytes);
  // A link with the mark is not the console's file, nor is a folder.
  const fs::path elsewhere = exports().parent_path() / "elsewhere.txt";
  core_test::write_bytes(elsewhere, "mine");
  fs::create_symlink(elsewhere, exports() / "link.zip.dravenley-export-partial");
  fs::create_directories(exports() / "folder.zip.dravenley-export-partial");
  remove_export_leftovers();
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(fs::exists(exports() / f.name), !f.removed);
  }
  // is_symlink looks at the link itself. The target is read afterwards to show that the sweep did
  // not reach through the link.
  EXPECT_TRUE(fs::is_symlink(exports() / "link.zip.dravenley-export-partial"));
  EXPECT_EQ(core_test::read_bytes(elsewhere), "mine");
  EXPECT_TRUE(fs::is_directory(exports() / "folder.zip.dravenley-export-partial"));
}

// Every file below `folder` with its bytes ("folder/" for a folder), to tell whether anything there
// was written or made.
std::map<std::string, std::string> everything_below(const fs::path& folder) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).generic_string();
    // The slash keeps a folder's key apart from a file's and lets a newly made empty folder show.
    // Comparing two of these maps then reveals anything added, removed or changed.
    if (entry.is_directory()) found[name + "/"] = "";
    else found[name] = core_test::read_bytes(entry.path());
  }
  return found;
}

// The partial archive's name is known as soon as the export's second is: whatever stands there, a
// link above all, is removed without being followed, so nothing outside the exports folder is
// emptied or made, and the export still succeeds with a private regular file.
TEST_F(Export, ThePartialArchiveIsANewFileAndNeverFollowsALinkAtItsName) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& partial, const fs::path& outside)> arrange;
  } cases[] = {
      {"an older partial archive",
       [](const fs::path& partial, const fs::path&) { core_test::write_bytes(partial, "PK older"); }},
      {"a link to a file outside",
       [](const fs::path& partial, const fs::path& outside) {
         core_test::write_bytes(outside / "target", "a person's file");
         fs::create_symlink(outside / "target", partial);
       }},
      {"a link to nothing", [](const fs::path& partial,
                               const fs::path& outside) { fs::create_symlink(outside / "target", partial); }},
      {"a link to a folder outside",
       [](const fs::path& partial, const fs::path& outside) { fs::create_symlink(outside, partial); }},
  };
  insert("vehicle_entries", entry_row("e-1", "2026-12-14T10:00:00Z", {{"driver", "Ravi"}}));
  sign_in("op-ada");
  // The clock stands still, so every export below takes this name.
  const auto first = export_data(*app_, *store_, *ops_, key_, clock_);
  ASSERT_TRUE(first.has_value()) << first.error();
  const fs::path zip = exports() / first->name;
  fs::path partial = zip;
  // += appends to the file name itself, where / would name something inside a folder called like
  // the ZIP.
  partial += kPartialSuffix;
  const fs::path outside = home_.path() / "outside";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts clean. A "target" left by the link to a file would give the link to nothing
    // something to point at, and an earlier ZIP could pass for the result of this run.
    fs::remove_all(outside);
    fs::create_directories(outside);
    fs::remove(zip);
    c.arrange(partial, outside);
    // Taken after arrange, so the file a case puts outside itself counts as already there.
    const auto outside_before = everything_below(outside);

    const auto exported = export_data(*app_, *store_, *ops_, key_, clock_);
    ASSERT_TRUE(exported.has_value()) << exported.error();
    EXPECT_EQ(exported->name, first->name);
    EXPECT_EQ(exported->records, 1u);
    EXPECT_EQ(everything_below(outside), outside_before) << "nothing outside the exports folder was written or made";
    // symlink_status does not follow links, so a dangling link left at the partial name still
    // counts as existing. Plain fs::exists on the path would report it as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
    const auto status = fs::symlink_status(zip);
    EXPECT_TRUE(fs::is_regular_file(status)) << "a regular file, not a link";
    EXPECT_EQ(status.permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const auto entries = read_zip(zip);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().first, "manifest.json");
  }
}

TEST_F(Export, TheExportAndItsFolderArePrivateToTheUser) {
  write_data_file("photos/a.jpg", "jpeg");
  sign_in("op-ada");
  const auto answer = exported();
  // Masking with perms::all leaves just the read, write and execute bits of owner, group and
  // others: 0700 for the folder and 0600 for the ZIP.
  EXPECT_EQ(fs::status(exports()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(exports() / std::string(answer["name"])).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace databackup
