// The hardware list: where each device is reached, its legal label, its role flags, its status,
// and the list object around the rows.
#include "devices/rows.h"

#include <gtest/gtest.h>

#include "devices/fixture.h"
#include "scale/profile_registry.h"

namespace devices {
namespace {

using devices_test::HardwareFixture;
using nlohmann::json;

// Works on its own copy of the device and returns it with a tcp block added, replacing any block
// already there.
json net(json device) {
  device["tcp"] = {{"host", "192.0.2.7"}, {"port", 9100},          {"protocol", "tcp"},
                   {"connect_timeout_ms", 500}, {"read_timeout_ms", 500}, {"keepalive", false}};
  return device;
}

TEST(DeviceRowTexts, LocationAndLegalLabelByTypeAndConnection) {
  json legal_serial = HardwareFixture::serial_device("a", "Bridge", "scale", "/dev/ttyS0");
  legal_serial["weigh_profile"] = "x";
  legal_serial["legal"] = {{"legal_for_trade", true}};
  // This scale is reached over the network but has an empty serial port. Its location is expected
  // to be empty, whereas a network printer shows host and port.
  json legal_net = net({{"id", "b"}, {"name", "Net"}, {"device_type", "scale"}, {"connection", "tcp"},
                        {"serial", {{"port", ""}}}, {"legal", {{"legal_for_trade", true}}}});
  // Being marked legal for trade is not enough: a generic device, like the network scale above,
  // still gets the not-legal label.
  json legal_generic = HardwareFixture::serial_device("c", "Display", "generic", "/dev/ttyS1");
  legal_generic["legal"] = {{"legal_for_trade", true}};
  json net_printer = net({{"id", "d"}, {"name", "P"}, {"device_type", "printer"}, {"connection", "tcp"}});
  // Has no printer block at all, so the location is the fixed "Installed printer: " with nothing
  // after it. The copy below adds a target to show the filled form.
  json os_printer = {{"id", "e"}, {"name", "P"}, {"device_type", "printer"}, {"connection", "os_printer"}};
  json os_printer_target = os_printer;
  os_printer_target["printer"] = {{"target", "EPSON TM-T20"}};
  json usb_printer = {{"id", "f"}, {"name", "P"}, {"device_type", "printer"}, {"connection", "usb_printer"},
                      {"printer", {{"target", "usb://epson"}}}};
  // The legal label is expected for the serial scale marked legal and for no other row. Simulated
  // devices get the simulator label whether they are scales or printers.
  const struct {
    const char* name;
    json device;
    std::string location;
    std::string_view label;
  } cases[] = {
      {"serial legal scale", legal_serial, "/dev/ttyS0", kLegalLabel},
      {"network scale marked legal", legal_net, "", kNotLegalLabel},
      {"generic marked legal", legal_generic, "/dev/ttyS1", kNotLegalLabel},
      {"simulated scale", HardwareFixture::simulator_scale("g"), "Simulator", kSimulatorLabel},
      {"simulated printer", HardwareFixture::printer_device("h"), "Printer simulator (on screen)", kSimulatorLabel},
      {"serial printer", HardwareFixture::serial_device("i", "P", "printer", "/dev/ttyS2"), "/dev/ttyS2",
       kNotLegalLabel},
      {"network printer", net_printer, "192.0.2.7:9100", kNotLegalLabel},
      {"installed printer without settings", os_printer, "Installed printer: ", kNotLegalLabel},
      {"installed printer", os_printer_target, "Installed printer: EPSON TM-T20", kNotLegalLabel},
      {"usb printer", usb_printer, "usb://epson", kNotLegalLabel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto device = HardwareFixture::device_of(c.device);
    EXPECT_EQ(location_text(device), c.location);
    EXPECT_EQ(legal_label(device), c.label);
  }
}

class DeviceList : public HardwareFixture {};

TEST_F(DeviceList, AnswersEveryRowWithItsRolesSignedOut) {
  // One scale and one printer each hold a role, so the flags on row "a" can be told apart from
  // those on row "p". The unreadable entry must show up in the count without adding a row.
  auto devices = scale::config::DevicesConfig{
      .devices = {device_of(simulator_scale("a")), device_of(printer_device("p"))},
      .primary_scale = "a",
      .ticket_printer = "p",
      .auto_print = true,
      .manual_ports = {"/dev/ttyV0"},
      .unreadable = {json{{"id", 5}}}};
  write_devices(devices);
  auto answer = call("device_list", json::object());
  ASSERT_TRUE(answer.ok) << answer.sentence;
  const json list = json::parse(answer.json);
  ASSERT_EQ(list["devices"].size(), 2u);
  const json& a = list["devices"][0];
  std::vector<std::string> keys;
  // A plain json object sorts its keys, which would hide the order sent. The same answer is parsed
  // again as ordered_json so that the order can be checked.
  const auto ordered = nlohmann::ordered_json::parse(answer.json);
  for (const auto& item : ordered["devices"][0].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"config", "status", "seal", "legal_label", "primary", "prep",
                                            "ticket_printer", "auto_print", "location"}));
  EXPECT_EQ(a["config"]["id"], "a");
  // A device without a weigh profile leaves the key out of its config instead of sending null.
  EXPECT_FALSE(a["config"].contains("weigh_profile"));
  EXPECT_EQ(a["status"], nullptr);  // saved but not running, and still sealed
  // The expected hash is computed from the same device and the same profile registry, so the row
  // has to describe the configuration exactly as saved.
  EXPECT_EQ(a["seal"]["config_hash"], scale::config::device_config_hash(devices.devices[0], *profiles_));
  EXPECT_EQ(a["seal"]["seal_hash"].get<std::string>().size(), 64u);
  // An unverified seal still carries its time and person, both as null, so a reader finds the keys
  // either way.
  EXPECT_EQ(a["seal"]["verified"], false);
  EXPECT_EQ(a["seal"]["verified_at"], nullptr);
  EXPECT_EQ(a["seal"]["verified_by"], nullptr);
  EXPECT_EQ(a["primary"], true);
  EXPECT_EQ(a["prep"], false);  // prep_scale unset, although prep follows the weighbridge's scale
  EXPECT_EQ(a["ticket_printer"], false);
  // auto_print is true on the scale's row too, although the scale is not the ticket printer: it
  // repeats the saved setting for the whole list.
  EXPECT_EQ(a["auto_print"], true);
  EXPECT_EQ(list["devices"][1]["ticket_printer"], true);
  EXPECT_EQ(list["primary_scale"], "a");
  EXPECT_EQ(list["manual_ports"], json({"/dev/ttyV0"}));
  // The answer gives the number of unreadable entries, not their content.
  EXPECT_EQ(list["unreadable"], 1);
  EXPECT_EQ(list["os"], "linux");
}

TEST_F(DeviceList, ARunningDeviceCarriesItsStatus) {
  write_devices({.devices = {device_of(simulator_scale("a"))}});
  sign_in(devices_test::kAdmin);
  // Starting the device is what turns its status from null into an object. Only the kind of value
  // is checked, not what it holds.
  ASSERT_TRUE(call("device_connect", {{"id", "a"}}).ok);
  const json list = json::parse(call("device_list", json::object()).json);
  ASSERT_TRUE(list["devices"][0]["status"].is_object());
}

// The saved roles point the two screens; ids go on as they stand, known to the devices or not.
TEST_F(DeviceList, FollowingTheConfiguredScalesPointsBothScreens) {
  using Id = std::optional<std::string>;
  // The fallback runs one way: prep takes the weighbridge's scale when it has none, but a scale
  // saved for prep alone leaves the weighbridge empty.
  const struct {
    const char* name;
    Id primary, prep;
    Id weighbridge_follows, prep_follows;
  } cases[] = {
      {"weighbridge scale only: prep falls back to it", "a", std::nullopt, "a", "a"},
      {"both set", "a", "b", "a", "b"},
      {"prep only", std::nullopt, "b", std::nullopt, "b"},
      {"neither", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"an id no device has", "ghost", std::nullopt, "ghost", "ghost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_devices({.devices = {device_of(simulator_scale("a")), device_of(weigh_scale("b"))},
                   .primary_scale = c.primary,
                   .prep_scale = c.prep});
    // The reader keeps its followed ids between cases, so an unset role must clear the earlier
    // one: "neither" comes after "prep only" left prep on "b", and has to end with nothing
    // followed.
    serial::follow_configured_scales(*app_);
    EXPECT_EQ(reader_->followed(serial::Role::weighbridge), c.weighbridge_follows);
    EXPECT_EQ(reader_->followed(serial::Role::prep), c.prep_follows);
  }
}

// An entry that fails the device checks is kept aside: counted, but no row.
TEST_F(DeviceList, AnEntryKeptAsideHasNoRow) {
  json bad = serial_device("bad", "Broken", "generic", "/dev/ttyS1");
  // Nine data bits are what make this otherwise complete entry fail the checks.
  bad["serial"]["data_bits"] = 9;
  // The bad entry is passed as raw JSON beside the valid device, without going through device_of.
  write_devices_with({.devices = {device_of(simulator_scale("a"))}}, bad);
  const json list = json::parse(call("device_list", json::object()).json);
  ASSERT_EQ(list["devices"].size(), 1u);
  EXPECT_EQ(list["devices"][0]["config"]["id"], "a");
  EXPECT_EQ(list["unreadable"], 1);
  // With no scale saved the key is still sent, as null. The list is const, and reading a missing
  // key from a const json object is not allowed.
  EXPECT_EQ(list["primary_scale"], nullptr);
}

}  // namespace
}  // namespace devices
