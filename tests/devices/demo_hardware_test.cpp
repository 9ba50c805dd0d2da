// The one-click demo hardware: what it adds, which roles it takes, what it leaves alone, who may
// add it, and that the new scales run.
#include "devices/demo_hardware.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "devices/fixture.h"
#include "devices/roles.h"
#include "util/uuid.h"

namespace devices {
namespace {

using devices_test::HardwareFixture;
using nlohmann::json;
using scale::config::DeviceType;

// Runs the demo hardware command through the dispatcher and follows its effects in four places:
// the answer, the saved devices document, the running Reader and the audit log. The answer lists
// the names that were added, so an empty array means everything was there already. The tests cover
// an empty console, a second run, a console with scales of its own, and callers the guard turns
// away. A Console Admin must be signed in and a reason given before the command adds anything.
class DemoHardware : public HardwareFixture {
 protected:
  kernel::Answer add(std::string reason = "show the screens") {
    return call("demo_hardware_add", {{"reason", std::move(reason)}});
  }
};

TEST_F(DemoHardware, AnEmptyConsoleGetsAllThreeWithTheirRolesAndTheScalesRun) {
  sign_in(devices_test::kAdmin);
  const auto answer = add();
  ASSERT_TRUE(answer.ok) << answer.sentence;
  // The inner quotation marks are part of the names themselves, so the JSON strings hold them
  // escaped.
  EXPECT_EQ(json::parse(answer.json),
            json({"\"Simulation - Weighbridge\"", "\"Simulation - Weigh Scale\"", "\"Simulation - Printer\""}));

  const auto devices = saved();
  // Stops here on a wrong count, because the references below index three elements. They point
  // into the local `devices`, which must stay in scope.
  ASSERT_EQ(devices.devices.size(), 3u);
  const auto& bridge = devices.devices[0];
  const auto& bench = devices.devices[1];
  const auto& printer = devices.devices[2];
  EXPECT_EQ(bridge.device_type, DeviceType::scale);
  EXPECT_EQ(bench.device_type, DeviceType::weigh_scale);
  EXPECT_EQ(printer.device_type, DeviceType::printer);
  EXPECT_EQ(devices.primary_scale, bridge.id);
  EXPECT_EQ(devices.prep_scale, bench.id);
  EXPECT_EQ(devices.ticket_printer, printer.id);
  // Three implied decimals match the division of 0.001 checked below: a step of one in the last
  // digit is 0.001.
  EXPECT_EQ(bench.implied_decimals, std::optional<std::uint8_t>(3));
  ASSERT_TRUE(bench.simulator && bench.simulator->indicator);
  EXPECT_EQ(bench.simulator->indicator->division.to_string(), "0.001");
  EXPECT_FALSE(bridge.simulator->indicator.has_value());
  for (const auto* device : {&bridge, &bench, &printer}) {
    SCOPED_TRACE(device->name);
    EXPECT_TRUE(util::is_uuid_text(device->id));
    EXPECT_TRUE(device->enabled);
    EXPECT_EQ(device->connection, scale::config::Connection::simulator);
    EXPECT_EQ(device->weigh_profile, std::nullopt);
    EXPECT_EQ(device->serial.port, "");
    EXPECT_EQ(device->serial.baud, 9600u);
  }
  // The printer is left out of this loop because its settings sit in `printer`, which is checked
  // further down.
  for (const auto* scale : {&bridge, &bench}) {
    ASSERT_TRUE(scale->simulator.has_value());
    EXPECT_EQ(scale->simulator->interval_ms, 100u);
    EXPECT_EQ(scale->simulator->seed, 24301u);
  }
  EXPECT_EQ(bench.simulator->indicator->capacity.to_string(), "600");
  ASSERT_TRUE(printer.printer.has_value());
  EXPECT_EQ(printer.printer->to_value(),
            (scale::config::PrinterSettings{.paper = scale::config::Paper::mm80, .cutter = true, .target = "", .timeout_ms = 3000}
                 .to_value()));
  // The paper width is saved as the text "80", not as a number or as the enum's name.
  EXPECT_EQ(printer.printer->to_value()["paper"], "80");

  // No connect command was called, so the scales can run here only because adding them started
  // them.
  EXPECT_TRUE(reader_->is_running(bridge.id));
  EXPECT_TRUE(reader_->is_running(bench.id));
  EXPECT_FALSE(reader_->is_running(printer.id));
  EXPECT_EQ(reader_->followed(serial::Role::weighbridge), bridge.id);
  EXPECT_EQ(reader_->followed(serial::Role::prep), bench.id);

  const auto entries = audit_entries();
  std::vector<std::string> created;
  for (const auto& entry : entries) {
    // Other actions may stand in the same log, so they are skipped and the creation entries are
    // collected in log order.
    if (entry.action != "device.created") continue;
    created.push_back(entry.target.value_or(""));
    const auto* device = devices.device(entry.target.value_or(""));
    // Stops before the dereference below if an entry names no target or one that is not among the
    // saved devices.
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(entry.old_value, std::nullopt);
    EXPECT_EQ(entry.new_value, device_audit_value(*device));
    EXPECT_EQ(entry.actor_id, std::optional<std::string>(devices_test::kAdmin));
    EXPECT_EQ(entry.reason, std::optional<std::string>("show the screens"));
  }
  // Proves one entry per device in the order they were added; the loop above would also pass if no
  // creation had been logged.
  EXPECT_EQ(created, (std::vector<std::string>{bridge.id, bench.id, printer.id}));
}

TEST_F(DemoHardware, ASecondRunAddsNothing) {
  sign_in(devices_test::kAdmin);
  ASSERT_TRUE(add().ok);
  const auto first = saved();
  // Take out a key that every save writes, to see that the second run still saves.
  auto settings = core::StationConfig::load(*app_);
  settings.devices.erase("schema_version");
  ASSERT_TRUE(core::StationConfig::save_with_token(*app_, settings).has_value());
  const auto again = add();
  ASSERT_TRUE(again.ok) << again.sentence;
  // Nothing was added, yet the document was written: the erased key is back in the check below.
  EXPECT_EQ(json::parse(again.json), json::array());
  EXPECT_EQ(saved().devices.size(), first.devices.size());
  EXPECT_TRUE(core::StationConfig::load(*app_).devices.contains("schema_version"));
}

TEST_F(DemoHardware, OnlyTheMissingKindsAreAddedAndASetRoleIsKept) {
  auto other = device_of(serial_device("s1", "Yard bridge", "scale", "/dev/ttyS3"));
  other.enabled = false;
  auto existing = device_of(simulator_scale("sim-old", "Old sim"));
  existing.enabled = false;
  // Two scales exist, one serial and one simulated, both switched off. The main scale role already
  // belongs to the serial one.
  write_devices({.devices = {other, existing}, .primary_scale = "s1"});
  sign_in(devices_test::kAdmin);

  const auto answer = add();
  ASSERT_TRUE(answer.ok) << answer.sentence;
  EXPECT_EQ(json::parse(answer.json), json({"\"Simulation - Weigh Scale\"", "\"Simulation - Printer\""}));
  const auto devices = saved();
  // Two devices were there and two were added, so no second simulated weighbridge appeared beside
  // the switched-off one.
  EXPECT_EQ(devices.devices.size(), 4u);
  EXPECT_EQ(devices.primary_scale, std::optional<std::string>("s1"));
}

TEST_F(DemoHardware, TheGuardRefusesBeforeAnythingIsAdded) {
  // The order matters: nobody is signed out between cases, so the one without a sign-in must come
  // first. The last case is an admin whose reason is blank, and three spaces count as no reason.
  const struct {
    const char* who;
    std::string reason;
    std::string_view sentence;
  } cases[] = {{nullptr, "show", operators::kSignInFirst},
               {devices_test::kOperator, "show", operators::kOnlyConsoleAdmin},
               {devices_test::kAdmin, "   ", operators::kSayWhy}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who ? c.who : "nobody");
    if (c.who) sign_in(c.who);
    const auto answer = add(c.reason);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.sentence, c.sentence);
    EXPECT_TRUE(saved().devices.empty());
  }
  // Checked once after all the cases, so a creation logged by any of the refused calls would be
  // found.
  const auto actions = audit_actions();
  EXPECT_EQ(std::ranges::find(actions, "device.created"), actions.end());
}

}  // namespace
}  // namespace devices
