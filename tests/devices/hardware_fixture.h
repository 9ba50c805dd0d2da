// What the hardware command tests share: the operators fixture (a real console database, people
// and sign-in) with an application over temporary folders whose states hold the store, the
// operators, a key store and a Reader, plus helpers to read and write the saved devices.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/fake_credential_store.h"
#include "core/key_store.h"
#include "core/station_config.h"
#include "json/read.h"
#include "kernel/app.h"
#include "app/commands.h"
#include "kernel/dispatcher.h"
#include "operators/fixture.h"
#include "platform/key_file_seal.h"
#include "scale/config_json.h"
#include "scale/devices_document.h"
#include "serial/reader.h"
#include "scale/profile_registry.h"

namespace hardware_test {

inline constexpr char kAdmin[] = "admin-1";
inline constexpr char kSecondAdmin[] = "admin-2";
inline constexpr char kOperator[] = "op-1";
inline constexpr char kAdminPin[] = "135790";
inline constexpr char kSecondPin[] = "246801";

class HardwareFixture : public operators_test::OperatorsFixture {
 protected:
  HardwareFixture() {
    states_.manage(app_);
    states_.manage(profiles_);
    states_.manage(store_);
    states_.manage(ops_);
    states_.manage(reader_);
    states_.manage(std::make_shared<core::KeyStore>(
        folder_.path() / "keys", core::KeyStoreKind::file,
        core::Credentials{std::make_shared<core_test::FakeCredentialStore>(), "devices-test"},
        platform::KeyFileSeal::for_identity("test-machine", 1000)));
    add_person(kAdmin, "Asha", operators::OperatorRole::console_admin, kAdminPin);
    add_person(kSecondAdmin, "Bela", operators::OperatorRole::console_admin, kSecondPin);
    add_person(kOperator, "Chen", operators::OperatorRole::operator_, "111222");
    EXPECT_TRUE(app::register_commands(dispatcher_).has_value());
  }
  ~HardwareFixture() override { reader_->stop_all(); }

 public:
  // A device record read as the front end would send it.
  static scale::config::DeviceConfig device_of(const nlohmann::json& value) {
    auto device = json::read_value<scale::config::DeviceConfig>(value);
    EXPECT_TRUE(device.has_value()) << value.dump();
    return device.value_or(scale::config::DeviceConfig{});
  }
  static nlohmann::json simulator_scale(std::string id, std::string name = "Bridge sim") {
    return {{"id", std::move(id)}, {"name", std::move(name)}, {"device_type", "scale"}, {"connection", "simulator"}};
  }
  static nlohmann::json weigh_scale(std::string id, std::string name = "Bench sim") {
    return {{"id", std::move(id)}, {"name", std::move(name)}, {"device_type", "weigh_scale"},
            {"connection", "simulator"}};
  }
  static nlohmann::json serial_device(std::string id, std::string name, std::string type, std::string port) {
    nlohmann::json device = {{"id", std::move(id)}, {"name", std::move(name)}, {"device_type", std::move(type)},
                             {"connection", "serial"}, {"serial", {{"port", std::move(port)}}}};
    return device;
  }
  static nlohmann::json printer_device(std::string id, std::string name = "Gate printer") {
    return {{"id", std::move(id)}, {"name", std::move(name)}, {"device_type", "printer"}, {"connection", "simulator"}};
  }

 protected:
  // Writes the devices document straight into station.json.
  void write_devices(const scale::config::DevicesConfig& devices) {
    auto settings = core::StationConfig::load(*app_);
    ASSERT_TRUE(scale::config::save_devices(*app_, settings, devices).has_value());
  }
  // Writes `devices`, then `raw` as one more element of the saved devices array, as a hand edit
  // would leave it (an entry that fails the device checks is kept aside when loaded).
  void write_devices_with(const scale::config::DevicesConfig& devices, const nlohmann::json& raw) {
    write_devices(devices);
    auto settings = core::StationConfig::load(*app_);
    settings.devices["devices"].push_back(raw);
    ASSERT_TRUE(core::StationConfig::save_with_token(*app_, settings).has_value());
  }
  scale::config::DevicesConfig saved() const {
    return scale::config::DevicesConfig::from_value(core::StationConfig::load(*app_).devices);
  }

  kernel::Answer call(std::string_view name, nlohmann::json args) { return dispatcher_.call(name, std::move(args)); }

  kernel::States states_;
  std::shared_ptr<scale::driver::ProfileRegistry> profiles_ = std::make_shared<scale::driver::ProfileRegistry>();
  std::shared_ptr<kernel::App> app_ =
      std::make_shared<kernel::App>(states_, folder_.path() / "config", folder_.path() / "data");
  std::shared_ptr<serial::Reader> reader_ = std::make_shared<serial::Reader>();
  kernel::Dispatcher dispatcher_{states_, events_, 1, 1};
};

}  // namespace hardware_test
