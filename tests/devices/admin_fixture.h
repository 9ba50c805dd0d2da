// What the Hardware & Legal command tests share: the operators fixture's encrypted database, clock
// and people, plus the application handle (station settings in a temporary folder), the dispatcher
// with every command, a Documents folder of its own, and protocol profile documents made from the
// simulator's.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "brv_weigh/protocol/builtin.h"
#include "core/station_config.h"
#include "devices/fixture.h"
#include "kernel/app.h"
#include "app/commands.h"
#include "kernel/dispatcher.h"
#include "operators/fixture.h"
#include "scale/config.h"
#include "scale/devices_document.h"
#include "scale/profile_registry.h"
#include "scale/weigh_profiles.h"

namespace devices_test {

using nlohmann::json;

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

class AdminFixture : public operators_test::OperatorsFixture {
 protected:
  AdminFixture() {
    states_.manage(app_);
    states_.manage(profiles_);
    states_.manage(store_);
    states_.manage(ops_);
    EXPECT_TRUE(app::register_commands(dispatcher_).has_value());
    std::filesystem::create_directories(documents_);
  }

  kernel::Answer call(std::string_view name, json args = json::object()) {
    return dispatcher_.call(name, std::move(args));
  }
  // The answer as the front end sees it: the result, or the sentence as a JSON string.
  std::string answer(std::string_view name, json args = json::object()) { return call(name, std::move(args)).as_json(); }

  void sign_in_admin() {
    add_person("op-ada", "Ada", operators::OperatorRole::console_admin, "111111");
    sign_in("op-ada");
  }

  // Saves the devices document in station.json.
  void save_devices(const scale::config::DevicesConfig& document) {
    core::StationConfig settings = core::StationConfig::read(*app_);
    settings.devices = scale::config::to_value(document);
    ASSERT_TRUE(core::StationConfig::save(*app_, settings).has_value());
  }
  static scale::config::DeviceConfig device_named(std::string id, std::optional<std::string> profile) {
    scale::config::DeviceConfig device = scale::config::migrated_device("COM3", 9600);
    device.id = std::move(id);
    device.weigh_profile = std::move(profile);
    return device;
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

  const std::filesystem::path home_ = folder_ / "home";
  const std::filesystem::path documents_ = home_ / "Documents";
  ScopedEnv home_env_{"HOME", home_.string()};
  ScopedEnv config_env_{"XDG_CONFIG_HOME", (home_ / ".config").string()};
  kernel::States states_;
  std::shared_ptr<scale::driver::ProfileRegistry> profiles_ = std::make_shared<scale::driver::ProfileRegistry>();
  std::shared_ptr<kernel::App> app_ = std::make_shared<kernel::App>(states_, folder_ / "config", folder_ / "data");
  kernel::Dispatcher dispatcher_{states_, events_, 1, 1};
};

}  // namespace devices_test
