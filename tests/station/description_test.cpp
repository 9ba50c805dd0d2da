// What the station settings keep of the server's description of this console: the members the
// console reads, each bounded; the screens still get the description as it came.
#include "station/description.h"

#include <gtest/gtest.h>

#include "station/fixture.h"
#include "station/pairing.h"

namespace station {
namespace {

using json = nlohmann::json;
using station_test::kToken;
using test_server::Answer;

// Checks how a device description is cut down before it reaches the settings, first on the bare
// function and then through the two calls that talk to the server. The table feeds
// kept_description directly, so each rule is seen without a server. The KeptDevice tests call
// settle, script one answer on the test server, and then compare two views of it: the value handed
// back to the caller, which still holds every member, and last_device read back from the settings,
// which holds only the kept ones.
TEST(KeptDescription, OnlyTheMembersTheConsoleReadsEachBounded) {
  // One character over the bound. The case with exactly kMaxKeptText characters is its pair, and
  // together they fix the bound as inclusive.
  const std::string long_text(kMaxKeptText + 1, 'x');
  struct Case {
    const char* name;
    json device;
    json kept;
  } cases[] = {
      {"every kept member",
       {{"name", "Gate 1"}, {"device_id", "d-1"}, {"org_id", 7}, {"organization", "Acme"},
        {"organization_name", "Acme Metals"}, {"expires_at", nullptr}, {"site", "North yard"}},
       {{"name", "Gate 1"}, {"device_id", "d-1"}, {"org_id", 7}, {"organization", "Acme"},
        {"organization_name", "Acme Metals"}, {"expires_at", nullptr}, {"site", "North yard"}}},
      {"other members are left out",
       {{"name", "Gate 1"}, {"token_hint", "abc"}, {"rules", json::array({1, 2, 3})}},
       {{"name", "Gate 1"}}},
      {"a site object keeps its place only",
       {{"site", {{"name", "North"}, {"address", "1 Road"}, {"latitude", 51.5}, {"longitude", -0.12},
                  {"plan", {{"huge", json::array()}}}}}},
       {{"site", {{"name", "North"}, {"address", "1 Road"}, {"latitude", 51.5}, {"longitude", -0.12}}}}},
      {"a text too long, or a member of another type, is left out",
       {{"name", long_text}, {"organization", {{"nested", true}}}, {"org_id", "7"}},
       {{"org_id", "7"}}},
      {"a text at the bound is kept", {{"name", std::string(kMaxKeptText, 'x')}},
       {{"name", std::string(kMaxKeptText, 'x')}}},
      {"not an object", json::array({1, 2}), nullptr},
      {"null", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A device that is not an object gives JSON null, not an empty object. A null member such as
    // expires_at, though, is kept as null and not dropped.
    EXPECT_EQ(kept_description(c.device), c.kept);
  }
}

class KeptDevice : public station_test::StationFixture {};

TEST_F(KeptDevice, AHugeConsoleCheckAnswerKeepsTheSettingsSmall) {
  settle(kToken);
  json data = {{"name", "Gate 1"}, {"org_id", 7}, {"extra", std::string(4'000'000, 'x')}};
  json wide = json::array();
  for (int i = 0; i < 100'000; ++i) wide.push_back(i);
  data["wide"] = wide;
  json deep = json::array();
  // Each turn wraps the array so far in one more, which ends 111 deep: the empty one and 110
  // around it.
  for (int i = 0; i < 110; ++i) deep = json::array({std::move(deep)});
  data["deep"] = deep;
  server_.script("GET", std::string(kMePath), Answer::accepted(data));
  const json state = station_state(app_, store_.get(), std::nullopt);
  EXPECT_EQ(state["device"], data);  // the screens get the answer as it came
  const json kept = {{"name", "Gate 1"}, {"org_id", 7}};
  EXPECT_EQ(settings().last_device, kept);
  // The answer has four million characters in "extra" alone, so a file under 1024 bytes shows that
  // the bulk stayed out of the text on disk as well as out of the parsed settings.
  EXPECT_LT(settings_text().size(), 1024u);
  EXPECT_EQ(core::StationConfig::read(app_).last_device, kept);
}

TEST_F(KeptDevice, PairingKeepsOnlyTheMembersTheConsoleReads) {
  settle(std::nullopt);
  server_.script("POST", std::string(kConnectPath),
                 Answer::accepted({{"name", "Gate 2"}, {"org_id", 9}, {"secret_plan", {{"a", 1}}}}));
  const auto device = connect_station(app_, store_.get(), "CODE-1", false);
  ASSERT_TRUE(device.has_value()) << device.error();
  EXPECT_EQ((*device)["secret_plan"], json({{"a", 1}}));
  EXPECT_EQ(settings().last_device, json({{"name", "Gate 2"}, {"org_id", 9}}));
  // The accepted code itself becomes the token; the answer above carries none.
  EXPECT_EQ(settings().auth_code, "CODE-1");
}

}  // namespace
}  // namespace station
