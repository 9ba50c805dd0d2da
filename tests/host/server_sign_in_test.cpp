// The console program itself (not the hardware-test build) paired with the test server through its
// settings file: it takes the people from the server, signs a person in by PIN through the bridge
// and locks a simulator weight in that person's name.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "core/temp_folder.h"
#include "host/program_driver.h"
#include "test_server.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

TEST(ServerSignInProgram, APersonFromTheServerSignsInAndLocksASimulatorWeight) {
  test_server::TestServer server;
  server.with_organization([](test_server::Organization& org) {
    org.add_paired_console("TOKEN-1");
    org.add_person({.operator_id = "op-ada", .name = "Ada", .role = "console_admin", .pin = "111111"});
    org.add_person({.operator_id = "op-bo", .name = "Bo", .role = "operator", .pin = "222222"});
  });
  ASSERT_TRUE(server.start());

  core_test::TempFolder data("server-sign-in");
  core_test::write_bytes(data.path() / "station.json", host_test::paired_simulator_settings(server.url()));
  host_test::ServedProgram served(CONSOLE_PROGRAM, data.path());
  ASSERT_TRUE(served.ready()) << served.first_line();

  EXPECT_EQ(served.invoke("operator_list"), "[]");
  EXPECT_EQ(served.invoke("operator_refresh"),
            R"([{"id":"op-ada","name":"Ada","role":"console_admin","active":true,"needs_new_pin":false,)"
            R"("locked_until":null},{"id":"op-bo","name":"Bo","role":"operator","active":true,)"
            R"("needs_new_pin":false,"locked_until":null}])");
  EXPECT_EQ(served.invoke("operator_sign_in", R"({"pin":"000000"})"), R"("That PIN is not right.")");

  const auto signed_in = json::parse(served.invoke("operator_sign_in", R"({"pin":"222222"})"));
  EXPECT_EQ(signed_in["offline"], false);
  EXPECT_EQ(signed_in["session"]["operator_id"], "op-bo");
  EXPECT_EQ(json::parse(served.invoke("operator_current"))["name"], "Bo");

  std::pair<int, std::string> lock;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    lock = served.post("lock_scale_weight", R"({"role":"weighbridge"})");
    if (lock.first == 200) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(lock.first, 200) << lock.second;
  EXPECT_EQ(json::parse(lock.second)["operator_id"], "op-bo");
  EXPECT_EQ(json::parse(lock.second)["device_id"], "sim-1");

  // The token went into the key store; every request carried it.
  EXPECT_EQ(core_test::read_bytes(data.path() / "station.json").find("TOKEN-1"), std::string::npos);
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& request : requests) EXPECT_EQ(request.header("X-Device-Token"), "TOKEN-1") << request.path;

  // Without the server the people stay listed and the console checks a PIN itself.
  const std::string listed = served.invoke("operator_list");
  server.stop();
  EXPECT_EQ(served.invoke("operator_refresh"), listed);
  const auto offline = json::parse(served.invoke("operator_sign_in", R"({"pin":"111111"})"));
  EXPECT_EQ(offline["offline"], true);
  EXPECT_EQ(offline["session"]["operator_id"], "op-ada");
}

}  // namespace
