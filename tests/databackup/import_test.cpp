// The data import through its command: a console takes its own export back without doubling
// anything, takes another console's export with the import flag, names the signer to the approving
// Console Admin and in the audit log, and refuses every ZIP that lies, as a table.
#include "databackup/import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "databackup/crafted_export.h"
#include "databackup/digest.h"
#include "databackup/fixture.h"
#include "databackup/test_zips.h"
#include "databackup/zip_bytes.h"
#include "operators/access.h"
#include "signing/envelope.h"

namespace databackup {
namespace {

using namespace databackup_test;

constexpr const char* kChanged = "This file was changed after it was exported, so it can't be imported.";

class Import : public DataFixture {
 protected:
  Import() { connect_to_org("42"); }

  kernel::Answer import(const std::string& file, std::optional<std::string> approval = std::nullopt) {
    Json args = {{"file", file}, {"reason", "merging the gate console"}};
    if (approval) args["approval"] = *approval;
    return call("import_console_data", args);
  }
  Json imported(const std::string& file) {
    auto answer = import(file);
    EXPECT_TRUE(answer.ok) << answer.sentence;
    return answer.ok ? Json::parse(answer.json) : Json();
  }
  std::string craft(const std::string& name, const Crafted& crafted, const core::ConsoleSigningKey& key = key_from(0x11)) {
    auto envelope = signing::seal(key, crafted.kind, crafted.source, crafted.payload);
    EXPECT_TRUE(envelope.has_value());
    std::string manifest = envelope->serialize();
    if (crafted.edit_manifest) crafted.edit_manifest(manifest);
    std::vector<Member> members = crafted.members;
    members.push_back({"manifest.json", manifest, true});
    fs::create_directories(exports());
    write_zip(exports() / name, members);
    return name;
  }
  std::string exported() {
    auto answer = call("export_console_data");
    EXPECT_TRUE(answer.ok) << answer.sentence;
    return answer.ok ? Json::parse(answer.json)["name"].get<std::string>() : "";
  }
  std::size_t row_count() {
    std::size_t count = 0;
    for (const std::string_view table : kRecordTables) count += rows(table).size();
    return count;
  }
  std::vector<std::string> leftovers() {
    std::vector<std::string> found;
    if (!fs::exists(data())) return found;
    for (const auto& entry : fs::recursive_directory_iterator(data()))
      if (entry.path().string().ends_with(".importing") ||
          entry.path().string().find(kImportStagingFolder) != std::string::npos)
        found.push_back(entry.path().string());
    return found;
  }
};

TEST_F(Import, AConsoleTakesItsOwnExportBackAndNothingIsDoubled) {
  insert("vehicle_entries", entry_row("e-1", "2024-06-03T09:00:00Z", {{"vehicle_number", "KA01"}},
                                     Json::array({{{"slot", "front"}, {"file", "orgs/42/docs/a.pdf"}},
                                                  {{"slot", "back"}, {"file", "front.jpg"}}})));
  insert("vehicle_movements", {{"client_ref", "m-1"}, {"entry_ref", "e-1"}, {"recorded_at", "2024-06-03T10:00:00Z"},
                               {"fields", "{}"}, {"photos", "[]"}});
  Json weighment = weighment_row("w-1", "2024-06-03T09:00:00Z", 1500.3, 500.1);
  weighment["gross_state"] = "pending";
  weighment["gross_checks"] = R"({"flags":[]})";
  insert("weighments", weighment);
  insert("unit_wall_ops", {{"client_ref", "u-1"}, {"kind", "lot"}, {"lot", ""}, {"payload", "{}"}, {"created_at", "t"}});
  write_data_file("storage/orgs/42/docs/a.pdf", "%PDF-1.7");
  write_data_file("photos/front.jpg", std::string(70'000, '\x22'));
  sign_in("op-ada");
  const std::string name = exported();
  const std::vector<Json> before[] = {rows("vehicle_entries"), rows("vehicle_movements"), rows("weighments"),
                                      rows("unit_wall_ops")};
  {
    auto locked = store_->lock();
    for (const std::string_view table : kRecordTables)
      ASSERT_TRUE(locked->execute("DELETE FROM " + std::string(table)).has_value());
  }
  fs::remove_all(data() / "storage" / "orgs");
  fs::remove(data() / "photos" / "front.jpg");

  const Json first = imported(name);
  EXPECT_EQ(first, Json({{"added", 4}, {"already_here", 0}, {"files", 2}, {"flagged", 0}, {"from_this_console", true},
                         {"source", "Gate 1"}}));
  const std::vector<Json> after[] = {rows("vehicle_entries"), rows("vehicle_movements"), rows("weighments"),
                                     rows("unit_wall_ops")};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(after[i], before[i]) << "every column as it was, checks untouched";
  EXPECT_EQ(core_test::read_bytes(data() / "storage/orgs/42/docs/a.pdf"), "%PDF-1.7");
  EXPECT_EQ(core_test::read_bytes(data() / "photos/front.jpg"), std::string(70'000, '\x22'));

  const Json again = imported(name);
  EXPECT_EQ(again["added"], 0);
  EXPECT_EQ(again["already_here"], 4);
  EXPECT_EQ(again["files"], 0);
  EXPECT_EQ(row_count(), 4u);
  EXPECT_TRUE(leftovers().empty());

  const auto entry = audit_entries().back();
  EXPECT_EQ(entry.action, "data.imported");
  EXPECT_EQ(entry.actor_id, "op-ada");
  EXPECT_EQ(entry.reason, "merging the gate console");
  EXPECT_EQ(entry.new_value, Json({{"file", name}, {"from", "Gate 1"}, {"signer", signing::to_hex(key_.public_key())},
                                   {"from_this_console", true}, {"added", 0}, {"already_here", 4}, {"files", 0},
                                   {"flagged", 0}}));
}

TEST_F(Import, AnotherConsolesWeighmentsNotYetAcceptedAreFlaggedAndTheSignerIsKept) {
  Json present = weighment_row("w-present", "t", 1, nullptr);
  present["gross_state"] = "pending";
  present["gross_checks"] = R"({"flags":[]})";
  insert("weighments", present);
  Json tare_pending = weighment_row("w-tare", "t", 20, 5);  // gross synced, tare pending
  Json both_synced = weighment_row("w-synced", "t", 20, 5);
  both_synced["tare_state"] = "synced";
  Json again = present;
  again["gross_checks"] = "{}";
  Crafted crafted;
  crafted.rows("weighments", {tare_pending, both_synced, again, "not a row"});
  const core::ConsoleSigningKey other = key_from(0x11);
  sign_in("op-ada");
  const Json answer = imported(craft("other.zip", crafted, other));
  EXPECT_EQ(answer["added"], 2);
  EXPECT_EQ(answer["already_here"], 1);
  EXPECT_EQ(answer["flagged"], 1);
  EXPECT_EQ(answer["from_this_console"], false);
  EXPECT_EQ(answer["source"], "Gate 9");
  const std::string flag =
      R"({"flags":[{"code":"imported","message":"Imported from an export of Gate 9; this console did not weigh it."}]})";
  for (const Json& row : rows("weighments")) {
    SCOPED_TRACE(row["client_ref"].get<std::string>());
    if (row["client_ref"] == "w-tare") {
      EXPECT_EQ(row["tare_checks"], flag);
      EXPECT_EQ(row["gross_checks"], nullptr);
    } else if (row["client_ref"] == "w-synced") {
      EXPECT_EQ(row["tare_checks"], nullptr);
    } else {
      EXPECT_EQ(row["gross_checks"], R"({"flags":[]})") << "the stored row keeps its checks";
    }
  }
  const auto entry = audit_entries().back();
  EXPECT_EQ(entry.new_value->at("signer"), signing::to_hex(other.public_key()));
  EXPECT_FALSE(entry.new_value->contains("signer_fingerprint"));
  EXPECT_FALSE(answer.contains("signer_fingerprint"));
}

// The approval is asked for first, with its sentence unchanged, whatever the file; an approval that
// passed is spent even when the file is then refused.
TEST_F(Import, TheApprovalIsAskedForFirstAndSpentByARefusedFile) {
  set_setting("operator-settings", R"({"approvals":["settings_change"]})");
  sign_in("op-ada");
  Crafted crafted;
  crafted.source["org_id"] = "43";
  const std::string foreign = craft("foreign.zip", crafted);
  const std::string name = craft("gate9.zip", Crafted().file("photos/a.jpg", "jpeg"));
  for (const std::string& file : {foreign, name, std::string("not-there.zip"), std::string("sub/a.zip")})
    EXPECT_EQ(import(file).sentence, operators::kNeedsApproval) << file;
  EXPECT_FALSE(fs::exists(data() / "photos/a.jpg"));

  auto approval = operators::approval_request(*store_, *ops_, operators::ApprovalKind::settings_change, "333333");
  ASSERT_TRUE(approval.has_value()) << approval.error();
  EXPECT_EQ(import(foreign, *approval).sentence, kOtherOrganization);
  EXPECT_EQ(import(name, *approval).sentence, "The approval has expired. Ask for it again.");

  approval = operators::approval_request(*store_, *ops_, operators::ApprovalKind::settings_change, "333333");
  ASSERT_TRUE(approval.has_value()) << approval.error();
  const auto done = import(name, *approval);
  ASSERT_TRUE(done.ok) << done.sentence;
  EXPECT_EQ(audit_entries().back().approver_id, "op-cat");
  EXPECT_EQ(audit_entries().back().new_value->at("signer"), signing::to_hex(key_from(0x11).public_key()));
}

TEST_F(Import, EveryLyingOrForeignZipIsRefusedWithItsSentence) {
  sign_in("op-ada");
  fs::create_directories(home_.path() / "outside");
  const struct {
    const char* name;
    std::function<std::string()> make;  // the ZIP's name in the exports folder
    std::string sentence;
    std::vector<std::string> copied;  // files in the data folder afterwards: none, whichever step refused
  } cases[] = {
      {"a member leaving the folder",
       [this] { return craft("leave.zip", Crafted().file("photos/a.jpg", "a").file("photos/../keys/x", "k")); },
       kOutsideData, {}},
      {"another organization's storage",
       [this] { return craft("unknown.zip", Crafted().file("photos/a.jpg", "a").file("storage/orgs/unknown/b.pdf", "b")); },
       kOutsideData, {}},
      {"a folder that is a link out of the data folder",
       [this] {
         fs::create_directories(data() / "photos");
         fs::create_directory_symlink(home_.path() / "outside", data() / "photos" / "out");
         return craft("linked.zip", Crafted().file("photos/out/x.jpg", "x"));
       },
       kOutsideData, {}},
      {"a symbolic link member",
       [this] {
         Crafted crafted = Crafted().file("photos/link.jpg", "/etc/passwd");
         crafted.members.back().unix_mode = 0120777;
         return craft("symlink.zip", crafted);
       },
       "files/photos/link.jpg in the ZIP is a symbolic link, so it can't be imported.", {}},
      {"a member larger than it says",
       [this] {
         Crafted crafted = Crafted().file("photos/big.jpg", std::string(5000, 'b'));
         crafted.members.back().deflate = true;
         const std::string name = craft("liar.zip", crafted);
         std::string bytes = core_test::read_bytes(exports() / name);
         for (const auto& local : local_headers(bytes))
           if (local.name == "files/photos/big.jpg") put_le(bytes, local.offset + 22, 100, 4);
         for (const auto& record : central_records(bytes))
           if (record.name == "files/photos/big.jpg") put_le(bytes, record.offset + 24, 100, 4);
         core_test::write_bytes(exports() / name, bytes);
         return name;
       },
       "files/photos/big.jpg in the ZIP could not be read.", {}},
      {"a forged signature",
       [this] {
         Crafted crafted;
         crafted.edit_manifest = [](std::string& text) { text.replace(text.find("Gate 9"), 6, "Gate 8"); };
         return craft("forged.zip", crafted);
       },
       kChanged, {}},
      {"another organization",
       [this] {
         Crafted crafted;
         crafted.source["org_id"] = "43";
         return craft("org43.zip", crafted);
       },
       kOtherOrganization, {}},
      {"the organization as a number",
       [this] {
         Crafted crafted;
         crafted.source["org_id"] = 42;
         return craft("org42n.zip", crafted);
       },
       kOtherOrganization, {}},
      {"a hardware file",
       [this] {
         Crafted crafted;
         crafted.kind = "devices";
         return craft("devices.zip", crafted);
       },
       "This file holds devices, not console_data.", {}},
      {"a file changed after the export",
       [this] {
         Crafted crafted = Crafted().file("photos/a.jpg", "a").file("photos/b.jpg", "b");
         crafted.members.back().bytes = "B";
         return craft("changed.zip", crafted);
       },
       "photos/b.jpg was changed after it was exported, so the ZIP can't be imported.", {}},
      {"a digest in capital letters",
       [this] {
         Crafted crafted = Crafted().file("photos/a.jpg", "a");
         std::string& digest = crafted.payload["files"][0]["sha256"].get_ref<std::string&>();
         std::transform(digest.begin(), digest.end(), digest.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
         return craft("capital.zip", crafted);
       },
       "photos/a.jpg was changed after it was exported, so the ZIP can't be imported.", {}},
      {"a listed member missing",
       [this] {
         Crafted crafted = Crafted().file("photos/a.jpg", "a");
         crafted.members.clear();
         return craft("missing.zip", crafted);
       },
       "files/photos/a.jpg is missing from the ZIP.", {}},
      {"a listed member that cannot be opened, declared past the file limit",
       [this] {
         const std::string name = craft("locked.zip", Crafted().file("photos/a.jpg", "a").file("photos/b.jpg", "b"));
         std::string bytes = core_test::read_bytes(exports() / name);
         make_unopenable(bytes, "files/photos/b.jpg", 1, 0);
         for (const auto& local : local_headers(bytes))
           if (local.name == "files/photos/b.jpg") put_le(bytes, local.offset + 22, 209'715'201, 4);
         for (const auto& record : central_records(bytes))
           if (record.name == "files/photos/b.jpg") put_le(bytes, record.offset + 24, 209'715'201, 4);
         core_test::write_bytes(exports() / name, bytes);
         return name;
       },
       "files/photos/b.jpg is missing from the ZIP.", {}},
      {"a path listed twice",
       [this] {
         Crafted crafted = Crafted().file("photos/a.jpg", "a");
         crafted.payload["files"].push_back(crafted.payload["files"][0]);
         return craft("twice.zip", crafted);
       },
       "The export lists photos/a.jpg twice, so it can't be imported.", {}},
      {"a name the ZIP holds twice",
       [this] {
         const std::string name = craft("held-twice.zip", Crafted().file("photos/a.jpg", "a").file("photos/b.jpg", "b"));
         std::string bytes = core_test::read_bytes(exports() / name);
         for (std::size_t at = bytes.find("files/photos/b.jpg"); at != std::string::npos; at = bytes.find("files/photos/b.jpg", at))
           bytes[at + 13] = 'a';
         core_test::write_bytes(exports() / name, bytes);
         return name;
       },
       "The ZIP holds files/photos/a.jpg twice, so it can't be imported.", {}},
      {"no manifest",
       [this] {
         fs::create_directories(exports());
         write_zip(exports() / "bare.zip", {{"files/photos/a.jpg", "a"}});
         return std::string("bare.zip");
       },
       kNotAnExport, {}},
      {"a text file named like a ZIP",
       [this] {
         fs::create_directories(exports());
         core_test::write_bytes(exports() / "text.zip", "not a zip at all");
         return std::string("text.zip");
       },
       kNotAZip, {}},
      {"a folder named like a ZIP",
       [this] {
         fs::create_directories(exports() / "folder.zip");
         return std::string("folder.zip");
       },
       kZipNotFound, {}},
      {"a record without its reference in the last table",
       [this] {
         Crafted crafted = Crafted().file("photos/a.jpg", "a");
         crafted.rows("vehicle_entries", {entry_row("e-1", "t", Json::object())});
         crafted.rows("test_checks", {{{"client_ref", " "}}});
         return craft("no-ref.zip", crafted);
       },
       kRecordWithoutReference, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data() / "photos");
    const std::size_t audit_before = audit_entries().size();
    const auto answer = import(c.make());
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.sentence, c.sentence);
    EXPECT_EQ(row_count(), 0u) << "no row of a refused import";
    EXPECT_EQ(audit_entries().size(), audit_before);
    std::vector<std::string> copied;
    if (fs::exists(data() / "photos"))
      for (const auto& entry : fs::recursive_directory_iterator(data() / "photos"))
        if (fs::is_regular_file(fs::symlink_status(entry.path())))
          copied.push_back(entry.path().lexically_relative(data()).string());
    EXPECT_EQ(copied, c.copied);
    EXPECT_TRUE(fs::is_empty(home_.path() / "outside"));
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(Import, TheNameMustBeABareZipOfTheExportsFolder) {
  sign_in("op-ada");
  const struct {
    std::string file, sentence;
  } cases[] = {
      {"A.ZIP", kZipNotFound},  // accepted, then looked for
      {"sub/a.zip", kChooseZip},
      {"..\\a.zip", kChooseZip},
      {"a..zip", kChooseZip},
      {"a.zi", kChooseZip},
      {"", kChooseZip},
      {"/etc/a.zip", kChooseZip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(import(c.file).sentence, c.sentence);
  }
}

TEST_F(Import, ItNeedsAConsoleAdminAReasonAndAConnectedConsole) {
  const std::string name = craft("gate9.zip", Crafted());
  EXPECT_EQ(import(name).sentence, "Sign in first.");
  sign_in("op-bo");
  EXPECT_EQ(import(name).sentence, "Only a Console Admin can do this. Ask them to sign in.");
  sign_in("op-ada");
  EXPECT_EQ(call("import_console_data", {{"file", name}, {"reason", "  "}}).sentence, operators::kSayWhy);
  for (const Json& device : {Json(), Json{{"name", "x"}}, Json{{"org_id", " "}}}) {
    SCOPED_TRACE(device.dump());
    connect(device);
    EXPECT_EQ(import(name).sentence, kConnectFirst);
  }
}

TEST_F(Import, PresentPlacesAreLeftAloneAndTemporaryNamesNeverMeetRealFiles) {
  write_data_file("photos/a.jpg", "mine");
  write_data_file("photos/b.importing", "an attached file of its own");
  Crafted crafted = Crafted().file("photos/a.jpg", "theirs").file("photos/b.jpg", "bee");
  crafted.payload["files"][0]["sha256"] = "wrong";  // present: never read or compared
  crafted.members.erase(crafted.members.begin());
  sign_in("op-ada");
  const Json answer = imported(craft("present.zip", crafted));
  EXPECT_EQ(answer["files"], 1);
  EXPECT_EQ(core_test::read_bytes(data() / "photos/a.jpg"), "mine");
  EXPECT_EQ(core_test::read_bytes(data() / "photos/b.jpg"), "bee");
  EXPECT_EQ(core_test::read_bytes(data() / "photos/b.importing"), "an attached file of its own");
  EXPECT_EQ((fs::status(data() / "photos/b.jpg").permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Import, WhatTheManifestHoldsDecidesTheCounts) {
  sign_in("op-ada");
  Crafted bare;
  bare.payload = Json::object();
  bare.source = {{"org_id", "42"}, {"console", ""}};
  const auto bare_answer = import(craft("bare.zip", bare));
  ASSERT_TRUE(bare_answer.ok) << bare_answer.sentence;
  EXPECT_EQ(bare_answer.json,
            R"({"added":0,"already_here":0,"files":0,"flagged":0,"from_this_console":false,"source":""})");
  EXPECT_EQ(audit_entries().back().action, "data.imported");

  Crafted crafted;
  crafted.source = {{"org_id", "42"}, {"console", nullptr}};
  Json newer = entry_row("e-new", "t", Json::object());
  newer["column_of_a_newer_console"] = 5;
  Json lacking = entry_row("e-lacking", "t", Json::object());
  lacking.erase("recorded_at");
  Json weighment = weighment_row("w-1", "t", 10, nullptr);
  weighment["gross_state"] = "failed";
  crafted.rows("vehicle_entries", {newer, lacking}).rows("weighments", {weighment}).rows("refinery_ops", {{{"client_ref", "r"}}})
      .rows("audit_log", {{{"client_ref", "a"}}});
  const Json answer = imported(craft("mixed.zip", crafted));
  EXPECT_EQ(answer["added"], 2);
  EXPECT_EQ(answer["already_here"], 1);
  EXPECT_EQ(answer["flagged"], 1);
  EXPECT_EQ(answer["source"], "another console");
  EXPECT_NE(rows("weighments")[0]["gross_checks"].get<std::string>().find("an export of another console;"),
            std::string::npos);
  EXPECT_TRUE(rows("refinery_ops").empty());
}

}  // namespace
}  // namespace databackup
