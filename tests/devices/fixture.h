// What the hardware, Hardware & Legal and printer command tests share: the operators fixture (a
// real console database, people, sign-in) with an application over temporary folders whose states
// hold the store, the operators, a key store, a signing key and a Reader; every command on a
// dispatcher; a home folder of its own (HOME, XDG_CONFIG_HOME and Documents for the exports); and
// helpers to read and write the saved devices. `People` chooses who is on the list at the start.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "brv_weigh/protocol/builtin.h"
#include "core/fake_credential_store.h"
#include "core/key_store.h"
#include "core/signing_key.h"
#include "core/station_config.h"
#include "json/read.h"
#include "kernel/app.h"
#include "kernel/dispatcher.h"
#include "operators/fixture.h"
#include "platform/key_file_seal.h"
#include "scale/config.h"
#include "scale/config_json.h"
#include "scale/devices_document.h"
#include "scale/profile_registry.h"
#include "scale/weigh_profiles.h"
#include "serial/reader.h"

namespace devices_test {

using Json = nlohmann::json;
using nlohmann::json;
using Role = operators::OperatorRole;

inline constexpr char kAdmin[] = "admin-1";
inline constexpr char kSecondAdmin[] = "admin-2";
inline constexpr char kOperator[] = "op-1";
inline constexpr char kAdminPin[] = "135790";
inline constexpr char kSecondPin[] = "246801";

// Sets an environment variable for the test's lifetime (each test runs in its own process).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline scale::config::DeviceConfig serial_scale(const std::string& id, const std::string& name, std::uint32_t baud = 9600) {
  scale::config::DeviceConfig device = scale::config::migrated_device("COM3", baud);
  device.id = id;
  device.name = name;
  return device;
}

// The simulator's document with another id, version and status: a profile whose samples pass.
inline json profile_value(std::string_view id, int version = 1, std::string_view status = "draft") {
  json document = json::parse(brv_weigh::protocol::builtin_simulator_profile_json());
  document["id"] = id;
  document["version"] = version;
  document["status"] = status;
  return document;
}
inline std::string profile_document(std::string_view id, int version = 1, std::string_view status = "draft") {
  return profile_value(id, version, status).dump(2);
}

// Who is on the console's list of people when a test starts.
enum class People {
  none,
  ada_and_bo,             // op-ada (Console Admin) and op-bo (Operator), no PINs
  admins_and_operator,    // kAdmin and kSecondAdmin (Console Admins), kOperator, with PINs
};

class DevicesFixture : public operators_test::OperatorsFixture {
 protected:
  explicit DevicesFixture(People people = People::ada_and_bo) {
    std::filesystem::create_directories(documents_);
    states_.manage(app_);
    states_.manage(profiles_);
    states_.manage(store_);
    states_.manage(ops_);
    states_.manage(reader_);
    states_.manage(std::make_shared<core::KeyStore>(
        home_ / "keys", core::KeyStoreKind::file,
        core::Credentials{std::make_shared<core_test::FakeCredentialStore>(), "devices-test"},
        platform::KeyFileSeal::for_identity("test-machine", 1000)));
    states_.manage(std::make_shared<kernel::StorageProblem>());
    states_.manage(std::make_shared<core::ConsoleSigningKey>(key_));
    EXPECT_TRUE(app::register_commands(dispatcher_).has_value());
    switch (people) {
      case People::none:
        break;
      case People::ada_and_bo:
        add_person("op-ada", "Ada", Role::console_admin, std::nullopt);
        add_person("op-bo", "Bo", Role::operator_, std::nullopt);
        break;
      case People::admins_and_operator:
        add_person(kAdmin, "Asha", Role::console_admin, kAdminPin);
        add_person(kSecondAdmin, "Bela", Role::console_admin, kSecondPin);
        add_person(kOperator, "Chen", Role::operator_, "111222");
        break;
    }
  }
  ~DevicesFixture() override { reader_->stop_all(); }

 public:
  // A device record read as the front end would send it.
  static scale::config::DeviceConfig device_of(const json& value) {
    auto device = ::json::read_value<scale::config::DeviceConfig>(value);
    EXPECT_TRUE(device.has_value()) << value.dump();
    return device.value_or(scale::config::DeviceConfig{});
  }
  static json simulator_scale(std::string id, std::string name = "Bridge sim") {
    return {{"id", std::move(id)}, {"name", std::move(name)}, {"device_type", "scale"}, {"connection", "simulator"}};
  }
  static json weigh_scale(std::string id, std::string name = "Bench sim") {
    return {{"id", std::move(id)}, {"name", std::move(name)}, {"device_type", "weigh_scale"},
            {"connection", "simulator"}};
  }
  static json serial_device(std::string id, std::string name, std::string type, std::string port) {
    return {{"id", std::move(id)}, {"name", std::move(name)}, {"device_type", std::move(type)},
            {"connection", "serial"}, {"serial", {{"port", std::move(port)}}}};
  }
  static json printer_device(std::string id, std::string name = "Gate printer") {
    return {{"id", std::move(id)}, {"name", std::move(name)}, {"device_type", "printer"}, {"connection", "simulator"}};
  }
  static scale::config::DeviceConfig device_named(std::string id, std::optional<std::string> profile) {
    scale::config::DeviceConfig device = scale::config::migrated_device("COM3", 9600);
    device.id = std::move(id);
    device.weigh_profile = std::move(profile);
    return device;
  }
  static core::ConsoleSigningKey key_from(std::uint8_t fill) {
    const std::vector<std::uint8_t> seed(32, fill);
    return core::ConsoleSigningKey::from_seed(seed).value();
  }

 protected:
  kernel::Answer call(std::string_view name, json args = json::object()) { return dispatcher_.call(name, std::move(args)); }
  // The answer as the front end receives it: the result, or the sentence as a JSON string.
  std::string answer(std::string_view name, json args = json::object()) { return call(name, std::move(args)).as_json(); }

  void sign_in_admin() {
    add_person("op-ada", "Ada", Role::console_admin, "111111");
    sign_in("op-ada");
  }

  // Replaces the saved devices in station.json as they are, unchecked.
  void save_devices(const scale::config::DevicesConfig& document) {
    core::StationConfig settings = core::StationConfig::read(*app_);
    settings.devices = scale::config::to_value(document);
    ASSERT_TRUE(core::StationConfig::save(*app_, settings).has_value());
  }
  void save_devices(const std::vector<scale::config::DeviceConfig>& devices) {
    auto saved = scale::config::update_devices(*app_, [&](scale::config::DevicesConfig& document) {
      document.devices = devices;
      return util::ok();
    });
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }
  // Saves the devices document the way the device commands do.
  void write_devices(const scale::config::DevicesConfig& devices) {
    auto settings = core::StationConfig::load(*app_);
    ASSERT_TRUE(scale::config::save_devices(*app_, settings, devices).has_value());
  }
  // Writes `devices`, then `raw` as one more element of the saved devices array, as a hand edit
  // would leave it (an entry that fails the device checks is kept aside when loaded).
  void write_devices_with(const scale::config::DevicesConfig& devices, const json& raw) {
    write_devices(devices);
    auto settings = core::StationConfig::load(*app_);
    settings.devices["devices"].push_back(raw);
    ASSERT_TRUE(core::StationConfig::save_with_token(*app_, settings).has_value());
  }
  scale::config::DevicesConfig saved() const {
    return scale::config::DevicesConfig::from_value(core::StationConfig::load(*app_).devices);
  }

  void store_profile(std::string_view id, std::string_view body) {
    auto locked = store_->lock();
    ASSERT_TRUE(scale::weigh_profiles::save(locked.connection(), id, body, std::nullopt).has_value());
  }
  std::vector<scale::weigh_profiles::StoredProfile> stored() {
    auto locked = store_->lock();
    return scale::weigh_profiles::imported(locked.connection());
  }
  std::filesystem::path write_file(const std::string& name, const std::string& bytes) {
    const auto path = folder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::filesystem::path exports() const { return documents_ / "Dravenley Console Exports"; }

  const std::filesystem::path home_ = folder_ / "home";
  const std::filesystem::path documents_ = home_ / "Documents";
  ScopedEnv home_env_{"HOME", home_.string()};
  ScopedEnv config_env_{"XDG_CONFIG_HOME", (home_ / ".config").string()};
  kernel::States states_;
  std::shared_ptr<scale::driver::ProfileRegistry> profiles_ = std::make_shared<scale::driver::ProfileRegistry>();
  std::shared_ptr<kernel::App> app_ = std::make_shared<kernel::App>(states_, folder_ / "config", folder_ / "data");
  std::shared_ptr<serial::Reader> reader_ = std::make_shared<serial::Reader>();
  core::ConsoleSigningKey key_ = key_from(0x5a);
  kernel::Dispatcher dispatcher_{states_, events_, 1, 1};
};

// Starts with nobody on the list; tests add and sign in whom they need.
class AdminFixture : public DevicesFixture {
 protected:
  AdminFixture() : DevicesFixture(People::none) {}
};

// Starts with two Console Admins and an Operator, each with a PIN.
class HardwareFixture : public DevicesFixture {
 protected:
  HardwareFixture() : DevicesFixture(People::admins_and_operator) {}
};

}  // namespace devices_test
