// About / Legal: the answer's keys and their order, the devices with their legal and seal state,
// the library's own texts, the key store kind, the storage and tamper warnings; and the same
// answer from the real program's one-call door.
#include "devices/about_legal.h"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <filesystem>

#include "audit/list.h"
#include "core/product_config.h"
#include "core/fake_credential_store.h"
#include "core/temp_folder.h"
#include "devices/fixture.h"
#include "host/program_driver.h"
#include "scale/module.h"
#include "scale/seal.h"
#include "util/text.h"

namespace devices {
namespace {

using namespace devices_test;

// Checks the about_legal answer at two levels. This fixture calls the command inside the test
// process, with devices, key store and audit entries set up by hand, and compares the JSON with
// what the scale and OpenSSL code report directly. ProgramDoor, further down, starts the built
// programs one call at a time on a temporary data folder, so there state passes from call to call
// through files alone. Key order has to be checked on the raw answer text, before it is parsed
// into Json.
class AboutLegal : public DevicesFixture {
 protected:
  Json about() {
    auto answer = call("about_legal");
    EXPECT_TRUE(answer.ok) << answer.sentence;
    return Json::parse(answer.ok ? answer.json : "{}");
  }
  // Parses with ordered_json, which keeps the keys as they stand in the text; the plain nlohmann
  // type sorts them and would hide a changed order.
  std::vector<std::string> keys_in_order(const std::string& text) {
    std::vector<std::string> keys;
    const auto parsed = nlohmann::ordered_json::parse(text);
    for (const auto& [key, value] : parsed.items()) keys.push_back(key);
    return keys;
  }
};

TEST_F(AboutLegal, AnswersEveryFactInItsOrder) {
  const auto answer = call("about_legal");
  ASSERT_TRUE(answer.ok) << answer.sentence;
  EXPECT_EQ(keys_in_order(answer.json),
            (std::vector<std::string>{"app", "serial_module_version", "serial_module_checksum", "openssl", "database",
                                      "keystore", "key_protection", "binding", "devices", "notice",
                                      "storage_problem", "tamper"}));
  const Json facts = Json::parse(answer.json);
  EXPECT_EQ(facts["serial_module_version"], "2.0.0");
  EXPECT_EQ(facts["serial_module_checksum"], scale::module_checksum());
  EXPECT_EQ(facts["database"], "Encrypted (SQLCipher)");
  EXPECT_EQ(facts["keystore"], "file");
  EXPECT_EQ(facts["binding"], Json({{"console", nullptr}, {"console_id", nullptr}, {"organization", nullptr},
                                    {"organization_name", nullptr}}));
  EXPECT_EQ(facts["devices"], Json::array());
  EXPECT_EQ(facts["notice"], kPeripheralNotice);
  EXPECT_EQ(facts["storage_problem"], nullptr);
  EXPECT_EQ(facts["tamper"], nullptr);
  EXPECT_EQ(facts["app"]["version"], core::product_config().product_details.version);
  EXPECT_TRUE(audit_entries().empty());  // it writes nothing
}

TEST_F(AboutLegal, OpensslFactsAreWhatTheLinkedLibraryReports) {
  const auto facts = openssl_facts();
  EXPECT_EQ(keys_in_order(facts.dump()),
            (std::vector<std::string>{"version", "config_dir", "engines_dir", "modules_dir", "build_options"}));
  // Expected values are read from the linked library at run time, so the test holds for another
  // OpenSSL build too.
  EXPECT_EQ(facts["version"], OpenSSL_version(OPENSSL_VERSION));
  EXPECT_EQ(facts["config_dir"], OpenSSL_version(OPENSSL_DIR));
  EXPECT_EQ(facts["engines_dir"], OpenSSL_version(OPENSSL_ENGINES_DIR));
  EXPECT_EQ(facts["modules_dir"], OpenSSL_version(OPENSSL_MODULES_DIR));
  EXPECT_EQ(facts["build_options"], nlohmann::ordered_json({OpenSSL_version(OPENSSL_PLATFORM),
                                                            OpenSSL_version(OPENSSL_CFLAGS), "config loading off at start"}));
}

// The legal flag is set on four of the five devices, yet legal_for_trade is expected for wb alone:
// the simulator connection, the generic type and the TCP connection each turn it off in the
// answer.
TEST_F(AboutLegal, ListsEveryReadableDeviceWithItsLegalAndSealState) {
  auto legal = serial_scale("wb", "Weighbridge");
  legal.legal.legal_for_trade = true;
  auto simulated = serial_scale("sim", "Simulator");
  simulated.connection = scale::config::Connection::simulator;
  simulated.legal.legal_for_trade = true;
  auto generic = serial_scale("gen", "Display");
  generic.device_type = scale::config::DeviceType::generic;
  generic.legal.legal_for_trade = true;
  auto networked = serial_scale("tcp", "Gate scale");
  networked.connection = scale::config::Connection::tcp;
  networked.tcp = scale::config::TcpConfig{"10.0.0.5", 4001, scale::config::TcpProtocol::tcp, 3000, 100, false};
  networked.legal.legal_for_trade = true;
  // A printer on a serial port; the device checks refuse the legal flag on a printer.
  auto printer = serial_scale("prn", "Tickets");
  printer.device_type = scale::config::DeviceType::printer;
  save_devices({legal, simulated, generic, networked, printer});
  // An entry that cannot be read is kept aside and not listed.
  ASSERT_TRUE(core::StationConfig::update(*app_, [](core::StationConfig& settings) {
                // Pushed into the raw JSON, past the typed document the other devices are saved
                // through. The count of five below shows that the entry neither appears nor makes
                // the command fail.
                settings.devices["devices"].push_back(Json{{"id", 7}});
                return util::ok();
              }).has_value());

  const Json devices = about()["devices"];
  const char* ids[] = {"wb", "sim", "gen", "tcp", "prn"};
  const bool expected_legal[] = {true, false, false, false, false};
  ASSERT_EQ(devices.size(), std::size(ids));
  for (std::size_t i = 0; i < std::size(ids); ++i) {
    SCOPED_TRACE(ids[i]);
    EXPECT_EQ(devices[i]["id"], ids[i]);
    EXPECT_EQ(devices[i]["legal_for_trade"], expected_legal[i]);
    EXPECT_EQ(devices[i]["verified"], false);
    // The expected hashes are worked out from the device as saved, not from the local variable. No
    // seal has been acknowledged in this test, hence verified is false for each device.
    const auto seal = scale::device_seal(*store_, *saved().device(ids[i]), *profiles_);
    EXPECT_EQ(devices[i]["config_hash"], seal.config_hash);
    EXPECT_EQ(devices[i]["seal_hash"], seal.seal_hash);
    EXPECT_EQ(keys_in_order(devices[i].dump()),
              (std::vector<std::string>{"config_hash", "id", "legal_for_trade", "name", "seal_hash", "verified"}));
  }
}

TEST_F(AboutLegal, CarriesTheStorageProblemAndTheOpenTamperWarning) {
  // The command picks the problem up from the shared states; the first test registers none and
  // gets null. The database text is the same either way.
  states_.manage(std::make_shared<kernel::StorageProblem>(kernel::StorageProblem{"The saved data can't be opened."}));
  store_->audit({.action = "audit.tamper_detected"});
  Json facts = about();
  EXPECT_EQ(facts["storage_problem"], "The saved data can't be opened.");
  EXPECT_EQ(facts["database"], "Encrypted (SQLCipher)");
  EXPECT_EQ(facts["tamper"]["action"], "audit.tamper_detected");
  // The acknowledgement follows the detection in the log and closes it, so tamper goes back to
  // null.
  store_->audit({.action = "audit.tamper_acknowledged"});
  EXPECT_EQ(about()["tamper"], nullptr);
}

TEST_F(AboutLegal, FailsWhenTheTamperStateCannotBeRead) {
  // The newest detection edited outside the console so that it no longer reads as an entry.
  store_->audit({.action = "audit.tamper_detected"});
  {
    auto locked = store_->lock();
    // The trigger blocks edits to audit_log, so it has to be dropped before the UPDATE can run.
    // The inner braces give the lock back before the command reads the same store.
    ASSERT_TRUE(locked->execute_batch("DROP TRIGGER audit_log_no_edit; UPDATE audit_log SET at = X'00';").has_value());
  }
  const auto answer = call("about_legal");
  // An unreadable log must fail the whole answer; a null tamper here would look the same as having
  // no warning.
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.sentence, "The console's audit log could not be checked for changes made outside the console.");
}

TEST_F(AboutLegal, NamesTheCredentialStoreAsOs) {
  // Takes the place of the file key store seen in the first test. The fake credential store keeps
  // the machine's own out of the test.
  states_.manage(std::make_shared<core::KeyStore>(home_ / "keys", core::KeyStoreKind::os,
                                                  core::Credentials{std::make_shared<core_test::FakeCredentialStore>(), "t"},
                                                  platform::KeyFileSeal::for_identity("test-machine", 1000)));
  EXPECT_EQ(about()["keystore"], "os");
  EXPECT_EQ(about()["key_protection"], kProtectionSystemStore);
}

TEST_F(AboutLegal, SaysHowTheKeyFilesAreSealed) {
  core_test::TempFolder secrets("about-secret");
  const auto secret_file = secrets.path() / "app-key-seal" / "secret";
  std::filesystem::create_directories(secret_file.parent_path());
  core_test::write_bytes(secret_file, "damaged");
  struct Case {
    const char* name;
    platform::KeyFileSeal seal;
    std::string protection;
  } cases[] = {
      {"the older seal", platform::KeyFileSeal::for_identity("test-machine", 1000), kProtectionMachineOnly},
      {"a secret that cannot be used", platform::KeyFileSeal::for_this_machine(secret_file),
       fmt::format(fmt::runtime(kProtectionUnusable), secret_file.string())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(key_protection(core::KeyStore(home_ / "keys", core::KeyStoreKind::file,
                                            core::Credentials{std::make_shared<core_test::FakeCredentialStore>(), "t"},
                                            c.seal)),
              c.protection);
  }
  // With the damaged file gone, the same path must give a usable seal: a missing secret is
  // accepted where a damaged one is reported as unusable. Without a machine id the seal is
  // unusable for another reason, so this last step is skipped, after the cases above have been
  // checked.
  std::filesystem::remove(secret_file);
  const auto seal = platform::KeyFileSeal::for_this_machine(secret_file);
  if (seal.protection() == platform::KeyFileSeal::Protection::unusable) GTEST_SKIP() << "this machine has no machine id";
  EXPECT_EQ(key_protection(core::KeyStore(home_ / "keys", core::KeyStoreKind::file,
                                          core::Credentials{std::make_shared<core_test::FakeCredentialStore>(), "t"}, seal)),
            fmt::format(fmt::runtime(kProtectionSecret), secret_file.string()));
}

TEST_F(AboutLegal, ReplacesBadUtf8OfLibraryTexts) {
  EXPECT_EQ(openssl_text(OPENSSL_VERSION), OpenSSL_version(OPENSSL_VERSION));
  // By default nlohmann's dump throws on invalid UTF-8, so a stray byte in the compiler flags
  // could otherwise cost the whole answer.
  EXPECT_TRUE(util::is_valid_utf8(openssl_text(OPENSSL_CFLAGS)));
}

// ---- through the real programs' one-call door ----

class ProgramDoor : public ::testing::Test {
 protected:
  ProgramDoor() { std::filesystem::create_directories(home_.path() / "Documents"); }
  // Runs one call in its own process, with HOME and XDG_CONFIG_HOME inside the temporary folder so
  // that the user's real folders stay out of it. The data folder is the same for each call, which
  // lets a call see what an earlier one saved.
  std::string call(const char* program, const std::string& name, const std::string& args) {
    const std::string env =
        "HOME='" + home_.path().string() + "' XDG_CONFIG_HOME='" + (home_.path() / "xdg").string() + "' ";
    return host_test::call_program(program, home_.path() / "data", name, args, {.env = env, .merge_stderr = true}).out;
  }
  // Writes station.json whole, replacing whatever an earlier call or test step left in it. An
  // acknowledged seal outlives this, as the seal test shows, so it is not kept in that file.
  void write_devices(const std::vector<scale::config::DeviceConfig>& devices) {
    scale::config::DevicesConfig document;
    document.devices = devices;
    core::StationConfig settings;
    settings.devices = scale::config::to_value(document);
    std::filesystem::create_directories(home_.path() / "data");
    core_test::write_bytes(home_.path() / "data" / "station.json", core::station_config_text(settings));
  }
  core_test::TempFolder home_{"legal-door"};
};

TEST_F(ProgramDoor, AboutLegalAnswersFromTheConsole) {
  const Json facts = Json::parse(call(CONSOLE_PROGRAM, "about_legal", "{}"));
  EXPECT_EQ(facts["serial_module_checksum"], scale::module_checksum());
  EXPECT_EQ(facts["openssl"]["build_options"].back(), "config loading off at start");
  EXPECT_EQ(facts["app"]["hardware_test"], false);
}

TEST_F(ProgramDoor, SealIsVerifiedOnlyBetweenAcknowledgementAndAProtectedChange) {
  write_devices({serial_scale("wb", "Weighbridge")});
  // Starts the program anew on each use, so the value comes from disk and not from memory.
  const auto verified = [&] { return Json::parse(call(HARDWARE_TEST_PROGRAM, "about_legal", "{}"))["devices"][0]["verified"]; };
  EXPECT_EQ(verified(), false);

  const Json acknowledged = Json::parse(call(HARDWARE_TEST_PROGRAM, "device_seal_ack", R"({"id":"wb","reason":"stamp checked"})"));
  EXPECT_EQ(acknowledged["verified"], true);
  EXPECT_EQ(acknowledged["verified_by"], "hardware-test");
  EXPECT_EQ(verified(), true);

  write_devices({serial_scale("wb", "Gate scale")});  // the name is not protected
  EXPECT_EQ(verified(), true);
  // The new third argument is covered by the seal, unlike the name. Verification ends with no
  // command run in between, because it is judged against the present settings when asked.
  write_devices({serial_scale("wb", "Gate scale", 19200)});
  EXPECT_EQ(verified(), false);
}

TEST_F(ProgramDoor, HardwareFileExportedAndImportedBackGivesNewSwitchedOffDevices) {
  write_devices({serial_scale("wb", "Weighbridge")});
  // An empty id list exports the saved device without naming it, and the import below then counts
  // 1. The answer is a JSON string holding the full path, while the import takes the bare file
  // name.
  const std::string path = Json::parse(call(HARDWARE_TEST_PROGRAM, "device_export", R"({"ids":[]})"));
  EXPECT_EQ(std::filesystem::path(path).parent_path(), home_.path() / "Documents" / "Dravenley Console Exports");
  const std::string name = std::filesystem::path(path).filename().string();
  EXPECT_EQ(call(HARDWARE_TEST_PROGRAM, "device_import", R"({"file":")" + name + R"(","reason":"copy"})"), "1\n");
  const auto saved = scale::config::DevicesConfig::from_value(
      core::parse_station_config(core_test::read_bytes(home_.path() / "data" / "station.json"))->devices);
  // The original stays first and the copy is added after it, so an import does not replace the
  // device it came from.
  ASSERT_EQ(saved.devices.size(), 2u);
  EXPECT_NE(saved.devices[1].id, "wb");
  EXPECT_FALSE(saved.devices[1].enabled);
  // A name that climbs out of the exports folder is refused with a sentence in place of the count.
  EXPECT_EQ(call(HARDWARE_TEST_PROGRAM, "device_import", R"({"file":"../x.json","reason":"copy"})"),
            "Choose a file from the Dravenley Console Exports folder.\n");
}

}  // namespace
}  // namespace devices
