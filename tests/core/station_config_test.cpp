// The station settings file: strict reading, the pretty form written byte for byte, and the device
// token's moves between the file and the key store.
#include "core/station_config.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "core/test_app.h"
#include "platform/file_io.h"

namespace core {
namespace {

namespace fs = std::filesystem;
using core_test::store_failure;
using core_test::TestApp;
using nlohmann::json;

// The deletion test plants a credential under this service name by hand. The OS kind of key store
// has to look under the same name, or the planted entry would not be the one its removal meets.
constexpr std::string_view kService = "com.brevant.dravenley-control-console";

// A file that cannot be read gives an empty string, which `parse_station_config` refuses, so the
// caller's own `ASSERT_TRUE` then ends the test with the file name already reported.
std::string testdata(const char* name) {
  // Not __FILE__: a compiler cache may make it relative to the build folder.
  auto text = platform::read_file(fs::path(CONSOLE_SOURCE_DIR) / "tests" / "core" / "testdata" / name);
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in a
  // function that returns a string.
  EXPECT_TRUE(text) << name;
  return text.value_or("");
}

// Writes the text directly, not through `StationConfig::save`, so a test can plant bytes that a
// save would not produce. The folder is made first because a stream does not create one, and
// binary mode keeps the bytes exact.
void write_settings(const TestApp& app, std::string_view text) {
  fs::create_directories(app.settings_file().parent_path());
  std::ofstream(app.settings_file(), std::ios::binary) << text;
}

// A failed read gives a marker that equals no expected text. A check that some text is absent
// would pass on the marker too, so those tests also check something the file must hold.
std::string settings_file_text(const TestApp& app) {
  return platform::read_file(app.settings_file()).value_or("<no file>");
}

// Turns a status into plain text, so one comparison covers both outcomes and a failing test prints
// the sentence that was returned.
std::string got(const util::Status& status) { return status ? "ok" : status.error(); }

// The exact text of a default `StationConfig`: two-space indent, members in a fixed order that is
// not alphabetical, and no line break at the end. The token tests compare with it too, which
// proves that a saved code leaves no trace in the file.
constexpr std::string_view kDefaultsText =
    "{\n"
    "  \"server\": null,\n"
    "  \"keystore\": null,\n"
    "  \"devices\": null,\n"
    "  \"last_device\": null,\n"
    "  \"weighbridge\": {\n"
    "    \"cameras\": []\n"
    "  },\n"
    "  \"station_stage\": null\n"
    "}";

// Goes from input to settings to text, then from the golden text back to settings and to text
// again. The second half shows that the written form is stable: saving what was read changes no
// byte.
TEST(StationConfigText, IsWrittenByteForByteAsTheGoldenFile) {
  auto settings = parse_station_config(testdata("station_input.json"));
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->auth_code, "ABC-123");
  EXPECT_EQ(settings->baud_rate, 9600u);
  EXPECT_EQ(settings->keystore, KeyStoreKind::os);
  ASSERT_EQ(settings->weighbridge.cameras.size(), 2u);
  // The edges of the number range in one spot: width 0 and height 4294967295, the largest 32-bit
  // value, are both accepted, as is an empty format. One more, 4294967296, is refused in the
  // broken-rule cases below.
  EXPECT_EQ(settings->weighbridge.cameras[1], (CameraSpot{"rear", "usb-2", 0, 4294967295u, 5, ""}));
  const std::string golden = testdata("station_full.json");
  EXPECT_EQ(station_config_text(*settings), golden);
  // What is written reads back to the same settings (less the token, which is never written).
  auto again = parse_station_config(golden);
  ASSERT_TRUE(again);
  settings->auth_code.reset();
  EXPECT_EQ(*again, *settings);
  EXPECT_EQ(station_config_text(*again), golden);
}

TEST(StationConfigText, DefaultsWriteOnlyTheMembersAlwaysWritten) {
  EXPECT_EQ(station_config_text(StationConfig{}), kDefaultsText);
  // An empty list is treated differently by member. `tools` and `devices` tell "given but empty"
  // from "not given", so `[]` is written back; an empty `extra_ports` is the same as none and is
  // left out.
  auto settings = parse_station_config(R"({"keystore":"file","tools":[],"devices":[],"extra_ports":[]})");
  ASSERT_TRUE(settings);
  const std::string text = station_config_text(*settings);
  EXPECT_EQ(text.find("extra_ports"), std::string::npos) << text;
  EXPECT_NE(text.find("\"keystore\": \"file\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"devices\": [],\n"), std::string::npos) << text;
  // `tools` comes after `station_stage`, so the comma after that member depends on whether `tools`
  // is present: the default text has none there.
  EXPECT_TRUE(text.ends_with("  \"station_stage\": null,\n  \"tools\": []\n}")) << text;
}

// The parser itself answers `nullopt` for the whole text and does not salvage the good members;
// turning that into default settings is the work of `StationConfig::read`. One wrong member, even
// a repeated key inside a value that is otherwise ignored, therefore costs all the others.
TEST(StationConfigText, EveryBrokenRuleReadsAsDefaults) {
  // A file with one camera spot of these members.
  auto one_spot = [](std::string members) { return R"({"weighbridge":{"cameras":[{)" + members + "}]}}"; };
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"empty", ""},
      {"not an object", "[]"},
      {"text after the object", "{} x"},
      {"second object", "{}{}"},
      {"trailing comma", R"({"server":"a",})"},
      {"comment", "{} // note"},
      {"single quotes", "{'server':'a'}"},
      {"weighbridge null", R"({"weighbridge":null})"},
      {"weighbridge not an object", R"({"weighbridge":[]})"},
      {"cameras null", R"({"weighbridge":{"cameras":null}})"},
      {"spot missing fps", one_spot(R"("position":"f","camera":"c","width":1,"height":2,"format":"M")")},
      {"spot not an object", R"({"weighbridge":{"cameras":[[]]}})"},
      {"spot width as text", one_spot(R"("position":"f","camera":"c","width":"1","height":2,"fps":3,"format":"M")")},
      {"spot height over range",
       one_spot(R"("position":"f","camera":"c","width":1,"height":4294967296,"fps":3,"format":"M")")},
      {"spot position null", one_spot(R"("position":null,"camera":"c","width":1,"height":2,"fps":3,"format":"M")")},
      {"baud rate negative", R"({"baud_rate":-1})"},
      {"baud rate fraction", R"({"baud_rate":9600.5})"},
      {"baud rate whole fraction", R"({"baud_rate":9600.0})"},
      {"baud rate exponent", R"({"baud_rate":1e3})"},
      {"baud rate over range", R"({"baud_rate":4294967296})"},
      {"baud rate as text", R"({"baud_rate":"9600"})"},
      {"extra ports null", R"({"extra_ports":null})"},
      {"extra port not text", R"({"extra_ports":["a",1]})"},
      {"keystore in capitals", R"({"keystore":"OS"})"},
      {"keystore unknown", R"({"keystore":"vault"})"},
      {"server a number", R"({"server":1})"},
      {"tools holding null", R"({"tools":[null]})"},
      {"station stage an object", R"({"station_stage":{}})"},
      {"auth code a number", R"({"auth_code":5})"},
      {"repeated key", R"({"server":"a","server":"b"})"},
      {"repeated unknown key", R"({"x":1,"x":1})"},
      {"repeated key in devices", R"({"devices":{"list":[{"id":1,"id":2}]}})"},
      {"repeated key in last_device", R"({"last_device":{"a":1,"a":1}})"},
      {"repeated key in a spot",
       one_spot(R"("position":"f","camera":"c","width":1,"height":2,"fps":3,"format":"M","fps":3)")},
      {"repeated key in an unknown value", R"({"unknown":{"a":1,"a":2}})"},
      {"repeated key in weighbridge", R"({"weighbridge":{"cameras":[],"cameras":[]}})"},
      {"bad value in an unknown key", R"({"unknown":tru})"},
      {"unpaired surrogate escape", R"({"server":"\ud800"})"},
      {"control character in text", "{\"server\":\"a\tb\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_station_config(c.text), std::nullopt);
  }
}

TEST(StationConfigText, AcceptsNullsUnknownKeysAndWhiteSpace) {
  // `Server` differs from `server` in case, so it counts as an unknown key and its number is
  // ignored; under the real name a number is refused. `zoom` and `other` show that unknown keys
  // are also allowed inside a spot and inside `weighbridge`.
  auto settings = parse_station_config(
      " \r\n\t{\"server\":null,\"serial_port\":null,\"baud_rate\":null,\"keystore\":null,\"devices\":null,"
      "\"last_device\":null,\"station_stage\":null,\"tools\":null,\"auth_code\":null,\"Server\":1,"
      "\"weighbridge\":{\"cameras\":[{\"position\":\"f\",\"camera\":\"c\",\"width\":1,\"height\":2,\"fps\":3,"
      "\"format\":\"M\",\"zoom\":[1]}],\"other\":{}}} \n");
  ASSERT_TRUE(settings);
  StationConfig expected;
  expected.weighbridge.cameras.push_back({"f", "c", 1, 2, 3, "M"});
  EXPECT_EQ(*settings, expected);
  // Missing keys take their defaults; `devices` given as anything is kept.
  for (const char* devices : {"{\"b\":1,\"a\":[true,{\"y\":0,\"x\":-0.5}]}", "[1,2]", "7", "\"text\""}) {
    SCOPED_TRACE(devices);
    auto read = parse_station_config(std::string("{\"devices\":") + devices + "}");
    ASSERT_TRUE(read);
    // Compared as JSON values, so the order of keys within an object does not matter here, only
    // that nothing inside `devices` was dropped or converted.
    EXPECT_EQ(read->devices, json::parse(devices));
  }
  // Both ends of the accepted range, 0 and 4294967295. Zero must stay a value of its own and not
  // turn into "no baud rate".
  EXPECT_EQ(parse_station_config("{\"baud_rate\":4294967295}")->baud_rate, 4294967295u);
  EXPECT_EQ(parse_station_config("{\"baud_rate\":0}")->baud_rate, 0u);
}

TEST(StationConfigFile, ReadingWithoutAFileGivesDefaultsAndMakesOnlyTheFolder) {
  TestApp app;
  EXPECT_EQ(StationConfig::read(app), StationConfig{});
  EXPECT_TRUE(fs::is_directory(app.settings_file().parent_path()));
  EXPECT_FALSE(fs::exists(app.settings_file()));
}

// No kept settings are registered with this app, so a read has only the defaults to fall back on
// and does not rename the file. Setting a damaged file aside is left to the start-up step or to a
// save.
TEST(StationConfigFile, AnUnusableFileReadsAsDefaultsAndIsLeftAlone) {
  TestApp app;
  for (std::string text : {std::string("{\"server\":\"a\",\"server\":\"b\"}"), std::string("{\"server\":\"\xff\"}")}) {
    write_settings(app, text);
    EXPECT_EQ(StationConfig::read(app), StationConfig{});
    EXPECT_EQ(settings_file_text(app), text);
  }
  // The file has to go first, because `create_directories` fails where a regular file already has
  // the name.
  fs::remove(app.settings_file());
  fs::create_directories(app.settings_file());  // a folder where the file should be
  EXPECT_EQ(StationConfig::read(app), StationConfig{});
  // Without a configuration folder a read still gives defaults, while a save and
  // `station_config_path` report the missing folder as an error.
  app.set_config_folder(std::nullopt);
  EXPECT_EQ(StationConfig::read(app), StationConfig{});
}

TEST(StationConfigFile, SaveFailuresHaveTheirSentences) {
  TestApp app;
  // The three failures are met from the last step of a save back to the first: writing the file,
  // creating its folder, finding the folder. Here a folder that is not empty stands at the file's
  // own path, so the new text cannot take its place.
  fs::create_directories(app.settings_file() / "inside");
  EXPECT_EQ(got(StationConfig::save(app, {})), "The console's settings could not be saved.");
  std::ofstream(app.root() / "file") << "x";
  // The parent of this folder is a regular file, so the folder cannot be created.
  app.set_config_folder(app.root() / "file" / "config");
  EXPECT_EQ(got(StationConfig::save(app, {})), "The console's settings folder could not be created.");
  app.set_config_folder(std::nullopt);
  EXPECT_EQ(got(StationConfig::save(app, {})), "The console's settings folder could not be found.");
  auto path = station_config_path(app);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "The console's settings folder could not be found.");
}

TEST(StationConfigFile, ASaveReplacesTheWholeFileAndDropsUnknownKeys) {
  TestApp app;
  write_settings(app, R"({"server":"https://a.example","unknown":1,"auth_code":"T"})");
  StationConfig settings = StationConfig::read(app);
  // The code is read from the file, but the plain `save` below does not write it back. A caller
  // that must keep the code has to use `save_with_token` or `save_key_store_choice`, which put it
  // in the key store.
  EXPECT_EQ(settings.auth_code, "T");
  ASSERT_TRUE(StationConfig::save(app, settings));
  const std::string text = settings_file_text(app);
  EXPECT_TRUE(text.starts_with("{\n  \"server\": \"https://a.example\",\n  \"keystore\": null,")) << text;
  EXPECT_EQ(text.find("unknown"), std::string::npos);
  EXPECT_EQ(text.find("auth_code"), std::string::npos);
  // Only station.json is in the folder: no temporary file remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(app.settings_file().parent_path()), fs::directory_iterator()), 1);
}

// A damaged file reads as the defaults; the first save over it keeps its bytes aside under a name
// with the time, so the devices it held are not lost. A sound file is simply replaced.
TEST(StationConfigFile, ASaveKeepsADamagedFileAsideFirst) {
  struct Case {
    const char* name;
    std::string text;
    bool kept;
  } cases[] = {
      {"cut short", R"({"devices":{"devices":[{"id":"d1","name":"Gate")", true},
      {"wrong types", R"({"devices":{"devices":[]},"baud_rate":"9600"})", true},
      {"duplicate key", R"({"devices":{"devices":[]},"server":"a","server":"b"})", true},
      {"invalid UTF-8", "{\"devices\":{\"devices\":[]},\"server\":\"\xff\"}", true},
      {"sound", R"({"server":"https://a.example"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    write_settings(app, c.text);
    // For the damaged cases the read gives defaults, so this save would overwrite the only copy of
    // the devices if it did not move the old file away first.
    ASSERT_TRUE(StationConfig::save(app, StationConfig::read(app)));
    ASSERT_TRUE(StationConfig::save(app, StationConfig::read(app)));  // the second save finds a sound file
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(app.settings_file().parent_path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(std::string("station.json") + std::string(kDamagedInfix))) kept.push_back(entry.path());
    }
    // Counted after two saves, so a result of one also shows that the second save did not set
    // aside the sound file written by the first.
    ASSERT_EQ(kept.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(platform::read_file(kept[0]).value_or(""), c.text);
    }
  }
}

// Only a regular file of a bounded size is read: a FIFO is not waited on and a link to an endless
// device is not read until memory runs out; both read as the defaults.
TEST(StationConfigFile, OnlyABoundedRegularFileIsRead) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); }},
      {"too large",
       [](const fs::path& path) {
         // The value alone is `kMaxSettingsBytes` long and the text around it adds 13 bytes, so
         // the file is just over the limit. It is otherwise a valid document, so only its size can
         // make it read as defaults.
         std::string text = R"({"server":")" + std::string(kMaxSettingsBytes, 'a') + R"("})";
         std::ofstream(path, std::ios::binary) << text;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    fs::create_directories(app.settings_file().parent_path());
    // A fatal assertion inside `make` returns from the lambda only. The loop goes on, with the
    // failure already recorded.
    c.make(app.settings_file());
    // On a thread of its own, so a read that blocks fails the test instead of hanging it.
    auto done = std::make_shared<std::promise<StationConfig>>();
    auto read = done->get_future();
    // Detached because destroying a thread that can still be joined ends the whole process, and
    // joining would wait on the blocked read. The promise is shared so that it outlives this pass
    // of the loop if the wait below gives up.
    std::thread([done, &app] { done->set_value(StationConfig::read(app)); }).detach();
    ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(read.get(), StationConfig{});
  }
}

class StationConfigTokenTest : public ::testing::TestWithParam<KeyStoreKind> {
 protected:
  // The outer result says whether the store could be read, the inner one whether it has an entry.
  // Both failures become `nullopt`, so use this only while the store is readable.
  std::optional<std::string> stored_token() {
    auto value = app_.key_store()->get("device-token");
    if (!value || !*value) return std::nullopt;
    return std::string((*value)->begin(), (*value)->end());
  }
  // Makes the key store refuse every put: a failing credential store, or a file where the key
  // folder belongs.
  void refuse_puts() {
    // Works only before the first put for the file kind: once `keys` exists as a folder, the
    // stream below cannot open and later puts would still succeed.
    if (GetParam() == KeyStoreKind::os) {
      app_.credentials->fail_puts(store_failure("refused"));
    } else {
      fs::create_directories(app_.root() / "data");
      std::ofstream(app_.root() / "data" / "keys") << "not a folder";
    }
  }
  // Goes straight to the key store, so a test can start with a stored token without relying on the
  // save code it is about to check.
  void store_token(std::string_view code) {
    ASSERT_TRUE(app_.key_store()->put("device-token", KeyBytes(code.begin(), code.end())));
  }

  TestApp app_;
};

TEST_P(StationConfigTokenTest, LoadMovesACodeFromTheFileIntoTheKeyStore) {
  write_settings(app_, R"({"server":"s","auth_code":"PAIR-1"})");
  // Before setup registers the key store the file is given as it is.
  EXPECT_EQ(StationConfig::load(app_).auth_code, "PAIR-1");
  // With no key store there is nowhere to move the code, so the file must still hold it.
  EXPECT_NE(settings_file_text(app_).find("PAIR-1"), std::string::npos);

  app_.register_key_store(GetParam());
  // This load moves the code: it is put in the key store first, and the file is rewritten without
  // it only after that. In the other order, a failed put would lose the code.
  const StationConfig loaded = StationConfig::load(app_);
  EXPECT_EQ(loaded.auth_code, "PAIR-1");
  EXPECT_EQ(stored_token(), "PAIR-1");
  EXPECT_EQ(settings_file_text(app_).find("auth_code"), std::string::npos);
  EXPECT_EQ(StationConfig::read(app_).server, "s");
  // From now on the code comes from the key store.
  EXPECT_EQ(StationConfig::load(app_).auth_code, "PAIR-1");
}

TEST_P(StationConfigTokenTest, LoadLeavesTheFileWhenThePutFails) {
  app_.register_key_store(GetParam());
  write_settings(app_, R"({"auth_code":"PAIR-1"})");
  refuse_puts();
  EXPECT_EQ(StationConfig::load(app_).auth_code, "PAIR-1");
  // Byte for byte the old file, so the code is still there for a later load to move.
  EXPECT_EQ(settings_file_text(app_), R"({"auth_code":"PAIR-1"})");
}

TEST_P(StationConfigTokenTest, LoadIgnoresTokensThatAreNotText) {
  app_.register_key_store(GetParam());
  ASSERT_TRUE(app_.key_store()->put("device-token", KeyBytes{0xFF, 0xFE}));
  const StationConfig loaded = StationConfig::load(app_);
  EXPECT_EQ(loaded.auth_code, std::nullopt);
  // The key store answered, but these bytes are not UTF-8 text. The flag stands for a read that
  // failed, not for a value that cannot be used, so it stays false.
  EXPECT_FALSE(loaded.device_token_unread);
}

TEST_P(StationConfigTokenTest, SaveWithTokenPutsRemovesOrLeavesTheEntry) {
  app_.register_key_store(GetParam());
  StationConfig settings;
  settings.auth_code = "PAIR-1";
  ASSERT_TRUE(StationConfig::save_with_token(app_, settings));
  EXPECT_EQ(stored_token(), "PAIR-1");
  EXPECT_EQ(settings_file_text(app_), kDefaultsText);

  // The same code again writes no entry.
  // (A key file sealed again would differ: every seal takes a fresh nonce.)
  const int puts = app_.credentials->puts();
  // Two watches for the two kinds: the put count covers the credential store and the sealed bytes
  // cover the key file. Both are checked whichever kind is running.
  const auto key_file = app_.root() / "data" / "keys" / "device-token.key";
  const auto sealed = platform::read_file(key_file);
  ASSERT_TRUE(StationConfig::save_with_token(app_, settings));
  EXPECT_EQ(app_.credentials->puts(), puts);
  EXPECT_EQ(platform::read_file(key_file), sealed);

  settings.auth_code = "PAIR-2";
  ASSERT_TRUE(StationConfig::save_with_token(app_, settings));
  EXPECT_EQ(stored_token(), "PAIR-2");

  settings.forget_device_token();
  ASSERT_TRUE(StationConfig::save_with_token(app_, settings));
  EXPECT_EQ(stored_token(), std::nullopt);
}

TEST_P(StationConfigTokenTest, ARefusedPutLeavesTheFileUnwritten) {
  app_.register_key_store(GetParam());
  refuse_puts();
  const std::string sentence = GetParam() == KeyStoreKind::os ? "The system key store could not be written: refused"
                                                              : "The console's key folder could not be created.";
  StationConfig settings;
  settings.auth_code = "PAIR-1";
  EXPECT_EQ(got(StationConfig::save_with_token(app_, settings)), sentence);
  // The token is put before the settings are written, so a refused put leaves no file that claims
  // a pairing whose code was not stored.
  EXPECT_FALSE(fs::exists(app_.settings_file()));
}

TEST_P(StationConfigTokenTest, ALoadWhoseTokenReadFailedNeverLetsASaveRemoveIt) {
  app_.register_key_store(GetParam());
  store_token("PAIR-1");
  // The key store cannot be read for a while: a failing credential store, or a key file that
  // cannot be read.
  const auto key_file = app_.root() / "data" / "keys" / "device-token.key";
  const auto moved = app_.root() / "device-token.key.saved";
  if (GetParam() == KeyStoreKind::os) {
    app_.credentials->fail_gets(store_failure("timed out"));
  } else {
    fs::rename(key_file, moved);
    // A folder at the key file's path makes reading it fail. Moving the file away alone would look
    // like no entry at all, which is a different case from an entry that cannot be read.
    fs::create_directories(key_file);
  }
  StationConfig settings = StationConfig::load(app_);
  EXPECT_EQ(settings.auth_code, std::nullopt);
  // The empty `auth_code` looks just like "not paired"; this flag is what tells a later save that
  // the stored token is unknown and must be left alone.
  EXPECT_TRUE(settings.device_token_unread);
  // It works again before the change is saved.
  if (GetParam() == KeyStoreKind::os) {
    // The store has to work again by now. If it still failed, the token could survive merely
    // because the removal was refused, and the test would prove nothing about the flag.
    app_.credentials->fail_gets(std::nullopt);
  } else {
    fs::remove(key_file);
    fs::rename(moved, key_file);
  }
  settings.station_stage = "gate";
  ASSERT_TRUE(StationConfig::save_with_token(app_, settings));
  EXPECT_EQ(stored_token(), "PAIR-1");
  EXPECT_EQ(StationConfig::load(app_).auth_code, "PAIR-1");
  // Ending the pairing on purpose still removes it.
  settings.forget_device_token();
  // These settings still come from the load that failed, so `forget_device_token` must override
  // the protection the unread flag gave.
  ASSERT_TRUE(StationConfig::save_with_token(app_, settings));
  EXPECT_EQ(stored_token(), std::nullopt);
}

TEST_P(StationConfigTokenTest, SaveKeyStoreChoicePutsTheTokenBeforeTheFileLosesIt) {
  write_settings(app_, R"({"server":"s","auth_code":"PAIR-1"})");
  const KeyStore store = app_.register_key_store(GetParam());
  // `read` and not `load`: with the key store registered, a load would move the code out of the
  // file at once and leave nothing for the call under test to do.
  StationConfig settings = StationConfig::read(app_);
  ASSERT_TRUE(StationConfig::save_key_store_choice(app_, settings, store));
  EXPECT_EQ(stored_token(), "PAIR-1");
  const StationConfig saved = StationConfig::read(app_);
  // The file named no key store before, so the choice recorded here comes from the store passed to
  // the call.
  EXPECT_EQ(saved.keystore, GetParam());
  EXPECT_EQ(saved.auth_code, std::nullopt);
  EXPECT_EQ(saved.server, "s");
}

TEST_P(StationConfigTokenTest, SaveKeyStoreChoiceSavesNothingWhenThePutFails) {
  const std::string original = R"({"server":"s","auth_code":"PAIR-1"})";
  write_settings(app_, original);
  const KeyStore store = app_.register_key_store(GetParam());
  refuse_puts();
  StationConfig settings = StationConfig::read(app_);
  EXPECT_FALSE(StationConfig::save_key_store_choice(app_, settings, store));
  // Neither the choice nor the removal of the code reached the file. A recorded choice without the
  // stored token would lose the pairing.
  EXPECT_EQ(settings_file_text(app_), original);
}

// The kind's text becomes the end of each test name, so a failure shows which key store it
// happened with.
INSTANTIATE_TEST_SUITE_P(BothKinds, StationConfigTokenTest, ::testing::Values(KeyStoreKind::file, KeyStoreKind::os),
                         [](const auto& info) { return std::string(key_store_kind_text(info.param)); });

TEST(StationConfigToken, SaveWithTokenNeedsTheKeyStore) {
  TestApp app;
  // Even settings without a code are refused, because having none means removing the stored entry,
  // which also needs the key store.
  EXPECT_EQ(got(StationConfig::save_with_token(app, {})), "The console's key store is not ready.");
  EXPECT_FALSE(fs::exists(app.settings_file()));
}

TEST(StationConfigToken, ARefusedCredentialDeletionLeavesTheFileUnwritten) {
  TestApp app;
  app.register_key_store(KeyStoreKind::os);
  app.credentials->set(std::string(kService), "device-token", "5041495231");  // "PAIR1"
  app.credentials->fail_removes(store_failure("refused"));
  // These settings have no code and were not loaded, so the unread flag is not set and the save
  // means "remove the entry". That is the call the credential store is told to refuse.
  StationConfig settings;
  settings.server = "s";
  EXPECT_EQ(got(StationConfig::save_with_token(app, settings)), "The system key store could not be changed: refused");
  EXPECT_FALSE(fs::exists(app.settings_file()));
}

TEST(StationConfigUpdate, ChangesFromManyThreadsAreAllKept) {
  TestApp app;
  app.register_key_store(KeyStoreKind::file);
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&app, i] {
      // The read, the change and the write must be one uninterrupted step. If two threads both
      // read a list of three tools and each added one, both would write four and one tool would be
      // lost.
      auto changed = StationConfig::update(app, [i](StationConfig& settings) {
        // The list does not exist until the first thread's change, and pushing onto an empty
        // optional is undefined.
        if (!settings.tools) settings.tools.emplace();
        settings.tools->push_back("tool-" + std::to_string(i));
        return util::ok();
      });
      EXPECT_TRUE(changed);
    });
  }
  for (auto& thread : threads) thread.join();
  const auto tools = StationConfig::read(app).tools;
  ASSERT_TRUE(tools);
  // Only the count is checked, since the order depends on which thread went first.
  EXPECT_EQ(tools->size(), static_cast<std::size_t>(kThreads));
}

TEST(StationConfigUpdate, AFailedChangeSavesNothing) {
  TestApp app;
  app.register_key_store(KeyStoreKind::file);
  EXPECT_EQ(got(StationConfig::update(app,
                                      [](StationConfig& settings) {
                                        // The change is made before the failure is returned, which
                                        // shows that a half-made change is thrown away with the
                                        // settings it was made on.
                                        settings.server = "changed";
                                        // Wrapped in `util::Status` so that the lambda returns the
                                        // status type itself and not the type of the failure
                                        // helper.
                                        return util::Status(util::fail("Choose a stage."));
                                      })),
            "Choose a stage.");
  EXPECT_FALSE(fs::exists(app.settings_file()));
}

}  // namespace
}  // namespace core
