// The console program through its bridge (--serve), with the built-in simulator and the test
// server: a gross saved from a simulator lock with a photo on disk, the same lock refused, the tare
// giving the net, clears in each state, and the upload run posting gross, then tare, then clear;
// the Weighbridge setup online and offline, and the day's test-weight check saved from a
// simulator lock and uploaded.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/temp_folder.h"
#include "host/program_driver.h"
#include "test_server.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// A lock of the simulator's settled weight of `kg`, taken once the visit has settled there.
json lock_at(host_test::ServedProgram& served, const std::string& kg) {
  const json scenario = {{"id", "sim-1"}, {"scenario", {{"kind", "visit"}, {"weight", kg}, {"wait_ms", 600000}}}};
  EXPECT_EQ(served.post("simulator_scenario", scenario.dump()).first, 200);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto lock = served.post("lock_scale_weight", R"({"role":"weighbridge"})");
    if (lock.first == 200 && json::parse(lock.second)["weight"] == std::stod(kg)) return json::parse(lock.second);
    std::this_thread::sleep_for(50ms);
  }
  ADD_FAILURE() << "the simulator never settled at " << kg;
  return nullptr;
}

// Waits until the server has `count` weighment requests, asking for a run now and then (a run
// started while another is going ends at once).
void wait_for_posts(host_test::ServedProgram& served, const test_server::TestServer& server, std::size_t count);

std::vector<std::string> posted(const test_server::TestServer& server) {
  std::vector<std::string> paths;
  for (const auto& request : server.requests()) {
    if (request.path.find("/weighments") != std::string::npos) paths.push_back(request.path);
  }
  return paths;
}

void wait_for_posts(host_test::ServedProgram& served, const test_server::TestServer& server, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (posted(server).size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    (void)served.invoke("sync_vehicle_entries");
  }
}

// The stored photo file of that weighment's gross, wherever its organisation folder is.
std::string gross_photo(const std::filesystem::path& data, const std::string& ref) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data / "storage")) {
    if (entry.path().filename() == "gross-front.jpg" && entry.path().parent_path().filename() == ref)
      return core_test::read_bytes(entry.path());
  }
  return "(no photo)";
}

// The server's console (TOKEN-1) and Ada, a Console Admin with PIN 111111.
void add_console_and_ada(test_server::Organization& org) {
  org.add_paired_console("TOKEN-1");
  org.add_person({.operator_id = "op-ada", .name = "Ada", .role = "console_admin", .pin = "111111"});
}

// The program over `data`, paired with `server` and its simulator, with Ada signed in once it is ready.
std::unique_ptr<host_test::ServedProgram> serve_signed_in(const test_server::TestServer& server,
                                                          const std::filesystem::path& data) {
  core_test::write_bytes(data / "station.json",
                         host_test::paired_simulator_settings(server.url(), {{"last_device", {{"org_id", 7}}}}));
  auto served = std::make_unique<host_test::ServedProgram>(CONSOLE_PROGRAM, data);
  if (!served->ready()) return served;
  (void)served->invoke("operator_refresh");
  EXPECT_EQ(json::parse(served->invoke("operator_sign_in", R"({"pin":"111111"})"))["session"]["operator_id"], "op-ada");
  return served;
}

TEST(WeighbridgeProgram, GrossTareAndClearThroughTheBridgeAndTheirUploadInOrder) {
  test_server::TestServer server;
  server.with_organization(add_console_and_ada);
  ASSERT_TRUE(server.start());
  core_test::TempFolder data("weighbridge-program");
  const auto program = serve_signed_in(server, data.path());
  host_test::ServedProgram& served = *program;
  ASSERT_TRUE(served.ready()) << served.first_line();

  const json vehicle = {{"vehicle_entry_id", 41}, {"vehicle_number", "KA01AB1234"}};
  const json photo = json::array({{{"position", "front"}, {"data_url", "data:image/jpeg;base64,/9j/4HBob3Rv"}}});
  const json lock = lock_at(served, "15000");
  const json gross_args = {{"vehicle", vehicle}, {"locked", lock}, {"checklist", json::object()}, {"photos", photo},
                           {"failed", json::array()}, {"invoice", {{"weight", "14,950"}, {"unit", "kg"}}}};
  const auto gross = served.post("save_gross_weight", gross_args.dump());
  ASSERT_EQ(gross.first, 200) << gross.second;
  const std::string ref = json::parse(gross.second);
  EXPECT_EQ(gross_photo(data.path(), ref), std::string("\xFF\xD8\xFF\xE0photo", 9));
  // The same lock again, for another vehicle: used up.
  json again = gross_args;
  again["vehicle"] = {{"vehicle_entry_id", 42}, {"vehicle_number", "KA02"}};
  EXPECT_EQ(served.invoke("save_gross_weight", again.dump()),
            R"("This weight was not locked from the scale on this console, or it was already saved. Lock it again.")");

  const json tare_lock = lock_at(served, "5000");
  const json tare_args = {{"weighment", {{"client_ref", ref}}}, {"locked", tare_lock}, {"checklist", json::object()},
                          {"photos", json::array()}, {"failed", json::array()}};
  EXPECT_EQ(served.invoke("save_tare_weight", tare_args.dump()), "10000.0");

  // The upload run posts the gross, then its tare.
  wait_for_posts(served, server, 2);
  EXPECT_EQ(posted(server), (std::vector<std::string>{"/api/v1/native/weighments",
                                                      "/api/v1/native/weighments/" + ref + "/tare"}));

  // Clears in each state: synced gross (sent), a gross known only from the server (sent), twice.
  EXPECT_EQ(served.invoke("clear_weighment", json{{"weighment", {{"client_ref", ref}}}, {"reason", " "}}.dump()),
            R"("Give the reason the weights are being cleared.")");
  EXPECT_EQ(served.invoke("clear_weighment", json{{"weighment", {{"client_ref", ref}}}, {"reason", "wrong truck"}}.dump()),
            "null");
  EXPECT_EQ(served.invoke("clear_weighment", json{{"weighment", {{"client_ref", ref}}}, {"reason", "again"}}.dump()),
            R"("These weights are already cleared.")");
  EXPECT_EQ(served.invoke("save_tare_weight", [&] {
              json args = tare_args;
              args["locked"] = lock_at(served, "4000");
              return args.dump();
            }()),
            R"("This weighment's weights were cleared. Weigh the vehicle's gross again.")");
  wait_for_posts(served, server, 3);
  ASSERT_EQ(posted(server).size(), 3u);
  EXPECT_EQ(posted(server)[2], "/api/v1/native/weighments/" + ref + "/clear");

  const json listed = json::parse(served.invoke("weighments"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["gross_state"], "synced");
  EXPECT_EQ(listed[0]["tare"], 5000.0);
  EXPECT_EQ(listed[0]["clear_reason"], "wrong truck");
}

TEST(WeighbridgeProgram, SetupListsAndTheDaysTestWeightCheck) {
  test_server::TestServer server;
  server.with_organization([](test_server::Organization& org) {
    add_console_and_ada(org);
    org.setups["weighbridge"] = {
        {"vehicles", json::array({{{"vehicle_entry_id", 41}, {"client_ref", "v41"}, {"vehicle_number", "KA41"}}})},
        {"waiting_for_tare", json::array({{{"client_ref", "s1"}, {"vehicle_number", "KA61"}, {"gross_weight_kg", 14000}}})},
        {"test_weights", json::array({{{"id", 7}, {"name", "Block A"}, {"weight_kg", 1000}, {"allowed_error_kg", 0.5}}})}};
  });
  ASSERT_TRUE(server.start());
  core_test::TempFolder data("test-weight-program");
  const auto program = serve_signed_in(server, data.path());
  host_test::ServedProgram& served = *program;
  ASSERT_TRUE(served.ready()) << served.first_line();

  const json online = json::parse(served.invoke("weighbridge_setup"));
  EXPECT_EQ(online["offline"], false);
  EXPECT_EQ(online["vehicles"][0]["client_ref"], "v41");
  EXPECT_EQ(online["waiting_for_tare"][0]["recorded_here"], false);

  const json before = json::parse(served.invoke("test_weight_status"));
  EXPECT_EQ(before["today"], nullptr);
  const json block = before["test_weights"].at(0);
  EXPECT_EQ(block["name"], "Block A");

  const json lock = lock_at(served, "1000");
  const auto saved = served.post("save_test_check", json{{"testWeight", block}, {"locked", lock}}.dump());
  ASSERT_EQ(saved.first, 200) << saved.second;
  const json check = json::parse(saved.second);
  EXPECT_EQ(check["passed"], true);
  EXPECT_EQ(check["state"], "pending");
  EXPECT_EQ(served.invoke("save_test_check", json{{"testWeight", block}, {"locked", lock}}.dump()),
            R"("This weight was not locked from the scale on this console, or it was already saved. Lock it again.")");

  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (server.requests_to("/api/v1/native/weighbridge/test-checks").empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    (void)served.invoke("sync_vehicle_entries");
  }
  const auto posts = server.requests_to("/api/v1/native/weighbridge/test-checks");
  ASSERT_EQ(posts.size(), 1u);
  std::vector<std::string> keys;
  const auto body = nlohmann::ordered_json::parse(posts[0].body);
  for (const auto& [key, value] : body.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"allowed_error_kg", "checked_at", "client_ref", "expected_kg", "operator_id",
                                            "operator_name", "read_kg", "test_weight_id", "test_weight_name"}));
  EXPECT_EQ(body["read_kg"], 1000.0);
  EXPECT_EQ(body["test_weight_id"], "7");
  EXPECT_EQ(body["operator_name"], "Ada");

  const json after = json::parse(served.invoke("test_weight_status"));
  EXPECT_EQ(after["today"]["read"], 1000.0);
  EXPECT_EQ(after["today"]["checked_at"], check["checked_at"]);

  // The server away: the stored copy, with the time it was stored.
  server.script("GET", "/api/v1/native/weighbridge/setup", test_server::Answer::html(503));
  const json offline = json::parse(served.invoke("weighbridge_setup"));
  EXPECT_EQ(offline["offline"], true);
  EXPECT_EQ(offline["saved_at"], online["saved_at"]);
  EXPECT_EQ(offline["vehicles"], online["vehicles"]);
}

}  // namespace
