// The test server program keeps its day in a state file when given one (`--state`, as `./run.sh`
// gives it build/run-data's): what it took is there after a restart, after SIGTERM and after
// SIGKILL alike; a fresh folder, or a state file it cannot use, starts from the seed (the latter said
// on stderr); without `--state` every start is the seed and nothing is written.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <algorithm>
#include <string>
#include <vector>

#include "host/program_driver.h"
#include "core/temp_folder.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

const std::string kSeed = std::string(CONSOLE_SOURCE_DIR) + "/tests/server/demo-organization.json";
const httplib::Headers kToken = {{"X-Device-Token", "DEMO-GATE-CONSOLE"}};

std::string shell_word(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The program on the demo seed, its stderr written to `errors`, its state kept in `state` when given.
struct Server {
  Server(const fs::path& errors, const std::string& state)
      : program({"/bin/sh", "-c",
                 "exec " + shell_word(TEST_SERVER_PROGRAM) + " --port 0 --seed " + shell_word(kSeed) +
                     (state.empty() ? std::string() : " --state " + shell_word(state)) + " 2>" +
                     shell_word(errors.string())}) {
    std::smatch m;
    const std::string& line = program.first_line();
    if (std::regex_match(line, m, std::regex(R"(test-server: http://127\.0\.0\.1:(\d+))"))) port = std::stoi(m[1]);
  }
  json unit_wall() {
    httplib::Client client("127.0.0.1", port);
    auto res = client.Get("/api/v1/native/unit-wall/setup", kToken);
    return res ? json::parse(res->body)["data"] : json();
  }
  json post(const std::string& path, const json& body) {
    httplib::Client client("127.0.0.1", port);
    auto res = client.Post(path, kToken, body.dump(), "application/json");
    return res ? json::parse(res->body) : json();
  }
  host_test::SpawnedProgram program;
  int port = 0;
};

std::string read_text(const fs::path& path) { return core_test::read_bytes(path); }

// The files of `folder` by name.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const json kNewLot = {{"client_ref", "lot-ref-1"}, {"weighbridge_ids", {"88"}}, {"template_id", "1"}};

TEST(TestServerState, ARestartFindsWhatWasTakenAndAFreshFolderTheSeed) {
  core_test::TempFolder dir("test-server-state");
  const std::string state = (dir.path() / "test-server-state.json").string();
  std::string code;
  json id;
  {
    Server first(dir.path() / "errors-1", state);
    ASSERT_GT(first.port, 0) << first.program.first_line();
    // A fresh folder: the seed's truck waits to unload and no lot is open.
    json wall = first.unit_wall();
    ASSERT_EQ(wall["unloading"].size(), 1u);
    EXPECT_EQ(wall["lots"], json::array());
    const json made = first.post("/api/v1/native/unit-wall/lots", kNewLot);
    code = made["data"]["code"].get<std::string>();
    id = made["data"]["id"];
    ASSERT_TRUE(first.program.stop().has_value());
  }
  // Only the state file stays beside the server's own files: no temporary one is left.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"errors-1", "test-server-state.json"}));

  Server second(dir.path() / "errors-2", state);
  ASSERT_GT(second.port, 0);
  const json wall = second.unit_wall();
  ASSERT_EQ(wall["lots"].size(), 1u);
  EXPECT_EQ(wall["lots"][0]["code"], code);
  EXPECT_EQ(wall["unloading"], json::array());
  // The uploads are known: the same record sent again is the same record, a new one gets a new id.
  EXPECT_EQ(second.post("/api/v1/native/unit-wall/lots", kNewLot)["data"]["id"], id);
  json other = kNewLot;
  other["client_ref"] = "lot-ref-2";
  EXPECT_GT(second.post("/api/v1/native/unit-wall/lots", other)["data"]["id"], id);
  EXPECT_EQ(second.unit_wall()["lots"].size(), 2u);
  EXPECT_EQ(read_text(dir.path() / "errors-2"), "");
}

TEST(TestServerState, AKilledServerLeavesAWholeStateFile) {
  core_test::TempFolder dir("test-server-state");
  const std::string state = (dir.path() / "state.json").string();
  std::string code;
  {
    Server first(dir.path() / "errors-1", state);
    ASSERT_GT(first.port, 0);
    for (int i = 0; i < 20; ++i) {
      json lot = kNewLot;
      lot["client_ref"] = "lot-" + std::to_string(i);
      code = first.post("/api/v1/native/unit-wall/lots", lot)["data"]["code"].get<std::string>();
    }
    ASSERT_TRUE(first.program.kill_now().has_value());
  }
  EXPECT_FALSE(json::parse(read_text(state), nullptr, false).is_discarded());
  Server second(dir.path() / "errors-2", state);
  ASSERT_GT(second.port, 0);
  EXPECT_EQ(second.unit_wall()["lots"][0]["code"], code);
}

TEST(TestServerState, AStateFileThatCannotBeUsedIsToldAndTheSeedServes) {
  // A file read as JSON is refused as soon as it passes the budget of its size: nested deep, or
  // denser with values than a state is; the reason is the reader's.
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  std::string dense = "[{}";
  while (dense.size() < 1024 * 1024) dense += ",{}";
  dense += "]";
  struct Case {
    std::string name, text, reason;  // reason: the stderr's words in the brackets, or empty for any
  };
  const std::vector<Case> cases = {
      {"cut short", R"({"state_version": 1, "organization": {"id": 1)", ""},
      {"not the state", R"({"people": []})", ""},
      {"a wrong member", R"({"state_version": 1, "organization": {}, "argon2": "strong"})", ""},
      {"not a file", "", ""},
      {"too large", "", "it is larger than 32 MiB"},
      {"nested deep", deep, "it is not JSON that can be read: recursion limit exceeded"},
      {"dense with values", dense, "it is not JSON that can be read: the text holds more values than its size allows"},
      {"a repeated key", R"({"state_version": 1, "state_version": 1})",
       "it is not JSON that can be read: duplicate field `state_version`"},
  };
  for (const auto& [name, text, reason] : cases) {
    SCOPED_TRACE(name);
    core_test::TempFolder dir("test-server-state");
    const fs::path state = dir.path() / "state.json";
    if (name == "not a file") {
      fs::create_directory(state);
    } else {
      std::ofstream(state) << text;
      if (name == "too large") fs::resize_file(state, 33 * 1024 * 1024);  // never read, so it may be a hole
    }
    {
      Server server(dir.path() / "errors", state.string());
      ASSERT_GT(server.port, 0) << server.program.first_line();
      EXPECT_EQ(server.unit_wall()["unloading"].size(), 1u);
      if (name != "not a file") server.post("/api/v1/native/unit-wall/lots", kNewLot);
      server.program.stop();
    }
    const std::string told = read_text(dir.path() / "errors");
    const std::string said = "The state file " + state.string() + " could not be used (";
    EXPECT_TRUE(told.starts_with(said)) << told;
    if (!reason.empty()) {
      EXPECT_EQ(told, said + reason + "), so the test server starts from its seed; the file is replaced at the first change.\n");
    }
    // The first change puts a whole state in its place.
    if (name != "not a file") {
      EXPECT_EQ(json::parse(read_text(state))["state_version"], 1);
    }
  }
}

TEST(TestServerState, WithoutAStateFileEveryStartIsTheSeed) {
  core_test::TempFolder dir("test-server-state");
  {
    Server first(dir.path() / "errors", "");
    ASSERT_GT(first.port, 0);
    first.post("/api/v1/native/unit-wall/lots", kNewLot);
  }
  Server second(dir.path() / "errors", "");
  EXPECT_EQ(second.unit_wall()["lots"], json::array());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"errors"});
}

}  // namespace
