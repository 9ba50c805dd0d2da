// The device commands through the hardware-test program's doors: one call per run (--call) and the
// bridge (--serve), where a saved simulator scale is connected and its raw monitor fills. The
// console program shows that the device checks answer before the sign-in check, and that the
// views answer with nobody signed in.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "core/temp_folder.h"

extern char** environ;

namespace {

using nlohmann::json;

struct Outcome {
  int exit_code = -1;
  std::string out;  // the answer (exit 0) or the sentence (exit 1), without the last line feed
};

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The answer from standard output (exit 0), or the sentence: the last line of the error stream.
Outcome call(const char* program, const std::filesystem::path& data, const std::string& name, const json& args) {
  const auto errors = data / "call-errors.txt";
  const std::string command = quoted(program) + " --data-dir " + quoted(data.string()) + " --call " + name + " " +
                              quoted(args.dump()) + " 2>" + quoted(errors.string());
  FILE* pipe = ::popen(command.c_str(), "r");
  Outcome outcome;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) outcome.out.append(buffer, n);
  const int status = ::pclose(pipe);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (outcome.exit_code != 0) {
    std::ifstream in(errors);
    std::string line;
    outcome.out.clear();
    while (std::getline(in, line)) {
      if (!line.empty()) outcome.out = line;
    }
  }
  if (!outcome.out.empty() && outcome.out.back() == '\n') outcome.out.pop_back();
  return outcome;
}

const json kSimulatorScale = {{"id", ""}, {"name", "Bridge simulator"}, {"device_type", "scale"},
                              {"connection", "simulator"}};

TEST(HardwareCommandsCall, ASimulatorScaleIsSavedWithAReasonAndBecomesThePrimaryScale) {
  core_test::TempFolder data("hardware-commands-call");
  json legal = kSimulatorScale;
  legal["legal"] = {{"legal_for_trade", true}};
  EXPECT_EQ(call(HARDWARE_TEST_PROGRAM, data.path(), "device_save", {{"device", legal}, {"reason", "x"}}).out,
            "A simulator can never be legal for trade.");
  EXPECT_EQ(call(HARDWARE_TEST_PROGRAM, data.path(), "device_save", {{"device", kSimulatorScale}, {"reason", " "}}).out,
            "Say why this setting is changing; the reason goes into the audit log.");

  const Outcome saved =
      call(HARDWARE_TEST_PROGRAM, data.path(), "device_save", {{"device", kSimulatorScale}, {"reason", "commissioning"}});
  ASSERT_EQ(saved.exit_code, 0) << saved.out;
  const json row = json::parse(saved.out);
  const std::string id = row["config"]["id"];
  EXPECT_EQ(row["primary"], true);
  EXPECT_EQ(row["legal_label"], "SIMULATOR \u2014 not legal for trade");

  const json list = json::parse(call(HARDWARE_TEST_PROGRAM, data.path(), "device_list", json::object()).out);
  EXPECT_EQ(list["primary_scale"], id);
  EXPECT_EQ(list["devices"].size(), 1u);
  const json choices =
      json::parse(call(HARDWARE_TEST_PROGRAM, data.path(), "scale_choices", {{"role", "weighbridge"}}).out);
  ASSERT_EQ(choices.size(), 1u);
  EXPECT_EQ(choices[0]["id"], id);
  EXPECT_EQ(choices[0]["default"], true);
  EXPECT_EQ(call(HARDWARE_TEST_PROGRAM, data.path(), "choose_scale", {{"role", "prep"}, {"id", "nope"}}).out,
            "That scale can't weigh for this screen.");
  const std::string listed = call(HARDWARE_TEST_PROGRAM, data.path(), "audit_list", {{"prefix", "device."}}).out;
  EXPECT_NE(listed.find("\"action\":\"device.created\""), std::string::npos) << listed;
  EXPECT_NE(listed.find("\"reason\":\"commissioning\""), std::string::npos) << listed;
}

TEST(HardwareCommandsCall, ChecksComeBeforeTheSignInAndViewsAnswerSignedOut) {
  core_test::TempFolder data("hardware-commands-signed-out");
  json legal = kSimulatorScale;
  legal["legal"] = {{"legal_for_trade", true}};
  EXPECT_EQ(call(CONSOLE_PROGRAM, data.path(), "device_save", {{"device", legal}, {"reason", "x"}}).out,
            "A simulator can never be legal for trade.");
  const Outcome guarded =
      call(CONSOLE_PROGRAM, data.path(), "device_save", {{"device", kSimulatorScale}, {"reason", "x"}});
  EXPECT_EQ(guarded.exit_code, 1);
  EXPECT_EQ(guarded.out.rfind("No one can sign in on this console yet.", 0), 0u) << guarded.out;

  const Outcome checked = call(CONSOLE_PROGRAM, data.path(), "validate_serial", {{"config", {{"data_bits", 9}}}});
  EXPECT_EQ(checked.exit_code, 0);
  EXPECT_EQ(checked.out, R"([{"field":"data_bits","message":"Data bits must be 5, 6, 7 or 8."}])");
  const Outcome ports = call(CONSOLE_PROGRAM, data.path(), "ports_list", json::object());
  EXPECT_EQ(ports.exit_code, 0);
  EXPECT_TRUE(json::parse(ports.out).is_array()) << ports.out;
  EXPECT_EQ(call(CONSOLE_PROGRAM, data.path(), "ticket_printing", json::object()).out,
            R"({"printer":null,"auto":false})");
}

// The bridge door of one running program.
class Bridge {
 public:
  explicit Bridge(const std::filesystem::path& data) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = HARDWARE_TEST_PROGRAM, data_flag = "--data-dir", folder = data.string(), serve = "--serve",
                address = "127.0.0.1:0";
    char* argv[] = {program.data(), data_flag.data(), folder.data(), serve.data(), address.data(), nullptr};
    const bool spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char c;
    while (spawned && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    out_ = out[0];
    std::smatch m;
    if (std::regex_match(line, m, std::regex(R"(bridge: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))"))) {
      client_ = std::make_unique<httplib::Client>("127.0.0.1", std::stoi(m[1]));
      token_ = m[2];
    }
  }
  ~Bridge() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  bool ready() const { return client_ != nullptr; }

  // The answer as the front end receives it: the result, or the sentence as a JSON string.
  json invoke(const std::string& name, const json& args) {
    auto res = client_->Post("/invoke/" + name, {{"Authorization", "Bearer " + token_}}, args.dump(),
                             "application/json");
    if (!res) return json("no answer");
    return json::parse(res->body, nullptr, false);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::unique_ptr<httplib::Client> client_;
  std::string token_;
};

TEST(HardwareCommandsServe, ASavedSimulatorIsConnectedItsMonitorFillsAndDeletingStopsIt) {
  core_test::TempFolder data("hardware-commands-serve");
  Bridge bridge(data.path());
  ASSERT_TRUE(bridge.ready());

  const json row = bridge.invoke("device_save", {{"device", kSimulatorScale}, {"reason", "commissioning"}});
  ASSERT_TRUE(row.is_object()) << row.dump();
  const std::string id = row["config"]["id"];
  EXPECT_EQ(row["primary"], true);
  EXPECT_EQ(bridge.invoke("device_connect", {{"id", id}}), nullptr);

  json entries = json::array();
  for (int i = 0; i < 3000 && entries.empty(); ++i) {  // polls the device thread, at most about 30 s
    entries = bridge.invoke("device_monitor", {{"id", id}, {"since", 0}});
    if (entries.is_array() && entries.empty()) ::usleep(10'000);
  }
  ASSERT_TRUE(entries.is_array()) << entries.dump();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0]["seq"], 1);

  const json choices = bridge.invoke("scale_choices", {{"role", "weighbridge"}});
  ASSERT_EQ(choices.size(), 1u);
  EXPECT_EQ(choices[0]["chosen"], true);
  EXPECT_EQ(choices[0]["default"], true);
  EXPECT_EQ(bridge.invoke("choose_scale", {{"role", "weighbridge"}, {"id", id}}), nullptr);
  EXPECT_TRUE(bridge.invoke("device_list", json::object())["devices"][0]["status"].is_object());

  EXPECT_EQ(bridge.invoke("device_delete", {{"id", id}, {"reason", "done testing"}}), nullptr);
  EXPECT_EQ(bridge.invoke("device_monitor", {{"id", id}, {"since", 0}}), json::array());
  EXPECT_EQ(bridge.invoke("device_list", json::object())["devices"], json::array());
  EXPECT_EQ(bridge.invoke("scale_choices", {{"role", "weighbridge"}}), json::array());
}

}  // namespace
