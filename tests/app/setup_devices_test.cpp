// The device half of setup on real folders and a real encrypted database: weight locks kept across
// restarts, the old scale settings moved into a device, demo hardware renamed, the chosen scales
// followed and the enabled devices started.
#include "app/setup_devices.h"

#include <gtest/gtest.h>

#include "audit/anchor.h"
#include "core/fake_credential_store.h"
#include "core/station_config.h"
#include "core/temp_folder.h"
#include "app/setup.h"
#include "scale/devices_document.h"
#include "serial/reader.h"
#include "scale/profile_registry.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// One run of the console. Members are destroyed in reverse order, so this struct lets go of its
// App before the States it was built on.
struct Started {
  kernel::States states;
  std::shared_ptr<kernel::App> app;
  util::Status status;

  serial::Reader& reader() { return states.get<serial::Reader>(); }
  // Lists the audit log's actions, oldest first. It holds the store's lock until it returns.
  std::vector<std::string> actions() {
    std::vector<std::string> out;
    auto locked = states.get<vehicle::Store>().lock();
    auto query = locked->prepare("SELECT action FROM audit_log ORDER BY seq");
    while (query && *query->step()) out.push_back(query->column_text(0));
    return out;
  }
  // Reads the row that a restart would read, not the Reader's memory. Gives nullopt when nothing
  // has been saved yet.
  std::optional<std::string> saved_locks() {
    auto locked = states.get<vehicle::Store>().lock();
    auto query = locked->prepare("SELECT value FROM cache WHERE key = 'scale-locks'");
    if (!query || !*query->step()) return std::nullopt;
    return query->column_text(0);
  }
};

// Each start() works on the same folders and credentials, so calling it again after the earlier
// run is destroyed amounts to restarting the console.
class SetupDevices : public ::testing::Test {
 protected:
  // The Reader and the profile registry are managed before setup_console, which restores locks and
  // starts devices in them. The status is kept for the test to assert, as this function returns a
  // value.
  std::unique_ptr<Started> start() {
    auto run = std::make_unique<Started>();
    run->states.manage(std::make_shared<serial::Reader>());
    run->states.manage(std::make_shared<scale::driver::ProfileRegistry>());
    run->app = std::make_shared<kernel::App>(run->states, root.path() / "config", root.path() / "data");
    // The credential store and machine identity must be the same at every start, or a later one
    // could not open the database that the first encrypted.
    run->status = setup_console(*run->app, {credentials, platform::KeyFileSeal::for_identity("test-machine", 1000)});
    return run;
  }
  void write_settings(const std::string& text) {
    fs::create_directories(root.path() / "config");
    core_test::write_bytes(root.path() / "config" / "station.json", text);
  }
  // Loads the settings file again, so the tests see what setup saved and not what it holds in
  // memory.
  scale::config::DevicesConfig devices(Started& run) {
    return scale::config::DevicesConfig::from_value(core::StationConfig::load(*run.app).devices);
  }

  core_test::TempFolder root{"setup-devices"};
  std::shared_ptr<core_test::FakeCredentialStore> credentials = std::make_shared<core_test::FakeCredentialStore>();
};

// Locks differ only in their id. The fixed `at` is years old, yet such locks are honoured below,
// so a lock's age is taken from the issue time saved beside it and not from this field.
serial::LockedWeight lock_of(const char* id) {
  serial::LockedWeight lock;
  lock.weight = 15010;
  lock.unit = "kg";
  lock.at = 1'700'000'000;
  lock.lock_id = id;
  return lock;
}

TEST_F(SetupDevices, IssuedLocksSurviveARestartAndAUsedLockStaysUsed) {
  {
    auto run = start();
    ASSERT_TRUE(run->status) << run->status.error();
    EXPECT_FALSE(run->saved_locks());  // the first save came before the store was registered
    // Giving a lock back makes it an issued one, which spares the test a live scale. Each such
    // change also saves the list.
    run->reader().return_lock(lock_of("kept"));
    run->reader().return_lock(lock_of("used"));
    ASSERT_TRUE(run->reader().take_lock(lock_of("used")));
    ASSERT_TRUE(run->saved_locks());
  }
  {
    auto run = start();
    ASSERT_TRUE(run->status) << run->status.error();
    // check_lock only looks, while take_lock uses the lock up. Taking "kept" here is what makes
    // the next start refuse it.
    EXPECT_EQ(run->reader().check_lock(lock_of("used")).error(), serial::LOCK_GONE);
    EXPECT_TRUE(run->reader().take_lock(lock_of("kept")));
  }
  {
    auto run = start();
    EXPECT_EQ(run->reader().take_lock(lock_of("kept")).error(), serial::LOCK_GONE);
    run->reader().return_lock(lock_of("kept"));  // a refused record gives its weight back
  }
  auto run = start();
  EXPECT_TRUE(run->reader().check_lock(lock_of("kept")));
}

TEST_F(SetupDevices, LocksIssuedADayAgoAreNotHonouredAfterAStart) {
  const auto now = static_cast<std::uint64_t>(util::unix_ms(util::system_clock().now()));
  {
    auto run = start();
    ASSERT_TRUE(run->status) << run->status.error();
    // Writes the row without going through the Reader, so that the test can choose the issue
    // times: 25 hours is 90,000,000 ms, past the day's 86,400,000, and the other lock is one hour
    // old.
    ASSERT_TRUE(persist_scale_locks(
        run->states, serial::LocksSave{.list = serial::issued_locks_text({{now - 25 * 3'600'000ull, lock_of("old")},
                                                                          {now - 3'600'000ull, lock_of("hour")}})}));
  }
  auto run = start();
  // The start's own save came before the store was registered: the row still holds the old lock
  // until the Reader's next change.
  EXPECT_NE(run->saved_locks().value_or("").find(R"("lock_id":"old")"), std::string::npos);
  EXPECT_EQ(run->reader().check_lock(lock_of("old")).error(), serial::LOCK_GONE);
  EXPECT_TRUE(run->reader().check_lock(lock_of("hour")));
  // The row was rewritten during the two checks above, so this has to come after them; before them
  // the old lock is still found.
  EXPECT_EQ(run->saved_locks().value_or("").find(R"("lock_id":"old")"), std::string::npos);
}

// The old port and extra ports move into a devices document, and the old keys are then cleared.
// With no baud rate given the device gets 9600, and with no separate prep scale both roles follow
// the one device.
TEST_F(SetupDevices, OldScaleSettingsBecomeTheFirstDeviceOnce) {
  write_settings(R"({"serial_port": "COM4", "extra_ports": ["COM9"]})");
  {
    auto run = start();
    ASSERT_TRUE(run->status) << run->status.error();
    const auto document = devices(*run);
    ASSERT_EQ(document.devices.size(), 1u);
    const auto& device = document.devices[0];
    EXPECT_EQ(device.serial.port, "COM4");
    EXPECT_EQ(device.serial.baud, 9600u);
    EXPECT_TRUE(device.enabled);
    EXPECT_EQ(document.primary_scale, device.id);
    EXPECT_EQ(document.manual_ports, std::vector<std::string>{"COM9"});
    const auto settings = core::StationConfig::load(*run->app);
    EXPECT_FALSE(settings.serial_port);
    EXPECT_FALSE(settings.baud_rate);
    EXPECT_TRUE(settings.extra_ports.empty());
    EXPECT_EQ(run->reader().followed(serial::Role::weighbridge), device.id);
    EXPECT_EQ(run->reader().followed(serial::Role::prep), device.id);
    const auto actions = run->actions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "device.migrated"), 1);
    auto locked = run->states.get<vehicle::Store>().lock();
    auto query = locked->prepare("SELECT target, reason FROM audit_log WHERE action = 'device.migrated'");
    ASSERT_TRUE(query && *query->step());
    EXPECT_EQ(query->column_text(0), device.id);
    EXPECT_EQ(query->column_text(1), kMigratedReason);
  }
  // The audit log outlives the restart, so the count of one is the first start's entry; a second
  // migration would make it two.
  auto run = start();
  const auto actions = run->actions();
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "device.migrated"), 1);
}

// Without a port there is nothing to open, so the device is saved disabled, but the baud rate is
// kept.
TEST_F(SetupDevices, OnlyABaudRateGivesADisabledDevice) {
  write_settings(R"({"baud_rate": 19200})");
  auto run = start();
  const auto document = devices(*run);
  ASSERT_EQ(document.devices.size(), 1u);
  EXPECT_FALSE(document.devices[0].enabled);
  EXPECT_EQ(document.devices[0].serial.port, "");
  EXPECT_EQ(document.devices[0].serial.baud, 19200u);
}

// "truck" gives neither a type nor an enabled flag, yet is renamed as a weighbridge and started,
// which shows the defaults of both. The old serial_port is there to show that existing devices
// prevent a migration.
TEST_F(SetupDevices, DemoHardwareIsRenamedAndEnabledDevicesStart) {
  write_settings(R"({"serial_port": "COM4", "devices": {"schema_version": 1, "primary_scale": "truck",
    "prep_scale": "bench", "devices": [
    {"id": "truck", "name": "Demo weighbridge", "connection": "simulator"},
    {"id": "paper", "name": "Demo printer", "device_type": "printer", "connection": "simulator"},
    {"id": "bench", "name": "Demo Weigh Scale", "device_type": "weigh_scale", "connection": "simulator", "enabled": false},
    {"id": "wired", "name": "Demo weighbridge", "device_type": "generic", "serial": {"port": "/dev/ttyS9"}}]}})");
  auto run = start();
  ASSERT_TRUE(run->status) << run->status.error();
  const auto document = devices(*run);
  ASSERT_EQ(document.devices.size(), 4u);
  EXPECT_EQ(document.devices[0].name, "Simulation - Weighbridge");
  EXPECT_EQ(document.devices[1].name, "Simulation - Printer");
  EXPECT_EQ(document.devices[2].name, "Demo Weigh Scale");  // letter case differs
  EXPECT_EQ(document.devices[3].name, "Demo weighbridge");  // not a simulator
  {
    auto locked = run->states.get<vehicle::Store>().lock();
    auto query = locked->prepare("SELECT new_value FROM audit_log WHERE action = 'device.renamed'");
    // Both renames share one audit row, as a list in the order of the devices.
    ASSERT_TRUE(query && *query->step());
    EXPECT_EQ(query->column_text(0),
              R"([{"from":"Demo weighbridge","id":"truck","to":"Simulation - Weighbridge"},)"
              R"({"from":"Demo printer","id":"paper","to":"Simulation - Printer"}])");
  }
  const auto actions = run->actions();
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "device.migrated"), 0);  // devices already there
  // Running means started, not connected: nothing in this test provides /dev/ttyS9, which "wired"
  // names.
  EXPECT_TRUE(run->reader().is_running("truck"));
  EXPECT_TRUE(run->reader().is_running("wired"));
  // The printer is enabled by default just as "truck" is, but the Reader does not run it.
  EXPECT_FALSE(run->reader().is_running("paper"));
  EXPECT_FALSE(run->reader().is_running("bench"));
  EXPECT_EQ(run->reader().followed(serial::Role::weighbridge), "truck");
  // A role follows the scale chosen for it even while that device is disabled and not running.
  EXPECT_EQ(run->reader().followed(serial::Role::prep), "bench");
  // Ends the running devices while the run and its States still exist.
  run->reader().stop_all();
}

}  // namespace
}  // namespace app
