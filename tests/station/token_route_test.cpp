// The device token travels only over https, or plain http to an address written as loopback. An
// address without a scheme is never completed by a guess: it is unreachable, and nothing is sent,
// even when the name it holds is this PC's.
#include <gtest/gtest.h>

#include "station/address.h"
#include "station/fixture.h"
#include "station/http.h"
#include "station/pairing.h"
#include "station/request.h"
#include "station/setups.h"

namespace station {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using station_test::kToken;

TEST(MayCarryToken, OnlyHttpsOrAnAddressWrittenAsLoopbackMayCarryTheToken) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://dravenley.example/api/v1/native/me", true},
      {"HTTPS://Dravenley.Example/x", true},
      {"http://127.0.0.1:47811/x", true},
      {"http://127.9.8.7/x", true},
      {"http://localhost:47811/x", true},
      {"http://[::1]:47811/x", true},
      {"http://dravenley.example/x", false},
      {"http://10.0.0.5:47811/x", false},
      {"http://127.0.0.1.example/x", false},
      {"vm:47811/api/v1/native/me", false},
      {"127.0.0.1:47811/api/v1/native/me", false},
      {"localhost:47811/api/v1/native/me", false},
      {"//127.0.0.1:47811/x", false},
      {"ftp://127.0.0.1/x", false},
      {"not a url", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(may_carry_token(c.url), c.allowed);
  }
}

class TokenRoute : public station_test::StationFixture {};

TEST_F(TokenRoute, AnAddressWithoutASchemeIsUnreachableAndNothingIsSent) {
  paired_console();
  const std::string port = std::to_string(server_.port());
  for (const std::string& address : {"127.0.0.1:" + port, "localhost:" + port, std::string("vm:47811")}) {
    SCOPED_TRACE(address);
    settle(kToken, address, json{{"name", "kept"}});
    server_.clear_requests();

    const auto asked = station_request(app_, "", "GET", "/api/v1/native/operators");
    ASSERT_FALSE(asked.has_value());
    EXPECT_TRUE(asked.error().unreachable());

    const json state = station_state(app_, store_.get(), std::nullopt);
    EXPECT_EQ(state["message"], unreachable_message(address));
    EXPECT_EQ(state["offline"], true);
    EXPECT_EQ(settings().auth_code, kToken);

    const auto setup = fetch_setup(app_, *store_, kVehicleEntrySetup, "", clock_);
    EXPECT_EQ(setup.error(), unreachable_message(address));

    HttpClient client;
    EXPECT_EQ(client.send({.url = address + "/api/v1/native/me"}, 5s), std::nullopt);
    EXPECT_TRUE(server_.requests().empty());
  }
  // Written whole, the same server is asked.
  settle(kToken, server_.url());
  EXPECT_TRUE(station_request(app_, "", "GET", "/api/v1/native/operators").has_value());
  EXPECT_EQ(server_.requests().back().header("X-Device-Token"), kToken);
}

TEST_F(TokenRoute, TheClientSendsTheTokenNowhereElse) {
  // 0.0.0.0 reaches this PC's loopback, but is not written as loopback: the client itself keeps the
  // token off it, whatever the caller checked.
  const std::string elsewhere = "http://0.0.0.0:" + std::to_string(server_.port()) + "/api/v1/native/me";
  HttpClient client;
  EXPECT_EQ(client.send({.url = elsewhere, .headers = {{"x-device-token", kToken}}}, 5s), std::nullopt);
  EXPECT_TRUE(server_.requests().empty());
  // Without the token the same request is sent.
  EXPECT_TRUE(client.send({.url = elsewhere}, 5s).has_value());
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].header("X-Device-Token"), std::nullopt);
}

}  // namespace
}  // namespace station
