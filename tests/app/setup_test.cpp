// Console setup on real folders: the key store's back end, the keys, the encrypted database, the
// storage problem and the audit anchor check.
#include "app/setup.h"

#include <gtest/gtest.h>

#include "serial/reader.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <cerrno>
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
#include "platform/file_io.h"
#include "app/commands.h"
#include "kernel/dispatcher.h"
#include "kernel/events.h"
#include "station/pairing.h"
#include "util/hex.h"
#include "vehicle/files.h"
#include "vehicle/store.h"
#include "weighbridge/photos.h"
#include "scale/profile_registry.h"
#include "util/child_wait.h"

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
  std::unique_ptr<Start> start(SetupTestHooks hooks = {}) {
    return start_sealed(platform::KeyFileSeal::for_identity("test-machine", 1000), std::move(hooks));
  }

  // A start whose key files are sealed with the console's own secret, kept under home/seal.
  std::unique_ptr<Start> start_with_secret() {
    return start_sealed(platform::KeyFileSeal::for_identity_keeping_secret_in(
        "test-machine", 1000, root->path() / "home" / "seal" / "secret"));
  }

  std::unique_ptr<Start> start_sealed(platform::KeyFileSeal seal, SetupTestHooks hooks = {}) {
    auto s = std::make_unique<Start>();
    s->app = std::make_shared<kernel::App>(s->states, root->path() / "config", root->path() / "data");
    s->states.manage(std::make_shared<serial::Reader>());
    s->states.manage(std::make_shared<scale::driver::ProfileRegistry>());
    s->status = setup_console(*s->app, {credentials, std::move(seal), std::move(hooks)});
    return s;
  }

  // A start in a second process that `arm` stops with SIGKILL at one of its points: "killed" when
  // it died there, "ended" when it ran to its end.
  std::string start_killed(const std::function<void(SetupTestHooks&)>& arm) {
    const pid_t child = ::fork();
    if (child == 0) {
      SetupTestHooks hooks;
      arm(hooks);
      auto s = start(std::move(hooks));
      ::_exit(s->status ? 0 : 1);
    }
    const std::optional<int> ended = child < 0 ? std::nullopt : test_util::wait_for_child(child);
    if (!ended) return "no child";
    const int status = *ended;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return "killed";
    return "ended";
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

// What user `nobody` gets when it opens `path` for reading, in a child process that has become
// that user: "refused", "opened", or "no second user" when this process cannot switch users.
std::string nobody_opens(const fs::path& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(3);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ::_exit(fd >= 0 ? 1 : (errno == EACCES ? 0 : 2));
  }
  const std::optional<int> ended = child < 0 ? std::nullopt : test_util::wait_for_child(child);
  if (!ended || !WIFEXITED(*ended)) return "no child";
  switch (WEXITSTATUS(*ended)) {
    case 0: return "refused";
    case 1: return "opened";
    case 3: return "no second user";
  }
  return "other failure";
}

// The data folder and everything the console writes in it are its user's alone: the database, the
// settings, the keys, vehicle photos and documents, weighbridge photos; a data folder an older
// version left open to everyone is closed at start. Shown with a real second user.
TEST_F(SetupTest, EverythingTheConsoleWritesIsPrivateToItsUser) {
  write_settings("{\"keystore\": \"file\"}");  // key files too
  fs::create_directories(data() / "photos" / "older");
  write_bytes(data() / "photos" / "older" / "plate.jpg", "KA01AB1234");
  // Open to every user, as an older version (or this process's file mask before a start) left them.
  const auto open_folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
  for (const fs::path& folder : {root->path(), data(), data() / "photos", data() / "photos" / "older"})
    fs::permissions(folder, open_folder);
  fs::permissions(data() / "photos" / "older" / "plate.jpg",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  if (nobody_opens(data() / "photos" / "older" / "plate.jpg") != "opened")
    GTEST_SKIP() << "user nobody cannot reach this test's folders, so the check would show nothing";

  auto s = start();
  ASSERT_TRUE(s->status) << s->status.error();
  const std::string jpeg = "data:image/jpeg;base64,/9j/4AAQ";
  const std::string folder = "orgs/unknown/vehicle_entries/e-1";
  ASSERT_TRUE(vehicle::save_photos(*s->app, folder + "/photos", {{"front", jpeg}}));
  ASSERT_TRUE(vehicle::save_documents(*s->app, folder + "/documents", {{"invoice.pdf", "%PDF-1.4"}}));
  const fs::path weighing = data() / "storage" / "orgs" / "unknown" / "weighments" / "w-1";
  fs::create_directories(weighing);
  ASSERT_TRUE(weighbridge::write_photos(weighing, "orgs/unknown/weighments/w-1", "gross", {{"front", jpeg}}));

  std::vector<fs::path> written;
  for (const auto& entry : fs::recursive_directory_iterator(data())) {
    // The folders the older version made stay as they were; the closed data folder guards them.
    if (entry.path() == data() / "photos" || entry.path() == data() / "photos" / "older") continue;
    if (entry.is_directory()) {
      EXPECT_EQ(entry.status().permissions() & fs::perms::all, fs::perms::owner_all) << entry.path();
    } else if (entry.path().filename() != "plate.jpg") {
      written.push_back(entry.path());
      EXPECT_EQ(entry.status().permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
          << entry.path();
    }
  }
  EXPECT_GE(written.size(), 7u);  // the database, its keys, a photo, a document, a weighbridge photo
  EXPECT_EQ(fs::status(data()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(settings_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  written.push_back(data() / "photos" / "older" / "plate.jpg");
  written.push_back(settings_file());
  for (const fs::path& file : written) EXPECT_EQ(nobody_opens(file), "refused") << file;
}

// A database cut short is damaged, not locked: the sentence says so, not that a key is missing, and
// the file is left as it was for whoever can mend it.
TEST_F(SetupTest, ADatabaseCutShortIsToldAsDamagedNotAsAMissingKey) {
  for (const std::uintmax_t length : {std::uintmax_t{100}, std::uintmax_t{4096 + 10}, std::uintmax_t{3 * 4096 - 1}}) {
    SCOPED_TRACE(length);
    new_machine();
    write_settings("{\"keystore\": \"file\"}");
    {
      auto s = start();
      ASSERT_TRUE(s->status);
      record(*s, 40);
    }
    fs::resize_file(data() / "console.sqlite", length);
    const std::string damaged = read_bytes(data() / "console.sqlite");
    auto s = start();
    ASSERT_TRUE(s->status) << s->status.error();
    EXPECT_EQ(s->problem(), kDamagedDatabaseSentence);
    EXPECT_EQ(read_bytes(data() / "console.sqlite"), damaged);
  }
}

// A signing key file deleted from a console that has saved data is not replaced in silence: the
// new key comes with a tamper warning the operator must acknowledge.
TEST_F(SetupTest, ADeletedSigningKeyRaisesTheTamperWarning) {
  write_settings("{\"keystore\": \"file\"}");
  std::string first_key;
  {
    auto s = start();
    ASSERT_TRUE(s->status);
    first_key = util::hex_lower(s->states.get<core::ConsoleSigningKey>().public_key().data(), 32);
    EXPECT_EQ(s->actions(), std::vector<std::string>{"software.version_changed"});
  }
  fs::remove(data() / "keys" / "signing-key.key");
  auto s = start();
  ASSERT_TRUE(s->status) << s->status.error();
  EXPECT_NE(util::hex_lower(s->states.get<core::ConsoleSigningKey>().public_key().data(), 32), first_key);
  ASSERT_EQ(s->actions().back(), "audit.tamper_detected");
  auto locked = s->store().lock();
  auto row = locked->prepare("SELECT reason FROM audit_log ORDER BY seq DESC LIMIT 1");
  ASSERT_TRUE(row && *row->step());
  EXPECT_EQ(row->column_text(0), kSigningKeyReplacedReason);
  // A first start makes its key without a warning.
  new_machine();
  auto fresh = start();
  ASSERT_TRUE(fresh->status);
  const auto actions = fresh->actions();
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "audit.tamper_detected"), 0);
}

// A key file written from public inputs (the older seal) with a key of the writer's choice, once the
// console has sealed its key files with its secret: set aside, not used, and a tamper warning.
TEST_F(SetupTest, AnOlderSealedSigningKeyAfterTheSecretIsRefusedWithATamperWarning) {
  write_settings("{\"keystore\": \"file\"}");
  std::string first_key;
  {
    auto s = start_with_secret();
    ASSERT_TRUE(s->status) << s->status.error();
    first_key = util::hex_lower(s->states.get<core::ConsoleSigningKey>().public_key().data(), 32);
  }
  const std::string chosen_seed(64, '7');
  const auto older = platform::KeyFileSeal::for_identity("test-machine", 1000);
  ASSERT_TRUE(platform::write_file_synced(data() / "keys" / "signing-key.key", *older.seal(chosen_seed), 0600));
  const auto chosen = core::ConsoleSigningKey::from_seed(*util::parse_hex(chosen_seed));
  ASSERT_TRUE(chosen);

  auto s = start_with_secret();
  ASSERT_TRUE(s->status) << s->status.error();
  const std::string in_use = util::hex_lower(s->states.get<core::ConsoleSigningKey>().public_key().data(), 32);
  EXPECT_NE(in_use, util::hex_lower(chosen->public_key().data(), 32));
  auto locked = s->store().lock();
  auto rows = locked->prepare("SELECT reason FROM audit_log WHERE action = 'audit.tamper_detected' ORDER BY seq");
  std::vector<std::string> reasons;
  while (rows && *rows->step()) reasons.push_back(rows->column_text(0));
  EXPECT_NE(std::find(reasons.begin(), reasons.end(),
                      "The key file for \"signing-key\" was not sealed with this console's secret, so someone else may "
                      "have put it there; it was set aside and not used."),
            reasons.end());
  bool set_aside = false;
  for (const auto& entry : fs::directory_iterator(data() / "keys"))
    set_aside = set_aside || entry.path().filename().string().starts_with("signing-key.key.refused-");
  EXPECT_TRUE(set_aside);
}

// The key files are sealed with a secret kept in the configuration folder of the person's HOME,
// never in the data folder. A start from another HOME on the same data folder stops with the key
// file's sentence and says why, naming the folder it looked in; the HOME that made the folder
// starts as before, and a key file damaged among others that open keeps the key file's sentence.
TEST_F(SetupTest, AnotherHomeOnTheSameDataFolderIsToldWhyTheKeysDoNotOpen) {
  write_settings("{\"keystore\": \"file\"}");
  const auto start_from = [&](const char* home) {
    return start_sealed(platform::KeyFileSeal::for_identity_keeping_secret_in(
        "test-machine", 1000, root->path() / home / "config" / "seal" / "secret"));
  };
  const std::string not_opened = "The key file for \"signing-key\" could not be opened on this PC.";
  const auto another_home = [&](const char* home) {
    return not_opened + " The data folder " + data().string() +
           " was made by another person or home folder: its key files open only with the secret kept in the "
           "configuration folder of the one that made it, and this start looked in " +
           (root->path() / home / "config" / "seal").string() + ".";
  };
  const struct {
    const char* step;
    const char* home;
    std::function<void()> before;
    std::string sentence;  // empty: the start succeeds
  } steps[] = {
      {"the first start makes the data folder", "home-a", [] {}, ""},
      {"another HOME, whose secret is made now", "home-b", [] {}, another_home("home-b")},
      {"that HOME again, with a secret of its own", "home-b", [] {}, another_home("home-b")},
      {"the HOME that made it", "home-a", [] {}, ""},
      {"another HOME whose secret sealed another data folder", "home-b",
       [&] {
         // home-b's secret marks a folder of its own; it is still not this one.
         const auto other = platform::KeyFileSeal::for_identity_keeping_secret_in(
             "test-machine", 1000, root->path() / "home-b" / "config" / "seal" / "secret");
         ASSERT_TRUE(other.mark_all_sealed_with_secret(root->path() / "other-data" / "keys"));
       },
       another_home("home-b")},
      {"a damaged key file among others that open, the folder's mark gone", "home-a",
       [&] {
         for (const auto& entry : fs::directory_iterator(root->path() / "home-a" / "config" / "seal"))
           if (entry.path().filename().string().starts_with("sealed-")) fs::remove(entry.path());
         write_bytes(data() / "keys" / "signing-key.key", std::string(80, 'x'));
       },
       not_opened},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    step.before();
    auto s = start_from(step.home);
    if (step.sentence.empty()) {
      EXPECT_TRUE(s->status) << s->status.error();
    } else {
      ASSERT_FALSE(s->status);
      EXPECT_EQ(s->status.error(), step.sentence);
    }
  }
}

// Files below `folder`, folders not counted.
std::size_t files_below(const fs::path& folder) {
  std::error_code error;
  std::size_t count = 0;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->is_regular_file()) ++count;
  return count;
}

// On the in-memory fallback a record would be lost at the next start and never uploaded: every
// record save is refused with one sentence before it writes anything, a row, a photo or a file,
// whichever way the saved data failed to open.
TEST_F(SetupTest, AStorageProblemRefusesEveryRecordSave) {
  const std::string photo = "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAP8=";
  struct Record {
    const char* command;
    nlohmann::json args;
  } records[] = {
      {"save_vehicle_entry",
       {{"fields", {{"vehicle_number", "KA01"}}}, {"photos", {{{"slot", "front"}, {"dataUrl", photo}}}}}},
      {"save_vehicle_movement", {{"entryRef", "e-1"}, {"fields", {{"direction", "out"}}}, {"photos", {}}}},
      {"save_gross_weight", {{"vehicle", {{"vehicle_number", "KA01"}}}, {"locked", {{"lock_id", "l-1"}}}}},
      {"save_tare_weight", {{"weighment", "w-1"}, {"locked", {{"lock_id", "l-2"}}}}},
      {"save_test_check", {{"testWeight", 500}, {"locked", {{"lock_id", "l-3"}}}}},
      {"save_unit_wall_action", {{"kind", "weigh"}, {"lot", "L-1"}, {"payload", nlohmann::json::object()}}},
      {"save_refinery_action", {{"kind", "sample"}, {"lot", "L-1"}, {"payload", nlohmann::json::object()}}},
  };
  struct Cause {
    const char* name;
    std::function<void()> damage;
  } causes[] = {
      {"the database key file is missing", [&] { fs::remove(data() / "keys" / "database-key.key"); }},
      {"the database is cut short", [&] { fs::resize_file(data() / "console.sqlite", 6000); }},
  };
  for (const auto& cause : causes) {
    SCOPED_TRACE(cause.name);
    new_machine();
    write_settings("{\"keystore\": \"file\"}");
    ASSERT_TRUE(start()->status);
    cause.damage();

    auto s = start();
    ASSERT_TRUE(s->status) << s->status.error();
    ASSERT_TRUE(s->problem());
    kernel::EventHub events;
    kernel::Dispatcher dispatcher(s->states, events, 1, 1);
    ASSERT_TRUE(register_commands(dispatcher));
    for (const auto& r : records) {
      SCOPED_TRACE(r.command);
      const kernel::Answer answer = dispatcher.call(r.command, r.args);
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.sentence, vehicle::kRecordNotSaved);
    }
    // A lot canvas change set is answered as the canvas application reads refusals.
    s->states.manage(s->app);
    const kernel::Answer canvas = dispatcher.call(
        "canvas_request", {{"method", "POST"}, {"path", "/flows/L-1/events"}, {"body", {{"ops", nlohmann::json::array()}}}});
    ASSERT_TRUE(canvas.ok) << canvas.sentence;
    const auto refused = nlohmann::json::parse(canvas.json);
    EXPECT_EQ(refused["success"], false);
    EXPECT_EQ(refused["message"], vehicle::kRecordNotSaved);

    EXPECT_EQ(files_below(data() / "storage"), 0u);
    EXPECT_EQ(files_below(data() / "photos"), 0u);
    auto locked = s->store().lock();
    for (const char* table : {"vehicle_entries", "vehicle_movements", "weighments", "test_checks", "unit_wall_ops",
                              "refinery_ops", "canvas_ops"}) {
      auto rows = locked->prepare(fmt::format("SELECT count(*) FROM {}", table));
      ASSERT_TRUE(rows && *rows->step()) << table;
      EXPECT_EQ(rows->column_int64(0), 0) << table;
    }
  }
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

// ---- An older plain database encrypted in place, and what a start sets aside ----

// A plain database as an older version left it: one table of `rows` records.
void write_plain_database(const fs::path& path, int rows) {
  fs::create_directories(path.parent_path());
  auto plain = core::Connection::open(path);
  ASSERT_TRUE(plain);
  ASSERT_TRUE(plain->execute_batch("CREATE TABLE kept (n INTEGER, x TEXT);"));
  for (int n = 0; n < rows; ++n) ASSERT_TRUE(plain->execute("INSERT INTO kept VALUES (?1, ?2)", n, "row " + std::to_string(n)));
}

// The records of write_plain_database as the started console reads them.
std::vector<std::string> kept_records(Start& s) {
  std::vector<std::string> out;
  auto locked = s.store().lock();
  auto query = locked->prepare("SELECT n, x FROM kept ORDER BY n");
  while (query && *query->step()) out.push_back(std::to_string(query->column_int64(0)) + "=" + query->column_text(1));
  return out;
}

std::vector<std::string> expected_records(int rows) {
  std::vector<std::string> out;
  for (int n = 0; n < rows; ++n) out.push_back(std::to_string(n) + "=row " + std::to_string(n));
  return out;
}

// The names in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Files beside the database other than SQLite's own: backups, copies, files set aside.
std::vector<std::string> beside_database(const fs::path& data) {
  std::vector<std::string> out;
  for (const std::string& name : names_in(data))
    if (name.starts_with("console.sqlite.")) out.push_back(name);
  return out;
}

// The file a start set aside as "console.sqlite.plain-…", or an empty path.
fs::path set_aside_file(const fs::path& data) {
  for (const std::string& name : names_in(data))
    if (name.starts_with("console.sqlite.plain-") && !name.ends_with("-wal") && !name.ends_with("-shm"))
      return data / name;
  return {};
}

// An encryption stopped at any point (the process killed there) is finished at the next start,
// with every record, and leaves nothing behind: no copy, no backup, nothing set aside, no mark.
TEST_F(SetupTest, AnEncryptionKilledAtAnyPointIsFinishedAtTheNextStartWithEveryRecord) {
  constexpr int kRows = 40;
  const auto kill_here = [] { ::kill(::getpid(), SIGKILL); };
  const auto kill_at_file = [](const fs::path&) { ::kill(::getpid(), SIGKILL); };
  struct Point {
    const char* name;
    std::function<void(SetupTestHooks&)> arm;
  } points[] = {
      {"after the mark is stored", [&](SetupTestHooks& h) { h.after_mark_stored = kill_here; }},
      {"after the key is stored", [&](SetupTestHooks& h) { h.after_key_stored = kill_here; }},
      {"after the export", [&](SetupTestHooks& h) { h.encryption.after_export = kill_at_file; }},
      {"before the rename", [&](SetupTestHooks& h) { h.encryption.before_replace = kill_at_file; }},
      {"after the rename", [&](SetupTestHooks& h) { h.encryption.after_replace = kill_at_file; }},
  };

  // What a start that was never stopped leaves in the key folder.
  write_settings("{\"keystore\": \"file\"}");
  write_plain_database(data() / "console.sqlite", kRows);
  {
    auto s = start();
    ASSERT_TRUE(s->status) << s->status.error();
    ASSERT_EQ(kept_records(*s), expected_records(kRows));
  }
  const std::vector<std::string> key_files = names_in(data() / "keys");

  for (const auto& point : points) {
    SCOPED_TRACE(point.name);
    new_machine();
    write_settings("{\"keystore\": \"file\"}");
    write_plain_database(data() / "console.sqlite", kRows);
    ASSERT_EQ(start_killed(point.arm), "killed");
    {
      auto s = start();
      ASSERT_TRUE(s->status) << s->status.error();
      EXPECT_EQ(s->problem(), std::nullopt);
      EXPECT_FALSE(core::is_plain_sqlite(data() / "console.sqlite"));
      EXPECT_EQ(kept_records(*s), expected_records(kRows));
    }
    EXPECT_EQ(beside_database(data()), std::vector<std::string>{});
    EXPECT_EQ(names_in(data() / "keys"), key_files);
    {
      auto s = start();
      ASSERT_TRUE(s->status) << s->status.error();
      EXPECT_EQ(s->problem(), std::nullopt);
      EXPECT_EQ(kept_records(*s), expected_records(kRows));
    }
    // The mark went with the finished encryption: a plain file put in the database's place now is
    // set aside, not adopted.
    fs::remove(data() / "console.sqlite");
    write_plain_database(data() / "console.sqlite", 1);
    auto s = start();
    ASSERT_TRUE(s->status) << s->status.error();
    ASSERT_FALSE(set_aside_file(data()).empty());
    EXPECT_EQ(s->problem(), fmt::format(fmt::runtime(kPlainFileSentence), set_aside_file(data()).filename().string()));
  }
}

// An encryption that failed after the key was stored (the copy did not check out) leaves the
// plain file in use and is finished at the next start.
TEST_F(SetupTest, AnEncryptionThatFailedAfterTheKeyIsFinishedAtTheNextStart) {
  write_settings("{\"keystore\": \"file\"}");
  write_plain_database(data() / "console.sqlite", 12);
  const std::string plain = read_bytes(data() / "console.sqlite");
  {
    SetupTestHooks hooks;
    hooks.encryption.after_export = [](const fs::path& copy) { write_bytes(copy, std::string(8192, 'z')); };
    auto s = start(std::move(hooks));
    ASSERT_TRUE(s->status) << s->status.error();
    EXPECT_NE(s->problem(), std::nullopt);
  }
  EXPECT_EQ(read_bytes(data() / "console.sqlite"), plain);
  EXPECT_TRUE(fs::exists(data() / "keys" / "database-key.key"));

  auto s = start();
  ASSERT_TRUE(s->status) << s->status.error();
  EXPECT_EQ(s->problem(), std::nullopt);
  EXPECT_FALSE(core::is_plain_sqlite(data() / "console.sqlite"));
  EXPECT_EQ(kept_records(*s), expected_records(12));
  EXPECT_EQ(beside_database(data()), std::vector<std::string>{});
}

// A database set aside with records is named at every later start, and no new, empty database is
// made in its place, until it is moved out of the data folder; one without records is not.
TEST_F(SetupTest, ASetAsideDatabaseWithRecordsIsNamedAtEveryLaterStart) {
  for (const int rows : {3, 0}) {
    SCOPED_TRACE(rows);
    new_machine();
    {
      auto s = start();
      record(*s, 2);
    }
    fs::remove(data() / "console.sqlite");
    write_plain_database(data() / "console.sqlite", rows);
    fs::path kept;
    {
      auto s = start();
      ASSERT_TRUE(s->status) << s->status.error();
      kept = set_aside_file(data());
      ASSERT_FALSE(kept.empty());
      EXPECT_EQ(s->problem(), fmt::format(fmt::runtime(kPlainFileSentence), kept.filename().string()));
    }
    const std::string kept_bytes = read_bytes(kept);
    for (int later = 0; later < 2; ++later) {
      auto s = start();
      ASSERT_TRUE(s->status) << s->status.error();
      if (rows == 0) {
        EXPECT_EQ(s->problem(), std::nullopt);
        continue;
      }
      EXPECT_EQ(s->problem(), fmt::format(fmt::runtime(kKeptDatabaseSentence), kept.filename().string()));
      EXPECT_FALSE(fs::exists(data() / "console.sqlite"));
      EXPECT_EQ(read_bytes(kept), kept_bytes);
    }
    if (rows == 0) continue;
    // Moved out of the data folder by the operator: the console starts on its saved data again.
    fs::rename(kept, root->path() / "moved-out.sqlite");
    auto s = start();
    ASSERT_TRUE(s->status) << s->status.error();
    EXPECT_EQ(s->problem(), std::nullopt);
  }
}

// A database an earlier version set aside while its encryption was unfinished, with a new, empty
// database made after it: the set-aside file is named, and neither file is touched.
TEST_F(SetupTest, ADatabaseSetAsideByAnEarlierVersionIsNamed) {
  ASSERT_TRUE(start()->status);
  const fs::path kept = data() / "console.sqlite.plain-2026-03-01T081500Z";
  write_plain_database(kept, 5);
  const std::string kept_bytes = read_bytes(kept);
  const std::string database_bytes = read_bytes(data() / "console.sqlite");

  auto s = start();
  ASSERT_TRUE(s->status) << s->status.error();
  EXPECT_EQ(s->problem(), fmt::format(fmt::runtime(kKeptDatabaseSentence), kept.filename().string()));
  EXPECT_EQ(read_bytes(kept), kept_bytes);
  EXPECT_EQ(read_bytes(data() / "console.sqlite"), database_bytes);
}

// Looking into a set-aside database writes nothing beside it (no -wal, no -shm, whatever its journal
// mode), and records still in its write-ahead log, never copied into the file, count as records.
TEST_F(SetupTest, LookingIntoASetAsideDatabaseWritesNothingBesideIt) {
  struct Case {
    const char* name;
    const char* journal_mode;
    int rows;
    bool records_only_in_log;  // the -wal beside it holds the rows; the file itself has none
    bool named;
    bool journal_left = false;  // a rollback journal of a transaction cut off lies beside it
  } cases[] = {
      {"rollback journal with records", "DELETE", 3, false, true},
      {"rollback journal without records", "DELETE", 0, false, false},
      {"write-ahead log with records", "WAL", 3, false, true},
      {"write-ahead log without records", "WAL", 0, false, false},
      {"records only in the write-ahead log", "WAL", 3, true, true},
      {"a rollback journal left beside a file without records", "DELETE", 0, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    new_machine();
    ASSERT_TRUE(start()->status);
    const fs::path kept = data() / "console.sqlite.plain-2026-03-01T081500Z";
    {
      auto plain = core::Connection::open(root->path() / "making.sqlite");
      ASSERT_TRUE(plain);
      ASSERT_TRUE(plain->execute_batch(fmt::format("PRAGMA journal_mode = {}; PRAGMA wal_autocheckpoint = 0;"
                                                   "CREATE TABLE kept (n INTEGER);", c.journal_mode)));
      for (int n = 0; n < c.rows; ++n) ASSERT_TRUE(plain->execute("INSERT INTO kept VALUES (?1)", n));
      if (!c.records_only_in_log) {
        ASSERT_TRUE(plain->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"));
        plain->close();
      }
      // Copied while the connection is open: what a copy of a console cut off mid-run holds.
      fs::copy_file(root->path() / "making.sqlite", kept);
      if (c.records_only_in_log) fs::copy_file(root->path() / "making.sqlite-wal", data() / (kept.filename().string() + "-wal"));
      if (c.journal_left) write_bytes(data() / (kept.filename().string() + "-journal"), std::string(512, '\x5a'));
    }
    fs::remove(root->path() / "making.sqlite");
    fs::remove(root->path() / "making.sqlite-wal");
    fs::remove(root->path() / "making.sqlite-shm");
    const std::vector<std::string> before = names_in(data());
    const std::string kept_bytes = read_bytes(kept);

    for (int later = 0; later < 2; ++later) {
      auto s = start();
      ASSERT_TRUE(s->status) << s->status.error();
      if (c.named) {
        EXPECT_EQ(s->problem(), fmt::format(fmt::runtime(kKeptDatabaseSentence), kept.filename().string()));
      } else {
        EXPECT_EQ(s->problem(), std::nullopt);
      }
    }
    EXPECT_EQ(read_bytes(kept), kept_bytes);
    std::vector<std::string> beside;
    for (const std::string& name : names_in(data()))
      if (name.starts_with(kept.filename().string())) beside.push_back(name);
    std::vector<std::string> expected{kept.filename().string()};
    if (c.records_only_in_log) expected.push_back(kept.filename().string() + "-wal");
    if (c.journal_left) expected.push_back(kept.filename().string() + "-journal");
    EXPECT_EQ(beside, expected);
  }
}

// A device token sealed the older way after every key file was sealed with the secret is refused
// like any other key file: set aside, an audit.tamper_detected entry, and the tamper warning.
TEST_F(SetupTest, AnOlderSealedDeviceTokenIsRefusedWithATamperWarning) {
  write_settings("{\"keystore\": \"file\"}");
  {
    auto s = start_with_secret();
    ASSERT_TRUE(s->status) << s->status.error();
    EXPECT_TRUE(station::station_state(*s->app, &s->store(), s->problem())["tamper_warning"].is_null());
  }
  const auto older = platform::KeyFileSeal::for_identity("test-machine", 1000);
  ASSERT_TRUE(platform::write_file_synced(data() / "keys" / "device-token.key",
                                          *older.seal(util::hex_lower(reinterpret_cast<const std::uint8_t*>("planted"), 7)),
                                          0600));

  auto s = start_with_secret();
  ASSERT_TRUE(s->status) << s->status.error();
  const nlohmann::ordered_json state = station::station_state(*s->app, &s->store(), s->problem());
  EXPECT_TRUE(state["device"].is_null());
  EXPECT_TRUE(state["tamper_warning"].is_string());
  std::vector<std::string> reasons;
  {
    auto locked = s->store().lock();
    auto rows = locked->prepare("SELECT reason FROM audit_log WHERE action = 'audit.tamper_detected' ORDER BY seq");
    while (rows && *rows->step()) reasons.push_back(rows->column_text(0));
  }
  EXPECT_EQ(reasons, std::vector<std::string>{fmt::format(fmt::runtime(kKeyFileRefusedReason), "device-token")});
  bool set_aside = false;
  for (const std::string& name : names_in(data() / "keys"))
    set_aside = set_aside || name.starts_with("device-token.key.refused-");
  EXPECT_TRUE(set_aside);
  EXPECT_FALSE(fs::exists(data() / "keys" / "device-token.key"));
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
