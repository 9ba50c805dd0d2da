// Connecting by hand, the raw monitor, the serial settings check and the port list.
#include "devices/connect.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "devices/fixture.h"

namespace devices {
namespace {

using devices_test::HardwareFixture;
using nlohmann::json;

// Drives the device commands through the dispatcher and compares their answers with what the
// shared Reader is running. SetUp saves a scale, a switched-off scale, a printer, a typed-in port
// and one entry that fails the device checks, with nothing connected yet. A test then signs in,
// connects a scale and polls its monitor until the simulator has sent enough entries. Connecting
// and disconnecting need a sign-in first, while the monitor, the serial settings check and the
// port list also answer with nobody signed in.
class Connect : public HardwareFixture {
 protected:
  void SetUp() override {
    json off = simulator_scale("off", "Switched off");
    off["enabled"] = false;
    json failing = serial_device("kept-aside", "Display", "generic", "/dev/ttyS1");  // fails the device checks
    failing["serial"]["data_bits"] = 9;
    write_devices_with({.devices = {device_of(simulator_scale("a")), device_of(off), device_of(printer_device("p"))},
                        .manual_ports = {"/dev/ttyTYPED9"}},
                       failing);
  }
  json monitor(std::uint64_t since) {
    auto answer = call("device_monitor", {{"id", "a"}, {"since", since}});
    EXPECT_TRUE(answer.ok) << answer.sentence;
    return json::parse(answer.json);
  }
  // Polls until the running simulator has sent at least `count` entries after `since`.
  json monitor_with(std::size_t count, std::uint64_t since = 0) {
    json entries = monitor(since);
    // Gives up after 3,000 waits of 10 ms, about 30 seconds, and returns whatever has come by
    // then, so callers check the size before they index the result.
    for (int i = 0; i < 3000 && entries.size() < count; ++i) {
      ::usleep(10'000);
      entries = monitor(since);
    }
    return entries;
  }
};

TEST_F(Connect, RefusalsStartNothing) {
  EXPECT_EQ(call("device_connect", {{"id", "a"}}).sentence, "Sign in first.");
  EXPECT_EQ(call("device_disconnect", {{"id", "a"}}).sentence, "Sign in first.");
  sign_in(devices_test::kOperator);
  EXPECT_EQ(call("device_connect", {{"id", "p"}}).sentence,
            "A printer is reached only when something is printed. Use Test Print to check it.");
  EXPECT_EQ(call("device_connect", {{"id", "zz"}}).sentence, "That hardware entry was not found.");
  // This entry is in the saved file, but its 9 data bits keep it aside on loading, so it is
  // answered like an id that does not exist.
  EXPECT_EQ(call("device_connect", {{"id", "kept-aside"}}).sentence, "That hardware entry was not found.");
  EXPECT_FALSE(reader_->is_running("kept-aside"));
  EXPECT_FALSE(reader_->is_running("p"));
  // Disconnecting an unknown id succeeds with null, whereas connecting one is refused.
  EXPECT_EQ(call("device_disconnect", {{"id", "zz"}}).json, "null");
  EXPECT_FALSE(call("device_connect", json::object()).ok);
}

TEST_F(Connect, ASwitchedOffDeviceCanBeConnectedByHand) {
  sign_in(devices_test::kOperator);
  EXPECT_EQ(call("device_connect", {{"id", "off"}}).json, "null");
  EXPECT_TRUE(reader_->is_running("off"));
  EXPECT_EQ(call("device_disconnect", {{"id", "off"}}).json, "null");
  EXPECT_FALSE(reader_->is_running("off"));
}

TEST_F(Connect, TheRawMonitorFillsClearsAndStartsAgainWithEachConnection) {
  EXPECT_EQ(monitor(0), json::array());  // not running, nobody signed in
  EXPECT_EQ(call("device_monitor_clear", {{"id", "a"}}).json, "null");
  sign_in(devices_test::kOperator);
  ASSERT_TRUE(call("device_connect", {{"id", "a"}}).ok);
  json entries = monitor_with(2);
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0]["seq"], 1);
  std::vector<std::string> keys;
  // Parsed as ordered_json because plain nlohmann::json sorts object keys, which would lose the
  // order in which the command wrote them.
  const auto ordered = nlohmann::ordered_json::parse(call("device_monitor", {{"id", "a"}, {"since", 0}}).json);
  for (const auto& item : ordered[0].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"seq", "at_ms", "direction", "ascii", "hex"}));
  const std::uint64_t newest = entries.back()["seq"];
  // This may loop zero times if nothing new has come. `since` is exclusive, so the entry numbered
  // `newest` must not come back.
  for (const auto& entry : monitor(newest)) EXPECT_GT(entry["seq"].get<std::uint64_t>(), newest);
  EXPECT_EQ(monitor(newest + 1'000'000), json::array());  // nothing numbered that high yet

  call("device_monitor_clear", {{"id", "a"}});
  // Reads from 0 again, so an entry that survived the clear would come first with a number no
  // higher than `newest` and fail the check below.
  const json after = monitor_with(1);
  ASSERT_FALSE(after.empty());
  EXPECT_GT(after[0]["seq"].get<std::uint64_t>(), newest);  // numbering goes on

  const std::uint64_t before_reconnect = after.back()["seq"];
  ASSERT_TRUE(call("device_connect", {{"id", "a"}}).ok);  // a new, empty monitor
  const json again = monitor_with(1);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again[0]["seq"], 1);
  // A `since` from before the reconnection hides the new entries until their numbers pass it.
  for (const auto& entry : monitor(before_reconnect)) {
    EXPECT_GT(entry["seq"].get<std::uint64_t>(), before_reconnect);
  }
  ASSERT_TRUE(call("device_disconnect", {{"id", "a"}}).ok);
  EXPECT_EQ(monitor(0), json::array());
}

TEST_F(Connect, SerialSettingsAreCheckedSignedOut) {
  EXPECT_EQ(call("validate_serial", {{"config", json::object()}}).json, "[]");
  EXPECT_EQ(call("validate_serial", {{"config", {{"data_bits", 9}}}}).json,
            R"([{"field":"data_bits","message":"Data bits must be 5, 6, 7 or 8."}])");
  // Five data bits are allowed on their own, so the clash with 2 stop bits is reported under
  // `stop_bits`. Comparing the whole text also fixes the order of the two findings.
  EXPECT_EQ(call("validate_serial", {{"config", {{"data_bits", 5}, {"stop_bits", "2"}, {"baud", 0}}}}).json,
            R"([{"field":"baud","message":"Enter a baud rate between 1 and 4,000,000."},)"
            R"({"field":"stop_bits","message":"2 stop bits can't be used with 5 data bits. Use 1.5 stop bits."}])");
  // A value of the wrong type fails the call itself instead of becoming a finding in the list.
  EXPECT_FALSE(call("validate_serial", {{"config", {{"data_bits", "eight"}}}}).ok);
}

TEST_F(Connect, PortsListHoldsTheTypedInPortsSignedOut) {
  auto answer = call("ports_list", json::object());
  ASSERT_TRUE(answer.ok) << answer.sentence;
  const json ports = json::parse(answer.json);
  // The PC's own ports may be listed too, so the entry is looked up by its path and not by
  // position.
  const auto typed = std::find_if(ports.begin(), ports.end(), [](const json& p) { return p["path"] == "/dev/ttyTYPED9"; });
  ASSERT_NE(typed, ports.end());
  EXPECT_EQ((*typed)["description"], "Virtual or typed-in port");
}

}  // namespace
}  // namespace devices
