// Console setup on real folders: the key store's back end, the keys, the encrypted database, the
// storage problem and the audit anchor check.
#include "app/setup.h"

#include <gtest/gtest.h>

#include "serial/reader.h"

#include <fstream>
#include <functional>

#include <fmt/format.h>

#include <algorithm>

#include "audit/anchor.h"
#include "audit/log.h"
#include "core/database.h"
#include "core/fake_credential_store.h"
#include "core/signing_key.h"
#include "core/station_config.h"
#include "core/temp_folder.h"
#include "app/commands.h"
#include "kernel/dispatcher.h"
#include "kernel/events.h"
#include "util/hex.h"
#include "vehicle/store.h"
#include "scale/profile_registry.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using core_test::read_bytes;
using core_test::write_bytes;

constexpr const char* kService = "com.brevant.dravenley-control-console";

// One start of the console over the test's folders.
struct Start {
  kernel::States states;
  std::shared_ptr<kernel::App> app;
  util::Status status;

  vehicle::Store& store() { return states.get<vehicle::Store>(); }
  core::KeyStore& keys() { return states.get<core::KeyStore>(); }
  std::optional<std::string> problem() { return states.get<kernel::StorageProblem>().sentence; }

  std::vector<std::string> actions() {
    std::vector<std::string> out;
    auto locked = store().lock();
    auto query = locked->prepare("SELECT action FROM audit_log ORDER BY seq");
    while (query && *query->step()) out.push_back(query->column_text(0));
    return out;
  }
  std::optional<std::string> anchor() {
    auto value = keys().get(audit::kAnchorKey);
    if (!value || !*value) return std::nullopt;
    return std::string((*value)->begin(), (*value)->end());
  }
};

class SetupTest : public ::testing::Test {
 protected:
  std::unique_ptr<Start> start() {
    auto s = std::make_unique<Start>();
    s->app = std::make_shared<kernel::App>(s->states, root->path() / "config", root->path() / "data");
    s->states.manage(std::make_shared<serial::Reader>());
    s->states.manage(std::make_shared<scale::driver::ProfileRegistry>());
    s->status = setup_console(*s->app, {credentials, platform::KeyFileSeal::for_identity("test-machine", 1000)});
    return s;
  }

  fs::path data() const { return root->path() / "data"; }
  fs::path settings_file() const { return root->path() / "config" / "station.json"; }
  void write_settings(const std::string& text) {
    fs::create_directories(root->path() / "config");
    write_bytes(settings_file(), text);
  }
  // Another PC: new folders and an empty credential store.
  void new_machine() {
    root = std::make_unique<core_test::TempFolder>("setup-test");
    credentials = std::make_shared<core_test::FakeCredentialStore>();
  }

  std::unique_ptr<core_test::TempFolder> root = std::make_unique<core_test::TempFolder>("setup-test");
  std::shared_ptr<core_test::FakeCredentialStore> credentials = std::make_shared<core_test::FakeCredentialStore>();
};

TEST_F(SetupTest, FirstStartWithAWorkingCredentialStore) {
  auto s = start();
  ASSERT_TRUE(s->status) << s->status.error();
  EXPECT_EQ(s->keys().kind(), core::KeyStoreKind::os);
  EXPECT_NE(read_bytes(settings_file()).find("\"keystore\": \"os\""), std::string::npos);
  EXPECT_EQ(credentials->entry(kService, "keystore-probe"), std::nullopt);
  for (const char* name : {"signing-key", "pin-seal-key", "database-key"})
    EXPECT_EQ(credentials->entry(kService, name).value_or("").size(), 64u) << name;
  EXPECT_TRUE(fs::exists(data() / "console.sqlite"));
  EXPECT_FALSE(core::is_plain_sqlite(data() / "console.sqlite"));
  EXPECT_EQ(s->problem(), std::nullopt);
  // The log was empty, so no anchor entry: the software version entry is the first and the first anchor.
  EXPECT_EQ(s->actions(), std::vector<std::string>{"software.version_changed"});
  EXPECT_EQ(s->anchor()->substr(0, 2), "1:");
  EXPECT_NE(s->states.try_get<core::ConsoleSigningKey>(), nullptr);
}

TEST_F(SetupTest, CredentialStoreRefusingWritesGivesKeyFiles) {
  credentials->fail_puts(core_test::store_failure("refused"));
  auto s = start();
  ASSERT_TRUE(s->status) << s->status.error();
  EXPECT_EQ(s->keys().kind(), core::KeyStoreKind::file);
  for (const char* name : {"signing-key", "pin-seal-key", "database-key"})
    EXPECT_TRUE(fs::exists(data() / "keys" / (std::string(name) + ".key"))) << name;
}

TEST_F(SetupTest, AChosenKindRunsNoProbeAndLeavesTheSettingsAlone) {
  write_settings("{\"keystore\": \"file\"}");
  auto s = start();
  ASSERT_TRUE(s->status) << s->status.error();
  EXPECT_EQ(credentials->puts(), 0);
  EXPECT_EQ(read_bytes(settings_file()), "{\"keystore\": \"file\"}");
}

TEST_F(SetupTest, ADeviceTokenMovesIntoTheKeyStore) {
  write_settings("{\"auth_code\": \"token-1\"}");
  auto s = start();
  ASSERT_TRUE(s->status) << s->status.error();
  EXPECT_EQ(read_bytes(settings_file()).find("token-1"), std::string::npos);
  auto token = s->keys().get("device-token");
  ASSERT_TRUE(token && *token);
  EXPECT_EQ(std::string((*token)->begin(), (*token)->end()), "token-1");
}

TEST_F(SetupTest, ATokenTheKeyStoreRefusesStopsTheProgramAndKeepsTheFile) {
  write_settings("{\"auth_code\": \"token-1\"}");
  credentials->fail_puts(core_test::store_failure("refused"));  // the probe chooses key files
  fs::create_directories(data());
  write_bytes(data() / "keys", "not a folder");  // so the key file cannot be written
  auto s = start();
  ASSERT_FALSE(s->status);
  EXPECT_EQ(s->status.error(), "The console's key folder could not be created.");
  EXPECT_NE(read_bytes(settings_file()).find("token-1"), std::string::npos);
}

TEST_F(SetupTest, DamagedKeysStopTheProgram) {
  struct Case {
    const char* entry;
    std::size_t bytes;
    const char* sentence;
    bool database_opened;
  } cases[] = {
      {"signing-key", 31, "The console's signing key is damaged.", false},
      {"signing-key", 33, "The console's signing key is damaged.", false},
      {"pin-seal-key", 33, "The PIN key is damaged.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " of " + std::to_string(c.bytes));
    new_machine();
    credentials->set(kService, c.entry, std::string(c.bytes * 2, 'a'));
    auto s = start();
    ASSERT_FALSE(s->status);
    EXPECT_EQ(s->status.error(), c.sentence);
    EXPECT_EQ(fs::exists(data() / "console.sqlite"), c.database_opened);
  }
}

TEST_F(SetupTest, AMissingDatabaseKeyLeavesTheEncryptedFileAlone) {
  write_settings("{\"keystore\": \"file\"}");
  ASSERT_TRUE(start()->status);
  fs::remove(data() / "keys" / "database-key.key");
  const std::string before = read_bytes(data() / "console.sqlite");

  auto s = start();
  ASSERT_TRUE(s->status) << s->status.error();
  EXPECT_EQ(s->problem(), kKeyMissingSentence);
  EXPECT_EQ(read_bytes(data() / "console.sqlite"), before);
  EXPECT_FALSE(fs::exists(data() / "keys" / "database-key.key"));
  // The console still works, on an empty in-memory database.
  EXPECT_TRUE(s->actions().empty());
}

TEST_F(SetupTest, APlainDatabaseWithoutAKeyIsEncrypted) {
  fs::create_directories(data());
  {
    auto plain = core::Connection::open((data() / "console.sqlite").string());
    ASSERT_TRUE(plain);
    ASSERT_TRUE(plain->execute_batch("CREATE TABLE kept (x TEXT); INSERT INTO kept VALUES ('row');"));
  }
  ASSERT_TRUE(core::is_plain_sqlite(data() / "console.sqlite"));
  auto s = start();
  ASSERT_TRUE(s->status) << s->status.error();
  EXPECT_EQ(s->problem(), std::nullopt);
  EXPECT_FALSE(core::is_plain_sqlite(data() / "console.sqlite"));
  auto locked = s->store().lock();
  auto row = locked->prepare("SELECT x FROM kept");
  ASSERT_TRUE(row && *row->step());
  EXPECT_EQ(row->column_text(0), "row");
}

void record(Start& s, int count) {
  for (int i = 0; i < count; ++i) s.store().audit({.action = "test.recorded", .target = std::to_string(i)});
}

TEST_F(SetupTest, ADatabaseRestoredBehindItsAnchorIsRecordedAsTampering) {
  {
    auto s = start();
    ASSERT_TRUE(s->status);
    record(*s, 2);
  }
  const std::string backup = read_bytes(data() / "console.sqlite");
  {
    auto s = start();
    record(*s, 3);
    EXPECT_EQ(s->anchor()->substr(0, 2), "6:");
  }
  write_bytes(data() / "console.sqlite", backup);

  auto s = start();
  ASSERT_TRUE(s->status);
  EXPECT_EQ(s->actions(), (std::vector<std::string>{"software.version_changed", "test.recorded", "test.recorded",
                                                   "audit.tamper_detected"}));
  auto locked = s->store().lock();
  auto row = locked->prepare("SELECT new_value, reason, hash FROM audit_log WHERE seq = 4");
  ASSERT_TRUE(row && *row->step());
  EXPECT_EQ(row->column_text(0),
            R"({"anchor":{"expected_seq":6,"found_seq":3,"result":"behind"},"chain":{"broken_at":null,"entries":3,"intact":true}})");
  EXPECT_EQ(row->column_text(1),
            "The saved audit log does not match the copy kept outside the database, or its chain is broken.");
  EXPECT_EQ(s->anchor(), "4:" + row->column_text(2));  // the next start compares against it
}

TEST_F(SetupTest, ATamperRecordTheLogRefusesIsLoggedAndTheStartGoesOn) {
  std::string backup;
  {
    auto s = start();
    ASSERT_TRUE(s->status);
    record(*s, 2);
    // The copy restored below refuses every new entry.
    auto locked = s->store().lock();
    ASSERT_TRUE(locked->execute_batch(
        "CREATE TRIGGER refuse_entries BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'entries refused'); END;"));
  }
  backup = read_bytes(data() / "console.sqlite");
  {
    auto s = start();
    {
      auto locked = s->store().lock();
      ASSERT_TRUE(locked->execute_batch("DROP TRIGGER refuse_entries;"));
    }
    record(*s, 3);
  }
  write_bytes(data() / "console.sqlite", backup);

  testing::internal::CaptureStderr();
  auto s = start();
  const std::string logged = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(s->status);
  EXPECT_NE(logged.find("audit: audit.tamper_detected was not recorded: entries refused\n"), std::string::npos)
      << logged;
  EXPECT_EQ(s->actions(), (std::vector<std::string>{"software.version_changed", "test.recorded", "test.recorded"}));
}

// The anchor is written with the first entry: a log with entries and no usable anchor had it taken
// away, which could hide a rollback, so it is tampering.
TEST_F(SetupTest, ALogWithEntriesButNoAnchorIsRecordedAsTampering) {
  struct Case {
    const char* name;
    std::function<void(core::KeyStore&)> damage;
  } cases[] = {
      {"removed", [](core::KeyStore& keys) { ASSERT_TRUE(keys.remove(audit::kAnchorKey)); }},
      {"no position",
       [](core::KeyStore& keys) {
         ASSERT_TRUE(keys.put(audit::kAnchorKey, std::vector<std::uint8_t>{'x', '1', ':', 'h'}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    new_machine();
    {
      auto s = start();
      record(*s, 1);
      c.damage(s->keys());
    }
    auto s = start();
    EXPECT_EQ(s->actions(),
              (std::vector<std::string>{"software.version_changed", "test.recorded", "audit.tamper_detected"}));
    auto locked = s->store().lock();
    auto row = locked->prepare("SELECT new_value, hash FROM audit_log WHERE seq = 3");
    ASSERT_TRUE(row && *row->step());
    EXPECT_EQ(row->column_text(0),
              R"({"anchor":{"result":"no_anchor"},"chain":{"broken_at":null,"entries":2,"intact":true}})");
    EXPECT_EQ(s->anchor(), "3:" + row->column_text(1));
  }
}

// An older copy of the database put back and the anchor deleted: the rollback still shows.
TEST_F(SetupTest, ARollbackWithTheAnchorDeletedIsRecordedAsTampering) {
  {
    auto s = start();
    record(*s, 1);
  }
  const std::string backup = read_bytes(data() / "console.sqlite");
  {
    auto s = start();
    record(*s, 3);
    ASSERT_TRUE(s->keys().remove(audit::kAnchorKey));
  }
  write_bytes(data() / "console.sqlite", backup);
  auto s = start();
  EXPECT_EQ(s->actions().back(), "audit.tamper_detected");
}

TEST_F(SetupTest, AStorageProblemSkipsTheAnchorCheck) {
  write_settings("{\"keystore\": \"file\"}");
  {
    auto s = start();
    record(*s, 1);
  }
  const std::string anchor = read_bytes(data() / "keys" / "audit-anchor.key");
  fs::remove(data() / "keys" / "database-key.key");
  auto s = start();
  EXPECT_EQ(s->problem(), kKeyMissingSentence);
  EXPECT_TRUE(s->actions().empty());  // no version entry, no anchor check, on the in-memory log
  EXPECT_EQ(read_bytes(data() / "keys" / "audit-anchor.key"), anchor);
}

// On the in-memory fallback a change the audit log must record is refused with the storage
// problem's sentence, and the chain check reports the problem rather than an empty intact log.
TEST_F(SetupTest, AStorageProblemRefusesRecordedChangesAndTheChainCheck) {
  write_settings("{\"keystore\": \"file\"}");
  ASSERT_TRUE(start()->status);
  fs::remove(data() / "keys" / "database-key.key");
  const std::string settings_before = read_bytes(settings_file());

  auto s = start();
  ASSERT_EQ(s->problem(), kKeyMissingSentence);
  kernel::EventHub events;
  kernel::Dispatcher dispatcher(s->states, events, 1, 1);
  ASSERT_TRUE(register_commands(dispatcher));
  struct Case {
    const char* command;
    nlohmann::json args;
  } cases[] = {
      {"demo_hardware_add", {{"reason", "demo"}}},
      {"device_save", {{"device", {{"name", "Gate"}}}, {"reason", "new scale"}}},
      {"device_delete", {{"id", "d1"}, {"reason", "gone"}}},
      {"device_import", {{"file", "devices.drvdev"}, {"reason", "move"}}},
      {"weigh_profile_remove", {{"id", "p1"}, {"reason", "old"}}},
      {"approval_request", {{"action", "settings_change"}, {"pin", "123456"}}},
      {"audit_ack_tamper", {{"reason", "seen"}}},
      {"audit_verify", nlohmann::json::object()},
      {"clear_weighment", {{"weighment", {{"client_ref", "w-1"}, {"gross", 100}}}, {"reason", "wrong truck"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const kernel::Answer answer = dispatcher.call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.sentence, kKeyMissingSentence);
  }
  EXPECT_EQ(read_bytes(settings_file()), settings_before);
  EXPECT_TRUE(s->actions().empty());
}

// A key was made for an encrypted file, so a plain file in its place came from outside: it is moved
// aside, not encrypted and adopted, and the start reports it.
TEST_F(SetupTest, APlainFileWhereTheEncryptedDatabaseWasIsKeptAside) {
  {
    auto s = start();
    record(*s, 2);
  }
  const fs::path database = data() / "console.sqlite";
  fs::remove(database);
  {
    auto plain = core::Connection::open(database.string());
    ASSERT_TRUE(plain);
    ASSERT_TRUE(plain->execute_batch("CREATE TABLE planted (x TEXT); INSERT INTO planted VALUES ('row');"));
  }
  const std::string planted = read_bytes(database);

  auto s = start();
  ASSERT_TRUE(s->status) << s->status.error();
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(data()))
    if (entry.path().filename().string().starts_with("console.sqlite.plain-")) kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_bytes(kept[0]), planted);
  EXPECT_FALSE(fs::exists(database));
  EXPECT_EQ(s->problem(), fmt::format(fmt::runtime(kPlainFileSentence), kept[0].filename().string()));
  EXPECT_EQ(s->actions(), std::vector<std::string>{"audit.tamper_detected"});
  EXPECT_EQ(s->anchor()->substr(0, 2), "3:");  // the saved log's anchor is left as it was
}

TEST_F(SetupTest, ASecondConsoleOnTheSameDataFolderStops) {
  auto first = start();
  ASSERT_TRUE(first->status) << first->status.error();
  auto second = start();
  ASSERT_FALSE(second->status);
  EXPECT_EQ(second->status.error(), "The data folder " + data().string() + " is in use by another console.");
  first.reset();
  EXPECT_TRUE(start()->status);
}

TEST_F(SetupTest, TemporaryFilesOfAnInterruptedSaveAreRemovedAtStart) {
  write_settings("{\"keystore\": \"file\"}");
  const fs::path folder = settings_file().parent_path();
  for (const char* name : {"station.json.a1B2c3", "station.json.ZZZZZZ"}) write_bytes(folder / name, "{\"serv");
  for (const char* name : {"station.json.damaged-2026-01-01T000000Z", "station.json.bak", "other.json.a1B2c3"})
    write_bytes(folder / name, "kept");
  ASSERT_TRUE(start()->status);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"other.json.a1B2c3", "station.json", "station.json.bak",
                                            "station.json.damaged-2026-01-01T000000Z"}));
}

TEST(AnchorCheck, Outcomes) {
  auto db = core::Connection::open(":memory:");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->execute_batch(
      "CREATE TABLE audit_log (seq INTEGER PRIMARY KEY, hash TEXT);"
      "INSERT INTO audit_log (seq, hash) VALUES (1, 'h1'), (2, 'h2');"));
  struct Case {
    std::optional<std::string> anchor;
    const char* json;
  } cases[] = {
      {std::nullopt, R"({"result":"no_anchor"})"},
      {"no colon", R"({"result":"no_anchor"})"},
      {"x2:h2", R"({"result":"no_anchor"})"},
      {":h2", R"({"result":"no_anchor"})"},
      {"+-2:h2", R"({"result":"no_anchor"})"},
      {"2 :h2", R"({"result":"no_anchor"})"},
      {"2:h2", R"({"result":"matches"})"},
      {"+2:h2", R"({"result":"matches"})"},
      {"2:h2:more", R"({"result":"changed","seq":2})"},
      {"1:h2", R"({"result":"changed","seq":1})"},
      {"0:", R"({"result":"changed","seq":0})"},
      {"-4:x", R"({"result":"changed","seq":-4})"},
      {"5:h5", R"({"result":"behind","expected_seq":5,"found_seq":2})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.anchor.value_or("(none)"));
    EXPECT_EQ(check_anchor(*db, c.anchor).to_json().dump(), c.json);
  }
}

}  // namespace
}  // namespace app
