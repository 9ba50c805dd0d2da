// Saving and deleting devices: the checks in their order (all before the caller's check), one
// device per port by the resolved device node, who may save, free roles, the audit entries and
// what happens to a running device.
#include "devices/save.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <filesystem>

#include "devices/fixture.h"
#include "util/uuid.h"

namespace devices {
namespace {

using devices_test::HardwareFixture;
using nlohmann::json;

// A serial weighbridge scale with a protocol profile this console has.
json serial_scale_on(std::string port, std::string id = "s-new") {
  // The device carries a complete scale setup, profile included, so when a test sees it refused
  // the cause is its port or the caller and not a missing protocol profile.
  json device = HardwareFixture::serial_device(std::move(id), "Yard bridge", "scale", std::move(port));
  device["weigh_profile"] = "dravenley-simulator";
  return device;
}

// This printer talks over the network yet also carries a serial section with a port text. That
// leftover text is what lets the port test show that a saved port only counts for devices that use
// the serial connection.
json network_printer(std::string id, std::string port) {
  json device = {{"id", std::move(id)},
                 {"name", "Net printer"},
                 {"device_type", "printer"},
                 {"connection", "tcp"},
                 {"serial", {{"port", std::move(port)}}},
                 {"tcp",
                  {{"host", "192.0.2.9"},
                   {"port", 9100},
                   {"protocol", "tcp"},
                   {"connect_timeout_ms", 1000},
                   {"read_timeout_ms", 1000},
                   {"keepalive", false}}}};
  return device;
}

class DeviceSave : public HardwareFixture {
 protected:
  // Returns the raw answer, so a test can look at refusals as well as successes. The default
  // reason is not blank, which keeps tests about other rules clear of the reason check, and the
  // approval argument is left out altogether when none is given.
  kernel::Answer save(json device, std::string reason = "new bridge", std::optional<std::string> approval = {}) {
    json args = {{"device", std::move(device)}, {"reason", std::move(reason)}};
    if (approval) args["approval"] = *approval;
    return call("device_save", args);
  }
  // For saves that have to succeed. It uses EXPECT because a function that returns a value cannot
  // use the ASSERT macros, so a refusal marks the test as failed, hands back a null json and lets
  // the caller run on.
  json saved_row(json device, std::string reason = "new bridge") {
    auto answer = save(std::move(device), std::move(reason));
    EXPECT_TRUE(answer.ok) << answer.sentence;
    return answer.ok ? json::parse(answer.json) : json();
  }
};

// The order is proved by first shutting everyone out. While no one can sign in, a sentence about
// the device can only appear if its check ran before the caller's. The last case has a faultless
// device and so reaches the sentence about the caller.
TEST_F(DeviceSave, DeviceChecksComeBeforeTheCallersCheck) {
  json printer = serial_device("p1", "Gate printer", "printer", "/dev/ttyS7");
  // The printer is switched off to show that a disabled device still holds its port.
  printer["enabled"] = false;
  write_devices(scale::config::DevicesConfig{.devices = {device_of(printer)}});
  // The name is blank here too, yet the expected sentence speaks only of the simulator, so that
  // refusal is given before the name is looked at.
  json legal_sim = simulator_scale("", "");
  legal_sim["legal"] = {{"legal_for_trade", true}};
  // Two faults at once, an empty name and 9 data bits. The expected answer joins both sentences,
  // which shows that these checks do not stop at the first fault.
  json bad_serial = serial_device("s1", "", "generic", "/dev/ttyS1");
  bad_serial["serial"]["data_bits"] = 9;
  json tcp_scale = {{"id", "t1"},
                    {"name", "Net bridge"},
                    {"device_type", "scale"},
                    {"connection", "tcp"},
                    {"tcp",
                     {{"host", "192.0.2.10"},
                      {"port", 4001},
                      {"protocol", "tcp"},
                      {"connect_timeout_ms", 1000},
                      {"read_timeout_ms", 1000},
                      {"keepalive", false}}}};
  // The profile is filled in but unknown to the console, which gets another sentence than a
  // profile left out, as in the network scale above.
  json unknown_profile = serial_device("s2", "Bridge", "scale", "/dev/ttyS2");
  unknown_profile["weigh_profile"] = "no-such-profile";
  const struct {
    const char* name;
    json device;
    std::string sentence;
  } cases[] = {
      {"simulator marked legal", legal_sim, "A simulator can never be legal for trade."},
      {"device checks, all of them", bad_serial,
       "Give it a name, such as Weighbridge scale. Data bits must be 5, 6, 7 or 8."},
      {"network scale without profile", tcp_scale,
       "Choose the protocol profile the scale talks with, or use Find Settings."},
      {"profile not on this console", unknown_profile,
       "That protocol profile is not on this console. Choose another one."},
      {"port of a disabled printer", serial_device("g1", "Display", "generic", "/dev/ttyS7"),
       "/dev/ttyS7 is already used by Gate printer. Each port can have one device."},
      {"serial scale on the port of a disabled printer", serial_scale_on("/dev/ttyS7"),
       "/dev/ttyS7 is already used by Gate printer. Each port can have one device."},
      {"then the caller", simulator_scale(""), "No one can sign in on this console yet. Your org admin adds people "
                                               "under Settings \u2192 Consoles \u2192 People and PINs in Dravenley."},
  };
  // All three people are made inactive, so the caller's check can only answer that no one can sign
  // in.
  set_active(devices_test::kAdmin, false);
  set_active(devices_test::kSecondAdmin, false);
  set_active(devices_test::kOperator, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = save(c.device);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.sentence, c.sentence);
  }
  // With one admin active again but nobody signed in, the same device gets the ordinary request to
  // sign in.
  set_active(devices_test::kAdmin, true);
  EXPECT_EQ(save(simulator_scale("")).sentence, "Sign in first.");
  // Only the printer written at the start is there, so none of the refused saves stored a device.
  EXPECT_EQ(saved().devices.size(), 1u);
  // The log may hold entries of other actions, so only the last one is looked at. The test for an
  // empty log comes first because back() on an empty list is undefined.
  EXPECT_TRUE(audit_actions().empty() || audit_actions().back() != "device.created");
}

TEST_F(DeviceSave, ASimulatorScaleWithABlankIdGetsANewIdAndTheFreeWeighbridgeRole) {
  sign_in(devices_test::kAdmin);
  // An id of two spaces has to count as blank. The reason has spaces around it so that the audit
  // check below can tell whether it is kept exactly as typed.
  const json row = saved_row(simulator_scale("  "), "  first scale ");
  const std::string id = row["config"]["id"];
  EXPECT_TRUE(util::is_uuid_text(id)) << id;
  // The device is saved but has not been started, so its row has a null status.
  EXPECT_EQ(row["status"], nullptr);
  EXPECT_EQ(row["legal_label"], "SIMULATOR \u2014 not legal for trade");
  EXPECT_EQ(row["location"], "Simulator");
  EXPECT_EQ(row["primary"], true);
  EXPECT_EQ(row["prep"], false);
  EXPECT_EQ(saved().primary_scale, id);
  EXPECT_EQ(reader_->followed(serial::Role::weighbridge), id);
  // The row says this scale does not hold the prep role, yet the reader follows it for prep as
  // well: while no prep scale is saved, the weighbridge scale stands in.
  EXPECT_EQ(reader_->followed(serial::Role::prep), id);
  EXPECT_FALSE(reader_->is_running(id));  // saving starts nothing

  const auto entry = audit_entries().back();
  EXPECT_EQ(entry.action, "device.created");
  EXPECT_EQ(entry.target, id);
  EXPECT_EQ(entry.reason, "  first scale ");
  EXPECT_EQ(entry.actor_id, devices_test::kAdmin);
  EXPECT_EQ(entry.approver_id, std::nullopt);
  // A created device has nothing before it, so the entry has a new value only.
  EXPECT_EQ(entry.old_value, std::nullopt);
  ASSERT_TRUE(entry.new_value);
  EXPECT_EQ((*entry.new_value)["name"], "Bridge sim");
  // The new value holds the name beside the settings, and the settings equal the protected view of
  // the device as stored.
  EXPECT_EQ((*entry.new_value)["settings"], saved().devices[0].protected_view());
}

// Whether a save adds or changes a device depends on the id. A blank id makes a new device each
// time, while the id that came back from an earlier save finds that device again.
TEST_F(DeviceSave, TwoBlankIdsAreTwoDevicesAndAReturnedIdChangesTheSameOne) {
  sign_in(devices_test::kAdmin);
  const json first = saved_row(simulator_scale(""));
  const json second = saved_row(simulator_scale("", "Second bridge"));
  EXPECT_NE(first["config"]["id"], second["config"]["id"]);
  EXPECT_EQ(second["primary"], false);  // the first keeps the role

  // Starting from the returned config keeps the generated id, and with it the link to the first
  // device.
  json renamed = first["config"];
  renamed["name"] = "Renamed";
  const json row = saved_row(renamed, "");  // the protected view is unchanged: no reason needed
  EXPECT_EQ(row["config"]["name"], "Renamed");
  const auto devices = saved();
  ASSERT_EQ(devices.devices.size(), 2u);
  // The renamed device is still the first in the list, so a change is made in place and not by
  // removing the device and adding it at the end.
  EXPECT_EQ(devices.devices[0].name, "Renamed");
  const auto entry = audit_entries().back();
  EXPECT_EQ(entry.action, "device.changed");
  // The empty reason is recorded as no reason, not as an empty text.
  EXPECT_EQ(entry.reason, std::nullopt);
  EXPECT_EQ(entry.approver_id, std::nullopt);
  EXPECT_EQ((*entry.old_value)["name"], "Bridge sim");
  EXPECT_EQ((*entry.new_value)["name"], "Renamed");

}

// A signed-in Console Admin may change what leaves the recorded weight alone without a reason; a
// change of the protected view asks for one.
TEST_F(DeviceSave, OnlyChangesOfTheProtectedViewAskForAReason) {
  sign_in(devices_test::kAdmin);
  // The config is taken from the answer, not from the request, so each case below differs from the
  // stored device in one value only.
  const json original = saved_row(serial_scale_on("/dev/ttyS5", "s"))["config"];
  const struct {
    const char* name;
    const char* section;  // empty: a top-level key
    const char* key;
    json value;
    bool needs_reason;
  } cases[] = {
      {"name", "", "name", "Yard bridge west", false},
      {"switched off", "", "enabled", false, false},
      {"reconnect", "reconnect", "initial_ms", 2500, false},
      {"stale time", "normalize", "stale_ms", 4000, false},
      {"read timeout", "serial", "read_timeout_ms", 900, false},
      {"baud rate", "serial", "baud", 19200, true},
      {"implied decimals", "", "implied_decimals", 2, true},
      {"legal maximum", "legal", "max", "60000", true},
      {"port", "serial", "port", "/dev/ttyS6", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case. An empty section sets a key at the top level, otherwise the key
    // is set inside the section: the baud rate case writes 19200 to serial, baud and leaves the
    // rest alone.
    json changed = original;
    (std::string(c.section).empty() ? changed : changed[c.section])[c.key] = c.value;
    const auto before = audit_entries().size();
    // The reason is a single space, which has to count as no reason at all.
    auto answer = save(changed, " ");
    if (c.needs_reason) {
      EXPECT_EQ(answer.sentence, operators::kSayWhy);
      // A refused change must leave neither an audit entry nor a trace in the saved device, so
      // both are compared with the state before the save.
      EXPECT_EQ(audit_entries().size(), before);
      EXPECT_EQ(saved().device("s")->protected_view(), device_of(original).protected_view());
    } else {
      ASSERT_TRUE(answer.ok) << answer.sentence;
      EXPECT_EQ(audit_entries().back().action, "device.changed");
      EXPECT_EQ(audit_entries().back().approver_id, std::nullopt);
      // An accepted change is undone before the next case. Otherwise the next copy of the original
      // would differ from the stored device in two values, and the result could no longer be laid
      // to one of them.
      ASSERT_TRUE(saved_row(original, "put back").is_object());
    }
  }
}

TEST_F(DeviceSave, ChangesOfTheProtectedViewNeedTheApprovalWhenTheRulesAskForIt) {
  // The setting asks for an approval on changes of settings. The sign-in and reason rules go on
  // applying beside it.
  set_setting("operator-settings", R"({"approvals":["settings_change"]})");
  sign_in(devices_test::kAdmin);
  // A new device counts as a change of the protected view, so creating one already needs the
  // approval.
  EXPECT_EQ(save(simulator_scale("a")).sentence, operators::kNeedsApproval);
  // The second admin approves with a PIN while the first stays signed in. The save then passes the
  // approval along, and the audit entry names the second admin as approver.
  auto approval = operators::approval_request(*store_, *ops_, operators::ApprovalKind::settings_change,
                                              devices_test::kSecondPin);
  ASSERT_TRUE(approval.has_value()) << approval.error();
  auto answer = save(simulator_scale("a"), "approved", *approval);
  ASSERT_TRUE(answer.ok) << answer.sentence;
  EXPECT_EQ(audit_entries().back().approver_id, devices_test::kSecondAdmin);
  // A rename needs a Console Admin only, with no approval.
  json renamed = simulator_scale("a", "Renamed");
  EXPECT_TRUE(save(renamed, "").ok);
  // An operator is no Console Admin.
  sign_in(devices_test::kOperator);
  // Only the name differs from the saved device, so neither a reason nor an approval is called for
  // and the refusal comes from the operator's role alone.
  EXPECT_EQ(save(simulator_scale("a", "Again")).sentence, operators::kOnlyConsoleAdmin);
}

TEST_F(DeviceSave, FreeRolesGoToTheFirstDeviceOfEachKind) {
  sign_in(devices_test::kAdmin);
  saved_row(simulator_scale("bridge-1"));
  // The prep role is still free when this second weighbridge scale is saved, and it does not get
  // it. A free role goes to a device of the fitting kind, not simply to the next scale.
  saved_row(simulator_scale("bridge-2"));
  saved_row(weigh_scale("bench-1"));
  saved_row(printer_device("printer-1"));
  saved_row(printer_device("printer-2"));
  // A generic device fits none of the roles checked below and must leave them as they are.
  saved_row(serial_device("generic-1", "Display", "generic", "/dev/ttyS3"));
  const auto devices = saved();
  EXPECT_EQ(devices.primary_scale, "bridge-1");
  EXPECT_EQ(devices.prep_scale, "bench-1");
  EXPECT_EQ(devices.ticket_printer, "printer-1");
  EXPECT_EQ(reader_->followed(serial::Role::prep), "bench-1");
}

// One device per port compares the device nodes, so an alias of a port in use is refused too.
TEST_F(DeviceSave, OneDevicePerPortComparesTheResolvedDeviceNode) {
  // The alias can only be resolved through a node that really exists, so the test opens a
  // pseudo-terminal and makes a symbolic link to its device end.
  int master = -1, slave = -1;
  char node[256] = {};
  ASSERT_EQ(::openpty(&master, &slave, node, nullptr, nullptr), 0);
  const auto alias = folder_.path() / "usb-FTDI_FT232R_A1B2C3-if00-port0";
  std::filesystem::create_symlink(node, alias);
  sign_in(devices_test::kAdmin);
  // The device is saved under the alias first and the node is tried next. Further down the roles
  // are swapped: the device then holds the node and the alias is refused. The comparison thus has
  // to work in both directions.
  saved_row(serial_device("g1", "Display", "generic", alias.string()));

  auto refused = save(serial_device("g2", "Remote display", "generic", node));
  // The refusal names the port as the request wrote it, not as it was resolved or as the other
  // device has it saved.
  EXPECT_EQ(refused.sentence, std::string(node) + " is already used by Display. Each port can have one device.");
  // A device must not collide with itself. This save moves it from the alias to the node, which is
  // the same port under another name.
  EXPECT_TRUE(save(serial_device("g1", "Display again", "generic", node)).ok);  // its own port
  EXPECT_EQ(saved().devices.size(), 1u);
  EXPECT_EQ(save(serial_device("g3", "Third", "generic", alias.string())).sentence,
            alias.string() + " is already used by Display again. Each port can have one device.");
  // Network and simulated devices never meet the refusal, whatever their saved port text, and a
  // serial device is not compared with them.
  json simulated_on_port = simulator_scale("sim");
  simulated_on_port["serial"] = {{"port", node}};
  EXPECT_TRUE(save(simulated_on_port).ok);
  auto networked = save(network_printer("net", node));
  EXPECT_TRUE(networked.ok) << networked.sentence;
  // The network printer goes first with this port text and the serial scale follows, so the
  // exemption is tested from the serial side as well.
  ASSERT_TRUE(save(network_printer("net-2", "/dev/ttyS9")).ok);
  auto serial_after = save(serial_scale_on("/dev/ttyS9", "s9"));
  EXPECT_TRUE(serial_after.ok) << serial_after.sentence;
  EXPECT_TRUE(same_port(alias.string(), node));
  // Names that are not device nodes here are compared as plain text.
  EXPECT_TRUE(same_port("COM3", "COM3"));
  EXPECT_FALSE(same_port("COM3", "COM4"));
  // Neither path exists. Two ports that both fail to resolve must still count as different, or
  // unrelated devices with unplugged ports would block each other.
  EXPECT_FALSE(same_port("/dev/ttyNOSUCH1", "/dev/ttyNOSUCH2"));
  ::close(master);
  ::close(slave);
}

// A blank port (empty, or white space only by the Unicode White_Space rule) is no port: two
// devices without one may both be saved. Real ports are compared as their texts stand.
TEST_F(DeviceSave, ABlankPortIsNoPortAndIsNeverComparedForOneDevicePerPort) {
  const struct {
    const char* name;
    std::string first_port, second_port;
    std::string sentence;  // empty: the second device is saved
  } cases[] = {
      {"both empty", "", "", ""},
      {"spaces only on both", "  ", "  ", ""},
      {"no-break spaces only on both", "\u00a0", "\u00a0", ""},
      {"spaces only, then empty", "   ", "", ""},
      {"empty, then a tab and a no-break space", "", "\t\u00a0", ""},
      {"an ideographic space and a line feed", "\u3000", "\n", ""},
      {"the same real port", "/dev/ttyS7", "/dev/ttyS7",
       "/dev/ttyS7 is already used by Serial A. Each port can have one device."},
      {"different ports", "/dev/ttyS7", "/dev/ttyS8", ""},
      {"a real port, then an empty one", "/dev/ttyS7", "", ""},
      {"an empty port, then a real one", "", "/dev/ttyS7", ""},
      {"blanks around a port make another text", " /dev/ttyS7", "/dev/ttyS7", ""},
  };
  sign_in(devices_test::kAdmin);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no devices, so the count at the end is 2 when the second save went
    // through and 1 when it was refused.
    write_devices(scale::config::DevicesConfig{});
    json first = serial_scale_on(c.first_port, "s-a");
    // The refusal quotes the name of the device that holds the port, so the two get names that can
    // be told apart.
    first["name"] = "Serial A";
    ASSERT_TRUE(save(first).ok);
    json second = serial_scale_on(c.second_port, "s-b");
    second["name"] = "Serial B";
    const auto answer = save(second);
    // A success is turned into an empty text so that one comparison covers both outcomes, and a
    // wrong refusal shows its sentence in the failure message.
    EXPECT_EQ(answer.ok ? "" : answer.sentence, c.sentence);
    EXPECT_EQ(saved().devices.size(), c.sentence.empty() ? 2u : 1u);
  }
}

// One device is running and the other is not, and the first is taken through a rename, a
// switch-off and a switch-on. Saving may restart or stop a running device but must not start one
// that is stopped.
TEST_F(DeviceSave, ARunningDeviceIsRestartedOrStoppedAndAStoppedOneStaysStopped) {
  sign_in(devices_test::kAdmin);
  saved_row(simulator_scale("a"));
  saved_row(simulator_scale("b"));
  ASSERT_TRUE(call("device_connect", {{"id", "a"}}).ok);
  ASSERT_TRUE(reader_->is_running("a"));

  json renamed = simulator_scale("a", "Still running");
  EXPECT_TRUE(save(renamed, "").ok);
  ASSERT_TRUE(reader_->is_running("a"));
  // The name in the reader's status comes from the settings the device runs with, so the new name
  // shows that the old settings are no longer in use.
  EXPECT_EQ(reader_->status("a")->name, "Still running");  // restarted with the saved settings

  json disabled = simulator_scale("a", "Off");
  // Switching off a running device stops it as part of the save, with no separate call.
  disabled["enabled"] = false;
  EXPECT_TRUE(save(disabled, "").ok);
  EXPECT_FALSE(reader_->is_running("a"));

  // Enabling only allows the device to run again. It was stopped by the save before, so it stays
  // stopped until someone connects it.
  json enabled = simulator_scale("a", "On again");
  EXPECT_TRUE(save(enabled, "").ok);
  EXPECT_FALSE(reader_->is_running("a"));
  EXPECT_FALSE(reader_->is_running("b"));
}

TEST_F(DeviceSave, DeleteChecksTheCallerFirstThenStopsTheDeviceAndFreesItsRoles) {
  sign_in(devices_test::kAdmin);
  saved_row(simulator_scale("a"));
  saved_row(printer_device("p"));
  // The scale is given the prep role on top of the weighbridge role it got when saved, so deleting
  // it has two roles to free.
  ASSERT_TRUE(call("device_set_primary", {{"id", "a"}, {"role", "prep"}, {"reason", "bench too"}}).ok);
  ASSERT_TRUE(call("device_set_auto_print", {{"on", true}, {"reason", "slips"}}).ok);
  ASSERT_TRUE(call("device_connect", {{"id", "a"}}).ok);

  // The id is unknown and the reason blank. The answer is about the reason, so that is checked
  // before the device is looked up; the next call, with a reason, gets as far as the missing
  // entry.
  EXPECT_EQ(call("device_delete", {{"id", "nope"}, {"reason", " "}}).sentence, operators::kSayWhy);
  EXPECT_EQ(call("device_delete", {{"id", "nope"}, {"reason", "gone"}}).sentence,
            "That hardware entry was not found.");
  auto deleted = call("device_delete", {{"id", "a"}, {"reason", "replaced"}});
  ASSERT_TRUE(deleted.ok) << deleted.sentence;
  // There is no row left to return, so a successful delete answers with a JSON null.
  EXPECT_EQ(deleted.json, "null");
  EXPECT_FALSE(reader_->is_running("a"));
  auto devices = saved();
  EXPECT_EQ(devices.devices.size(), 1u);
  EXPECT_EQ(devices.primary_scale, std::nullopt);
  EXPECT_EQ(devices.prep_scale, std::nullopt);
  // The roles are freed in the reader as well as in the saved document, or it would go on
  // following a device that is gone.
  EXPECT_EQ(reader_->followed(serial::Role::weighbridge), std::nullopt);
  EXPECT_EQ(reader_->followed(serial::Role::prep), std::nullopt);

  ASSERT_TRUE(call("device_delete", {{"id", "p"}, {"reason", "broken"}}).ok);
  devices = saved();
  EXPECT_EQ(devices.ticket_printer, std::nullopt);
  // Deleting the printer frees its role but leaves the automatic printing switch on.
  EXPECT_TRUE(devices.auto_print);
  const auto entry = audit_entries().back();
  EXPECT_EQ(entry.action, "device.removed");
  EXPECT_EQ(entry.target, "p");
  EXPECT_EQ(entry.reason, "broken");
  // For a removal the old value is the protected view itself, without the name and settings keys
  // that a created device's entry has.
  EXPECT_EQ(entry.old_value, device_of(printer_device("p")).protected_view());
  EXPECT_EQ(entry.new_value, std::nullopt);
}

}  // namespace
}  // namespace devices
