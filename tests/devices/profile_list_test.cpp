// The imported profile list and the pieces the import and the confirmation share.
#include "devices/profile_list.h"

#include <gtest/gtest.h>

#include "devices/fixture.h"

namespace devices {
namespace {

using devices_test::profile_document;
using devices_test::profile_value;
using nlohmann::json;

// Tests here save profile rows first and call reload_stored afterwards, then compare what the list
// says with what was stored and with what the saved devices name.
class ProfileList : public devices_test::AdminFixture {
 protected:
  // Hands every stored body to the registry in one call, broken ones included. The result is
  // dropped, so a body that cannot be parsed does not end the test.
  void reload_stored() {
    std::vector<std::string> bodies;
    for (const auto& profile : stored()) bodies.push_back(profile.body);
    (void)profiles_->reload(bodies);
  }
};

TEST_F(ProfileList, EmptyWithoutStoredProfilesAndNeverTheSimulators) {
  EXPECT_TRUE(profile_list(*app_, *store_, *profiles_).empty());
  EXPECT_EQ(answer("weigh_profile_list"), "[]");
}

TEST_F(ProfileList, RowsInIdOrderWithTheirSerialModeAndUse) {
  json poll = profile_value("b-scale", 4, "confirmed");
  // Two fields are removed across the two profiles to fix their fallbacks: a missing description
  // is listed as "" and a missing serial block as null.
  poll.erase("description");
  poll["serial"] = {{"baud_rate", 19200}, {"data_bits", 7}, {"parity", "even"}, {"stop_bits", 1},
                    {"flow_control", "hardware"}};
  // The doubled backslashes keep \r and \n as escape text inside the profile's bytes, not as real
  // control characters.
  poll["commands"] = json::array({{{"name", "ask"}, {"bytes", "P\\r\\n"}, {"read_only", true}}});
  poll["mode"] = {{"kind", "poll"}, {"command", "ask"}, {"interval_ms", 500}, {"response_timeout_ms", 200}};
  json plain = profile_value("a-scale");
  plain.erase("serial");
  // b-scale is stored before a-scale, so the expected order cannot come from insertion. c-broken
  // is stored too but gets no row.
  store_profile("b-scale", poll.dump());
  store_profile("a-scale", plain.dump());
  store_profile("c-broken", "{ not a profile");
  reload_stored();

  scale::config::DevicesConfig devices;
  // in_use becomes true for a-scale although its simulator device is switched off. Neither device
  // names b-scale, which stays false.
  auto simulated = device_named("sim", "a-scale");
  simulated.connection = scale::config::Connection::simulator;
  simulated.enabled = false;
  devices.devices = {simulated, device_named("other", "A-scale")};
  save_devices(devices);

  // The whole text is compared, so key order counts. Of the serial block only four fields are
  // listed, without flow_control, and of the mode only its kind.
  EXPECT_EQ(answer("weigh_profile_list"),
            R"([{"id":"a-scale","version":1,"name":"Dravenley console scale simulator","description":)" +
                json(plain["description"]).dump() +
                R"(,"source":"imported","status":"draft","serial":null,"mode":"continuous","in_use":true},)"
                R"({"id":"b-scale","version":4,"name":"Dravenley console scale simulator","description":"",)"
                R"("source":"imported","status":"confirmed","serial":{"baud_rate":19200,"data_bits":7,)"
                R"("parity":"even","stop_bits":1},"mode":"poll","in_use":false}])");
}

TEST_F(ProfileList, UnreadableDeviceEntriesDoNotCount) {
  store_profile("a-scale", profile_document("a-scale"));
  reload_stored();
  core::StationConfig settings = core::StationConfig::read(*app_);
  // The numeric name makes this entry unreadable as a device, so its matching weigh_profile must
  // not mark a-scale as used.
  settings.devices = {{"schema_version", 1},
                      {"devices", json::array({{{"id", "x"}, {"name", 5}, {"weigh_profile", "a-scale"}}})}};
  ASSERT_TRUE(core::StationConfig::save(*app_, settings).has_value());
  const auto rows = profile_list(*app_, *store_, *profiles_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].in_use);
}

TEST(OtherProfileBodies, DropsExactlyTheGivenId) {
  const std::vector<scale::weigh_profiles::StoredProfile> stored = {{"a", "A"}, {"b", "B"}, {"c", "C"}};
  EXPECT_EQ(other_profile_bodies(stored, "b"), (std::vector<std::string>{"A", "C"}));
  // Ids are compared with case: "B" matches no id, so all three bodies stay, in their stored
  // order.
  EXPECT_EQ(other_profile_bodies(stored, "B"), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(other_profile_bodies(stored, "z"), (std::vector<std::string>{"A", "B", "C"}));
}

TEST(ProfileText, PrettyWithSortedKeysAndNoFinalLineBreak) {
  // ordered_json keeps insertion order, status first. Converting it to json sorts the keys, which
  // is why id leads in the expected text.
  nlohmann::ordered_json ordered;
  ordered["status"] = "confirmed";
  ordered["id"] = "a";
  ordered["version"] = 2;
  EXPECT_EQ(profile_text(json(ordered)), "{\n  \"id\": \"a\",\n  \"status\": \"confirmed\",\n  \"version\": 2\n}");
  // Empty containers stay on one line as {} and [], while [1] is opened over several lines.
  EXPECT_EQ(profile_text(json{{"a", json::object()}, {"b", json::array()}, {"c", {1}}}),
            "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    1\n  ]\n}");
  EXPECT_EQ(checks_failed("x"), "The profile failed brv-weigh's checks: x");
}

}  // namespace
}  // namespace devices
