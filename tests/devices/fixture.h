// What the Hardware & Legal command tests share: the operators fixture (a real console database,
// people, sign-in), an application with its station settings in a temporary folder, a signing key,
// a Documents folder of its own for the exports, and the legal commands on a dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/fake_credential_store.h"
#include "core/key_store.h"
#include "core/signing_key.h"
#include "core/station_config.h"
#include "core/temp_folder.h"
#include "devices/legal_commands.h"
#include "kernel/app.h"
#include "kernel/dispatcher.h"
#include "operators/fixture.h"
#include "scale/config.h"
#include "scale/config_json.h"
#include "scale/devices_document.h"
#include "scale/profile_registry.h"

namespace devices_test {

using Json = nlohmann::json;
using Role = operators::OperatorRole;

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

class DevicesFixture : public operators_test::OperatorsFixture {
 protected:
  DevicesFixture() {
    std::filesystem::create_directories(home_.path() / "Documents");
    devices::register_legal_commands(dispatcher_);
    states_.manage(store_);
    states_.manage(ops_);
    states_.manage(app_);
    states_.manage(profiles_);
    states_.manage(std::make_shared<core::KeyStore>(home_.path() / "keys", core::KeyStoreKind::file,
                                                    core::Credentials{std::make_shared<core_test::FakeCredentialStore>(), "test"},
                                                    platform::KeyFileSeal::for_identity("test-machine", 1000)));
    states_.manage(std::make_shared<kernel::StorageProblem>());
    states_.manage(std::make_shared<core::ConsoleSigningKey>(key_));
    add_person("op-ada", "Ada", Role::console_admin, std::nullopt);
    add_person("op-bo", "Bo", Role::operator_, std::nullopt);
  }

  kernel::Answer call(std::string_view name, Json args = Json::object()) { return dispatcher_.call(name, std::move(args)); }
  // The answer as the front end receives it.
  std::string answer_text(std::string_view name, Json args = Json::object()) { return call(name, std::move(args)).as_json(); }

  void save_devices(const std::vector<scale::config::DeviceConfig>& devices) {
    auto saved = scale::config::update_devices(*app_, [&](scale::config::DevicesConfig& document) {
      document.devices = devices;
      return util::ok();
    });
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }
  scale::config::DevicesConfig saved_devices() {
    return scale::config::DevicesConfig::from_value(core::StationConfig::load(*app_).devices);
  }
  std::filesystem::path exports() const { return home_.path() / "Documents" / "Dravenley Console Exports"; }

  static core::ConsoleSigningKey key_from(std::uint8_t fill) {
    const std::vector<std::uint8_t> seed(32, fill);
    return core::ConsoleSigningKey::from_seed(seed).value();
  }

  core_test::TempFolder home_{"devices-home"};
  ScopedEnv home_env_{"HOME", home_.path().string()};
  ScopedEnv config_env_{"XDG_CONFIG_HOME", (home_.path() / "xdg-config").string()};
  kernel::States states_;
  std::shared_ptr<scale::driver::ProfileRegistry> profiles_ = std::make_shared<scale::driver::ProfileRegistry>();
  std::shared_ptr<kernel::App> app_ =
      std::make_shared<kernel::App>(states_, home_.path() / "config", home_.path() / "data");
  core::ConsoleSigningKey key_ = key_from(0x5a);
  kernel::Dispatcher dispatcher_{states_, events_, 1, 1};
};

}  // namespace devices_test
