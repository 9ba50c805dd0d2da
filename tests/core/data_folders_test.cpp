// The data folder, stored file paths, the organisation folder and the console identity.
#include "core/data_folders.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/station_config.h"
#include "core/test_app.h"

namespace core {
namespace {

namespace fs = std::filesystem;
using core_test::TestApp;
using nlohmann::json;

// Folds a result into one string, so a single comparison checks both the outcome and its content.
// The "path " prefix keeps a returned path from being mistaken for an error sentence.
std::string got(const util::Result<fs::path>& result) { return result ? "path " + result->string() : result.error(); }

TEST(DataFolder, IsMadeWithStorageInside) {
  TestApp app;
  EXPECT_EQ(got(data_folder(app)), "path " + (app.root() / "data").string());
  EXPECT_TRUE(fs::is_directory(app.root() / "data" / "storage"));
  // Asking for the data folder makes storage but not photos.
  EXPECT_FALSE(fs::exists(app.root() / "data" / "photos"));
}

TEST(DataFolder, FailuresHaveTheirSentences) {
  TestApp app;
  // A regular file stands where a parent folder is needed, so creating file/data below it has to
  // fail, whatever rights the user has.
  std::ofstream(app.root() / "file") << "x";
  app.set_data_folder(app.root() / "file" / "data");
  EXPECT_EQ(got(data_folder(app)), "The console's data folder could not be created.");
  // Both names here are well formed, so the failure of the data folder itself is what comes back,
  // not the sentence either function uses for a bad name.
  EXPECT_EQ(got(stored_file_path(app, "a.jpg")), "The console's data folder could not be created.");
  EXPECT_EQ(got(files_folder(app, "orgs/unknown")), "The console's data folder could not be created.");
  app.set_data_folder(std::nullopt);
  EXPECT_EQ(got(data_folder(app)), "The console's data folder could not be found.");
  EXPECT_EQ(got(stored_file_path(app, "a.jpg")), "The console's data folder could not be found.");
  EXPECT_EQ(got(files_folder(app, "orgs/unknown")), "The console's data folder could not be found.");
}

TEST(StoredFilePath, ResolvesBelowStorageOrPhotosAndRefusesNamesThatLeave) {
  TestApp app;
  const fs::path data = app.root() / "data";
  const std::string invalid = "The saved file's name is not valid.";
  // The first four names fix where a file lands: the prefix "orgs/" with its slash selects
  // storage, so "orgsx/a.jpg" and a bare "orgs" go below photos. The rest are refused: absolute
  // names, "." or ".." parts, empty parts as in "orgs//a.jpg" and "orgs/", backslashes and the
  // empty name.
  struct Case {
    const char* name;
    std::string expected;
  } cases[] = {
      {"orgs/7/a.jpg", "path " + (data / "storage" / "orgs" / "7" / "a.jpg").string()},
      {"front.jpg", "path " + (data / "photos" / "front.jpg").string()},
      {"orgsx/a.jpg", "path " + (data / "photos" / "orgsx" / "a.jpg").string()},
      {"orgs", "path " + (data / "photos" / "orgs").string()},
      {"/etc/passwd", invalid},
      {"orgs/../../keys/signing-key.key", invalid},
      {"../console.sqlite", invalid},
      {"orgs/7/./a.jpg", invalid},
      {"orgs//a.jpg", invalid},
      {"orgs/", invalid},
      {"a\\b.jpg", invalid},
      {"", invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(got(stored_file_path(app, c.name)), c.expected);
  }
  // Several names above resolved below photos, yet the folder is still absent: working out a path
  // creates nothing and does not need the file to exist.
  EXPECT_FALSE(fs::exists(data / "photos"));
}

TEST(FilesFolder, MakesTheFolderBelowStorage) {
  TestApp app;
  const fs::path expected = app.root() / "data" / "storage" / "orgs" / "42" / "weighments";
  EXPECT_EQ(got(files_folder(app, "orgs/42/weighments")), "path " + expected.string());
  EXPECT_TRUE(fs::is_directory(expected));
  // "orgs/./x" would stay inside storage but is refused as well, so the rule is about the parts of
  // the name and not just about where it ends up.
  for (const char* bad : {"../outside", "/tmp/x", "orgs/../..", "orgs/./x", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(got(files_folder(app, bad)), "The files could not be saved on this PC.");
  }
  // Taken from storage, "../outside" would be data/outside, so this shows that the name was
  // refused before a folder was made.
  EXPECT_FALSE(fs::exists(app.root() / "data" / "outside"));
  // The name "blocked/inside" is well formed, but a regular file blocks its parent. The failure on
  // disk gives the same sentence as a refused name.
  std::ofstream(app.root() / "data" / "storage" / "blocked") << "x";
  EXPECT_EQ(got(files_folder(app, "blocked/inside")), "The files could not be saved on this PC.");
}

TEST(OrgFolder, FollowsTheServersOrgId) {
  // Whole numbers become text and text is trimmed, so 42 and " 42\t" both give orgs/42. A missing,
  // blank or differently typed value falls back to orgs/unknown, and so does text that is not a
  // plain folder name, such as "7/../../keys".
  struct Case {
    const char* name;
    std::optional<json> last_device;
    std::string expected;
  } cases[] = {
      {"no last device", std::nullopt, "orgs/unknown"},
      {"number", json{{"org_id", 42}}, "orgs/42"},
      {"text with spaces", json{{"org_id", " 42\t"}}, "orgs/42"},
      {"text", json{{"org_id", "org-7"}}, "orgs/org-7"},
      {"empty text", json{{"org_id", ""}}, "orgs/unknown"},
      {"text of spaces", json{{"org_id", "   "}}, "orgs/unknown"},
      {"true", json{{"org_id", true}}, "orgs/unknown"},
      {"null", json{{"org_id", nullptr}}, "orgs/unknown"},
      {"object", json{{"org_id", json::object()}}, "orgs/unknown"},
      {"no org_id", json{{"name", "Gate"}}, "orgs/unknown"},
      {"not an object", json::array({1}), "orgs/unknown"},
      {"climbs out", json{{"org_id", ".."}}, "orgs/unknown"},
      {"holds a separator", json{{"org_id", "7/../../keys"}}, "orgs/unknown"},
      {"absolute", json{{"org_id", "/etc"}}, "orgs/unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StationConfig settings;
    settings.last_device = c.last_device;
    EXPECT_EQ(org_folder(settings), c.expected);
  }
}

TEST(ConsoleIdentity, CopiesFourMembersOfTheLastDeviceAsTheyAre) {
  StationConfig settings;
  // With no last device the four members are still present, as nulls, rather than being left out.
  EXPECT_EQ(
      console_identity(settings),
      json({{"console", nullptr}, {"console_id", nullptr}, {"organization", nullptr}, {"organization_name", nullptr}}));
  // The number 12 stays a number and the organization stays an object, because values are copied
  // without conversion. device_id comes out as console_id, the absent organization_name becomes
  // null, and org_id and extra are dropped.
  settings.last_device =
      json{{"name", 12}, {"device_id", "d-1"}, {"organization", {{"id", 7}}}, {"org_id", 7}, {"extra", true}};
  EXPECT_EQ(console_identity(settings).dump(),
            R"({"console":12,"console_id":"d-1","organization":{"id":7},"organization_name":null})");
}

TEST(DataFoldersWithoutSettings, DefaultsGiveUnknownAndNulls) {
  TestApp app;
  // The overloads that take the app give the same fallbacks as a StationConfig without a last
  // device.
  EXPECT_EQ(org_folder(app), "orgs/unknown");
  EXPECT_EQ(console_identity(app).dump(),
            R"({"console":null,"console_id":null,"organization":null,"organization_name":null})");
}

TEST(DataFoldersWithSettings, ReadTheSettingsFileAfresh) {
  TestApp app;
  // The stream below can create the file but not its folder.
  fs::create_directories(app.settings_file().parent_path());
  // The values are raw JSON text, so the path from parsing to folder name is covered too: 4.5, -3
  // and 1e16 must keep these spellings.
  struct Case {
    const char* last_device;
    const char* folder;
  } cases[] = {
      {R"({"org_id": 42, "name": 12})", "orgs/42"},
      {R"({"org_id": 4.5})", "orgs/4.5"},
      {R"({"org_id": -3})", "orgs/-3"},
      {R"({"org_id": 1e16})", "orgs/1e16"},
      {R"({"org_id": " 42 "})", "orgs/42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_device);
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read. One app serves all the cases, so a value remembered from the first, orgs/42, would
    // fail the second, which expects orgs/4.5.
    std::ofstream(app.settings_file()) << R"({"last_device": )" << c.last_device << "}";
    EXPECT_EQ(org_folder(app), c.folder);
  }
  std::ofstream(app.settings_file()) << R"({"last_device": {"name": 12, "organization_name": "Acme"}})";
  EXPECT_EQ(console_identity(app).dump(),
            R"({"console":12,"console_id":null,"organization":null,"organization_name":"Acme"})");
}

}  // namespace
}  // namespace core
