// The real program with a data folder whose station.json holds one enabled simulator scale chosen
// as the primary scale: setup starts it, its frames reach the window events, and
// lock_scale_weight answers through the one-call door and the bridge. The hardware-test build is
// the same program with a built-in Console Admin session, so no sign-in is needed.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "core/temp_folder.h"
#include "scale/legal.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr const char* kStation = R"({"devices": {"schema_version": 1, "primary_scale": "sim-1", "devices": [
  {"id": "sim-1", "name": "Demo weighbridge", "device_type": "scale", "enabled": true, "connection": "simulator"}]}})";

struct Output {
  int code = -1;
  std::string out;
};

Output call(const std::string& program, const core_test::TempFolder& data, const std::string& name,
            const std::string& args) {
  const std::string command =
      "'" + program + "' --data-dir '" + data.path().string() + "' --call " + name + " '" + args + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  Output result;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) result.out.append(buffer, n);
  const int status = ::pclose(pipe);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::unique_ptr<core_test::TempFolder> station_folder() {
  auto data = std::make_unique<core_test::TempFolder>("reader-program");
  core_test::write_bytes(data->path() / "station.json", kStation);
  return data;
}

TEST(ReaderProgram, TheCallDoorStartsTheScaleAndRefusesAWeightNotYetSettled) {
  const auto folder = station_folder();
  const auto& data = *folder;
  const Output locked = call(HARDWARE_TEST_PROGRAM, data, "lock_scale_weight", "{}");
  EXPECT_EQ(locked.code, 1);
  // The empty simulator platform moves for 1.5 s after it starts; the call comes at once.
  const bool early = locked.out == std::string(scale::legal::SETTLING) + "\n" ||
                     locked.out == std::string(scale::legal::NO_WEIGHT) + "\n";
  EXPECT_TRUE(early) << locked.out;
  EXPECT_NE(core_test::read_bytes(data.path() / "station.json").find("Simulation - Weighbridge"), std::string::npos);

  const Output role = call(HARDWARE_TEST_PROGRAM, data, "lock_scale_weight", R"({"role":"bench"})");
  EXPECT_EQ(role.code, 1);
  EXPECT_EQ(role.out.rfind("invalid args `role` for command `lock_scale_weight`", 0), 0u) << role.out;

  const Output console = call(CONSOLE_PROGRAM, data, "lock_scale_weight", "{}");
  EXPECT_EQ(console.code, 1);
  EXPECT_EQ(console.out.rfind("No one can sign in on this console yet.", 0), 0u) << console.out;
}

class Served {
 public:
  explicit Served(const core_test::TempFolder& data) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = HARDWARE_TEST_PROGRAM, flag = "--data-dir", folder = data.path().string(),
                serve = "--serve", address = "127.0.0.1:0";
    char* argv[] = {program.data(), flag.data(), folder.data(), serve.data(), address.data(), nullptr};
    posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    std::smatch m;
    if (!std::regex_match(line, m, std::regex(R"(bridge: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))"))) return;
    port_ = std::stoi(m[1]);
    token_ = m[2];
  }
  ~Served() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  bool ready() const { return port_ > 0; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  std::pair<int, std::string> invoke(const std::string& name, const std::string& body) {
    httplib::Client client("127.0.0.1", port_);
    auto res = client.Post("/invoke/" + name, {{"Authorization", "Bearer " + token_}}, body, "application/json");
    if (!res) return {0, ""};
    return {res->status, res->body};
  }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
  std::string token_;
};

TEST(ReaderProgram, TheBridgeSendsScaleEventsAndLocksOnceTheEmptyPlatformSettles) {
  const auto folder = station_folder();
  Served served(*folder);
  ASSERT_TRUE(served.ready());

  // The first scale-reading event of the followed simulator.
  std::string event;
  {
    httplib::Client client("127.0.0.1", served.port());
    client.set_read_timeout(20, 0);
    std::string stream;
    client.Get("/events", {{"Authorization", "Bearer " + served.token()}}, [&](const char* data, std::size_t size) {
      stream.append(data, size);
      const auto at = stream.find("scale-reading");
      if (at == std::string::npos) return true;
      const auto start = stream.find("data: ", at);
      const auto end = start == std::string::npos ? start : stream.find('\n', start);
      if (end == std::string::npos) return true;
      event = stream.substr(start + 6, end - start - 6);
      return false;
    });
  }
  ASSERT_FALSE(event.empty());
  const auto reading = nlohmann::json::parse(event);
  EXPECT_EQ(reading["role"], "weighbridge");
  EXPECT_EQ(reading["simulator"], true);
  EXPECT_EQ(reading["legal_for_trade"], false);
  EXPECT_EQ(reading["unit"], "kg");

  std::pair<int, std::string> answer;
  std::set<std::string> refusals;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    answer = served.invoke("lock_scale_weight", R"({"role":"weighbridge","pin":null})");
    if (answer.first == 200) break;
    refusals.insert(answer.second);
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(answer.first, 200) << answer.second;
  const auto lock = nlohmann::json::parse(answer.second);
  EXPECT_EQ(lock["weight"], 0.0);
  EXPECT_EQ(lock["device_id"], "sim-1");
  EXPECT_EQ(lock["operator_id"], "hardware-test");
  EXPECT_EQ(lock["legal_for_trade"], false);
  EXPECT_EQ(lock["config_hash"].get<std::string>().size(), 64u);
  EXPECT_EQ(lock["lock_id"].get<std::string>().size(), 36u);
  for (const auto& refusal : refusals) {
    EXPECT_TRUE(refusal == nlohmann::json(std::string(scale::legal::SETTLING)).dump() ||
                refusal == nlohmann::json(std::string(scale::legal::NO_WEIGHT)).dump())
        << refusal;
  }

  // Material Preparation has no scale of its own and follows the weighbridge's.
  const auto prep = served.invoke("lock_scale_weight", R"({"role":"prep"})");
  EXPECT_EQ(prep.first, 200) << prep.second;
}

}  // namespace
