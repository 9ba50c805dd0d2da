// What the data export and import tests share: the operators fixture's real encrypted database
// and people, an application whose settings, data folder and Documents sit in a temporary folder,
// this console's signing key, and the export and import commands on a dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/fake_credential_store.h"
#include "core/key_store.h"
#include "core/signing_key.h"
#include "core/station_config.h"
#include "core/temp_folder.h"
#include "databackup/commands.h"
#include "databackup/rows.h"
#include "devices/fixture.h"
#include "kernel/app.h"
#include "kernel/dispatcher.h"
#include "operators/fixture.h"

namespace databackup_test {

using Json = nlohmann::json;
using Role = operators::OperatorRole;
namespace fs = std::filesystem;

// Repeats one byte 32 times as the seed, so the same fill gives the same key in each run, and
// another fill makes a key for a different console.
inline core::ConsoleSigningKey key_from(std::uint8_t fill) {
  const std::vector<std::uint8_t> seed(32, fill);
  return core::ConsoleSigningKey::from_seed(seed).value();
}

// Members are built in the order they are declared, after the base fixture's own. The temporary
// folder comes first because the environment values and the application's paths are taken from it,
// and states_ comes before app_ and dispatcher_, which are built with it. Keep that order when
// adding a member.
class DataFixture : public operators_test::OperatorsFixture {
 protected:
  DataFixture() {
    // With this folder present, exports go to the place exports() names. A test of the home folder
    // case has to remove it first.
    fs::create_directories(home_.path() / "Documents");
    databackup::register_commands(dispatcher_);
    states_.manage(store_);
    states_.manage(ops_);
    states_.manage(app_);
    states_.manage(std::make_shared<kernel::StorageProblem>());
    // The key store is of the file kind, inside the temporary folder, with a fake credential store
    // and a fixed machine identity, so the tests don't depend on the keys of the PC they run on.
    states_.manage(std::make_shared<core::KeyStore>(home_.path() / "keys", core::KeyStoreKind::file,
                                                    core::Credentials{std::make_shared<core_test::FakeCredentialStore>(), "test"},
                                                    platform::KeyFileSeal::for_identity("test-machine", 1000)));
    // The application gets a copy of key_, so a test that passes key_ straight to an import uses
    // the same key as the commands.
    states_.manage(std::make_shared<core::ConsoleSigningKey>(key_));
    add_person("op-ada", "Ada", Role::console_admin, "111111");
    add_person("op-cat", "Cat", Role::console_admin, "333333");
    add_person("op-bo", "Bo", Role::operator_, "222222");
  }

  kernel::Answer call(std::string_view name, Json args = Json::object()) { return dispatcher_.call(name, std::move(args)); }

  // Holds only while Documents exists and no user-dirs.dirs names another folder.
  fs::path exports() const { return home_.path() / "Documents" / "Dravenley Console Exports"; }
  fs::path data() const { return home_.path() / "data"; }

  // Keeps `device` as the station settings' `last_device` (null: never connected).
  void connect(const Json& device) {
    auto saved = core::StationConfig::update(*app_, [&](core::StationConfig& settings) {
      if (device.is_null()) settings.last_device.reset();
      else settings.last_device = device;
      return util::ok();
    });
    // A failed ASSERT leaves only this helper; the test that called it goes on, marked as failed.
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }
  void connect_to_org(const Json& org_id, const std::string& name = "Gate 1") {
    connect({{"name", name}, {"device_id", 7}, {"org_id", org_id}, {"organization", "Acme"}});
  }

  void insert(std::string_view table, const Json& row) {
    // The lock is held to the end of the method, over both the reading of the columns and the
    // insert.
    auto locked = store_->lock();
    auto columns = databackup::table_columns(locked.connection(), table);
    ASSERT_TRUE(columns.has_value());
    auto inserted = databackup::insert_row(locked.connection(), table, *columns, row);
    ASSERT_TRUE(inserted.has_value()) << inserted.error();
    // The call can succeed and still answer false; that fails the test too, and prints the row.
    ASSERT_TRUE(*inserted) << row.dump();
  }
  std::vector<Json> rows(std::string_view table) {
    auto locked = store_->lock();
    auto found = databackup::table_rows(locked.connection(), table);
    // EXPECT, because ASSERT can't be used in a method that returns a value; after a failure the
    // caller gets an empty list.
    EXPECT_TRUE(found.has_value());
    return found.value_or(std::vector<Json>{});
  }
  void write_data_file(const std::string& relative, const std::string& bytes) {
    fs::create_directories((data() / relative).parent_path());
    core_test::write_bytes(data() / relative, bytes);
  }

  core_test::TempFolder home_{"databackup-home"};
  devices_test::ScopedEnv home_env_{"HOME", home_.path().string()};
  devices_test::ScopedEnv config_env_{"XDG_CONFIG_HOME", (home_.path() / "xdg-config").string()};
  kernel::States states_;
  std::shared_ptr<kernel::App> app_ = std::make_shared<kernel::App>(states_, home_.path() / "config", home_.path() / "data");
  core::ConsoleSigningKey key_ = key_from(0x5a);
  kernel::Dispatcher dispatcher_{states_, events_, 1, 1};
};

// Rows as the console's own saves would write them.
inline Json entry_row(const std::string& ref, const std::string& at, const Json& fields, const Json& photos = Json::array()) {
  // Fields and photos are stored as JSON text, not as nested values: an empty object becomes "{}"
  // and the default photos "[]".
  return {{"client_ref", ref}, {"recorded_at", at}, {"fields", fields.dump()}, {"photos", photos.dump()},
          {"state", "pending"}};
}
// The tare decides three columns: a null tare leaves tare, tare_at and tare_state null, while a
// tare of 500 is stored with tare_at equal to gross_at and the state "pending".
inline Json weighment_row(const std::string& ref, const std::string& gross_at, double gross, const Json& tare) {
  return {{"client_ref", ref},     {"vehicle_number", "KA01AB1234"}, {"details", "{}"},
          {"weight_unit", "kg"},   {"gross", gross},                 {"gross_at", gross_at},
          {"gross_state", "synced"}, {"tare", tare},                 {"tare_at", tare.is_null() ? Json() : Json(gross_at)},
          {"tare_state", tare.is_null() ? Json() : Json("pending")}};
}

}  // namespace databackup_test
