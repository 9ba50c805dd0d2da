// The Vehicle Entry commands through the dispatcher, as the screens call them: anyone at the gate saves, the
// stored pictures and attachments reached only inside the console's storage.
#include "vehicle/commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/data_folders.h"
#include "core/station_config.h"
#include "kernel/app.h"
#include "kernel/dispatcher.h"
#include "platform/opener.h"
#include "vehicle/fixture.h"

namespace vehicle {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Role = operators::OperatorRole;
using namespace vehicle_test;

json photos_json_arg(const std::vector<PhotoIn>& photos) {
  json list = json::array();
  for (const auto& p : photos) list.push_back({{"slot", p.slot}, {"data_url", p.data_url}});
  return list;
}

class VehicleCommands : public operators_test::OperatorsFixture {
 protected:
  VehicleCommands() {
    register_commands(dispatcher_);
    states_.manage(store_);
    states_.manage(ops_);
    states_.manage(app_);
    states_.manage(std::make_shared<platform::DesktopOpener>(platform::DesktopOpener{
        [this](const fs::path& path) -> util::Status {
          opened_.push_back(path);
          if (opener_fails_) return util::fail("no handler");
          return util::ok();
        }}));
  }

  kernel::Answer call(std::string_view name, json args = json::object()) { return dispatcher_.call(name, std::move(args)); }
  static std::string said(const kernel::Answer& answer) { return answer.ok ? answer.json : answer.sentence; }

  kernel::Answer save_entry(json fields = json::object(), json documents = nullptr) {
    return call("save_vehicle_entry",
                {{"fields", fields}, {"photos", photos_json_arg(vehicle_photos())}, {"documents", documents}});
  }

  fs::path data() const { return root_.path() / "data"; }
  fs::path storage() const { return data() / "storage"; }

  std::vector<std::string> stored(const std::string& sql) {
    auto locked = store_->lock();
    std::vector<std::string> values;
    auto query = locked->prepare(sql);
    while (query && query->step().value_or(false)) values.push_back(query->column_optional_text(0).value_or("NULL"));
    return values;
  }

  core_test::TempFolder root_{"vehicle-commands"};
  kernel::States states_;
  std::shared_ptr<kernel::App> app_ = std::make_shared<kernel::App>(states_, root_.path() / "config", data());
  kernel::Dispatcher dispatcher_{states_, events_, 1, 1};
  std::vector<fs::path> opened_;
  bool opener_fails_ = false;
};

TEST_F(VehicleCommands, TheGateIsRecordedWithOrWithoutASignInAndTheFormAsGiven) {
  add_person("op-ada", "Ada", Role::console_admin, "111111");
  struct Case {
    const char* who;  // empty: nobody signed in (the cases of nobody come first)
    json form;
    std::string stored;
  } cases[] = {
      {"", json{{"vehicle_number", "KA-01"}, {"operator_id", "someone-else"}},
       R"({"operator_id":"someone-else","vehicle_number":"KA-01"})"},
      {"", json::array({"not", "object"}), "{}"},
      {"op-ada", json{{"z", 1}, {"a", "x"}}, R"({"a":"x","z":1})"},
      {"op-ada", "text", "{}"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.who) + " " + c.form.dump());
    if (*c.who != '\0') sign_in(c.who);
    const std::size_t audited = audit_actions().size();
    const auto entry = save_entry(c.form);
    ASSERT_TRUE(entry.ok) << entry.sentence;
    const auto moved = call("save_vehicle_movement", {{"entryRef", json::parse(entry.json)},
                                                      {"fields", c.form},
                                                      {"photos", photos_json_arg(vehicle_photos())}});
    ASSERT_TRUE(moved.ok) << moved.sentence;
    expected.push_back(c.stored);
    EXPECT_EQ(stored("SELECT fields FROM vehicle_entries ORDER BY rowid"), expected);
    EXPECT_EQ(stored("SELECT fields FROM vehicle_movements ORDER BY rowid"), expected);
    EXPECT_EQ(audit_actions().size(), audited);
  }

  // The listing shows them all, newest first, each movement under its entry.
  const json listed = json::parse(call("vehicle_entries").json);
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[3]["fields"], cases[0].form);
  EXPECT_EQ(listed[3]["movements"][0]["fields"], cases[0].form);
}

TEST_F(VehicleCommands, ArgumentsAsTheScreensSendThem) {
  json pairs = json::array();
  for (const auto& p : vehicle_photos()) pairs.push_back({p.slot, p.data_url});
  auto saved = call("save_vehicle_entry", {{"fields", json::object()}, {"photos", pairs}});
  EXPECT_TRUE(saved.ok) << saved.sentence;

  struct Case {
    const char* name;
    json photos;
    std::string expected;
  } cases[] = {
      {"not a list", json::object(), "\"photos\""},
      {"three-element pair", json::array({json::array({"front", "data:,", "x"})}),
       "\"photos\""},
      {"missing data_url", json::array({{{"slot", "front"}}}), "\"photos\""},
      {"slot not text", json::array({{{"slot", 1}, {"data_url", "data:,"}}}),
       "\"photos\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = call("save_vehicle_entry", {{"fields", json::object()}, {"photos", c.photos}});
    ASSERT_FALSE(answer.ok);
    EXPECT_TRUE(answer.sentence.starts_with("The console ") && answer.sentence.find(c.expected) != std::string::npos)
        << answer.sentence;
  }
  auto documents = call("save_vehicle_entry", {{"fields", json::object()}, {"photos", pairs}, {"documents", "x"}});
  EXPECT_TRUE(documents.sentence.starts_with("The console ") &&
              documents.sentence.find("\"documents\"") != std::string::npos)
      << documents.sentence;
}

TEST_F(VehicleCommands, TheOrganisationsIdNamesOneFolderOnly) {
  core::StationConfig settings;
  settings.last_device = json{{"org_id", "../../keys"}};
  ASSERT_TRUE(core::StationConfig::save(*app_, settings));
  auto saved = save_entry();
  ASSERT_TRUE(saved.ok) << saved.sentence;
  const auto ref = json::parse(saved.json).get<std::string>();
  EXPECT_TRUE(fs::is_regular_file(storage() / "orgs" / "unknown" / "vehicle_entries" / ref / "photos" / "front-1.jpg"));

  settings.last_device = json{{"org_id", 42}};
  ASSERT_TRUE(core::StationConfig::save(*app_, settings));
  saved = save_entry();
  const auto second = json::parse(saved.json).get<std::string>();
  EXPECT_TRUE(fs::is_regular_file(storage() / "orgs" / "42" / "vehicle_entries" / second / "photos" / "front-1.jpg"));
}

TEST_F(VehicleCommands, PhotosAreReadOnlyFromInsideTheStorage) {
  auto saved = save_entry();
  ASSERT_TRUE(saved.ok);
  const json listed = json::parse(call("vehicle_entries").json);
  const std::string front = listed[0]["photos"][0]["file"];
  EXPECT_EQ(json::parse(call("vehicle_photo", {{"file", front}}).json),
            "data:image/jpeg;base64," + util::base64_encode("\xff\xd8\xff" "front"));

  // A PNG is answered as it is, under the one media type.
  fs::create_directories(storage() / "orgs" / "9");
  std::ofstream(storage() / "orgs" / "9" / "p.png") << "\x89PNG";
  EXPECT_EQ(json::parse(call("vehicle_photo", {{"file", "orgs/9/p.png"}}).json),
            "data:image/jpeg;base64," + util::base64_encode("\x89PNG"));
  // An older photo's bare name lies in the photos folder.
  fs::create_directories(data() / "photos");
  std::ofstream(data() / "photos" / "old.jpg") << "old";
  EXPECT_EQ(json::parse(call("vehicle_photo", {{"file", "old.jpg"}}).json),
            "data:image/jpeg;base64," + util::base64_encode("old"));

  // Files the console keeps beside its storage, and links that lead there.
  std::ofstream(data() / "secret.key") << "key";
  fs::create_directories(root_.path() / "elsewhere");
  std::ofstream(root_.path() / "elsewhere" / "x.jpg") << "x";
  fs::create_symlink(data() / "secret.key", storage() / "orgs" / "9" / "link.jpg");
  fs::create_directory_symlink(root_.path() / "elsewhere", storage() / "orgs" / "9" / "out");
  fs::create_symlink(storage() / "orgs" / "9" / "p.png", storage() / "orgs" / "9" / "inside.jpg");
  EXPECT_EQ(json::parse(call("vehicle_photo", {{"file", "orgs/9/inside.jpg"}}).json),
            "data:image/jpeg;base64," + util::base64_encode("\x89PNG"));

  const std::vector<std::string> refused = {
       "../secret.key", "orgs/../../secret.key", "orgs/9/../../../secret.key", (data() / "secret.key").string(),
        "/orgs/9/p.png", "orgs\\9\\p.png", "orgs/9\\p.png", "orgs/./9/p.png", "orgs//9/p.png", "orgs/9/p.png/",
        "orgs/9/link.jpg", "orgs/9/out/x.jpg", "orgs/9/missing.jpg", "orgs/9", "", std::string("orgs/9/p.png\0x", 14)};
  for (const std::string& file : refused) {
    SCOPED_TRACE(file);
    EXPECT_EQ(said(call("vehicle_photo", {{"file", file}})), "That photo is not on this console.");
  }
}

TEST_F(VehicleCommands, DocumentsOpenOnlyFromTheirFoldersInsideTheStorage) {
  auto saved = save_entry(json::object(), json::array({{{"name", "scan.pdf"}, {"data_url", pdf("x").data_url}}}));
  ASSERT_TRUE(saved.ok) << saved.sentence;
  const json listed = json::parse(call("vehicle_entries").json);
  const std::string document = listed[0]["documents"][0]["file"];
  const std::string photo_file = listed[0]["photos"][0]["file"];

  EXPECT_EQ(said(call("open_vehicle_document", {{"file", document}})), "null");
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], fs::canonical(storage() / document));

  fs::create_directories(storage() / "orgs" / "9" / "attachments" / "folder");
  fs::create_symlink(data() / "console.sqlite", storage() / "orgs" / "9" / "attachments" / "db.pdf");
  std::ofstream(data() / "console.sqlite") << "db";
  for (const std::string& file : {photo_file, std::string("orgs/9/attachments/folder"), std::string("orgs/9/attachments/db.pdf"),
                                 std::string("orgs/9/attachments/../../../console.sqlite"),
                                 std::string("orgs/9/documents/missing.pdf"), std::string("/orgs/9/attachments/x")}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(said(call("open_vehicle_document", {{"file", file}})), "That file is not on this console.");
  }
  EXPECT_EQ(opened_.size(), 1u);

  opener_fails_ = true;
  EXPECT_EQ(said(call("open_vehicle_document", {{"file", document}})), "This PC has no program to open that file.");
}

TEST_F(VehicleCommands, CheckVehicleDocumentAnswersNullOrItsSentence) {
  EXPECT_EQ(said(call("check_vehicle_document", {{"name", "Report.PDF"}, {"dataUrl", pdf("x").data_url}})), "null");
  EXPECT_EQ(said(call("check_vehicle_document", {{"name", "Report.PDF"}, {"dataUrl", data_url("<html>")}})),
            "Report.PDF is not a real PDF file. Attach the original file.");
}

}  // namespace
}  // namespace vehicle
