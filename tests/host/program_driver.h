// Driving the real programs (CONSOLE_PROGRAM, HARDWARE_TEST_PROGRAM) from tests: one command
// through the call door (--call), or a running bridge (--serve) that answers commands over
// loopback HTTP until the test ends.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/child_wait.h"

extern char** environ;

namespace host_test {

// The settings of a console paired with the test server at `server` (device token "TOKEN-1"),
// whose one device is the built-in simulator "sim-1"; `extra` adds or replaces top-level keys.
inline std::string paired_simulator_settings(const std::string& server,
                                             const nlohmann::json& extra = nlohmann::json::object()) {
  nlohmann::json settings = {{"server", server},
                             {"auth_code", "TOKEN-1"},
                             {"devices",
                              {{"schema_version", 1},
                               {"primary_scale", "sim-1"},
                               {"devices",
                                {{{"id", "sim-1"},
                                  {"name", "Demo weighbridge"},
                                  {"device_type", "scale"},
                                  {"enabled", true},
                                  {"connection", "simulator"}}}}}}};
  settings.update(extra);
  return settings.dump();
}

// `text` as one shell word.
inline std::string shell_word(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct CallOptions {
  std::string env;              // put before the program on the command line, quoted by the caller
  bool merge_stderr = false;    // the error stream goes into `out` (2>&1); `err` stays empty
  bool trim_line_feed = false;  // drop one last line feed from `out` and `err`
};

struct Outcome {
  int exit_code = -1;
  std::string out, err;
};

// Runs `program` with `arguments` (shell words, quoted by the caller) and waits for it to end.
inline Outcome run_program(const std::string& program, const std::string& arguments, const CallOptions& options = {}) {
  std::string err_file;
  std::string line = options.env + shell_word(program) + " " + arguments;
  if (options.merge_stderr) {
    line += " 2>&1";
  } else {
    std::string name = (std::filesystem::temp_directory_path() / "program-stderr-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd >= 0) ::close(fd);
    err_file = name;
    line += " 2>" + shell_word(err_file);
  }
  Outcome outcome;
  // Through the shell in a process group of its own, so that a program still running when the
  // bound passes is killed with everything it started.
  int out[2];
  if (::pipe(out) != 0) return outcome;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::string shell = "/bin/sh", dash_c = "-c";
  char* argv[] = {shell.data(), dash_c.data(), line.data(), nullptr};
  pid_t pid = 0;
  const bool spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv, environ) == 0;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  const auto deadline = std::chrono::steady_clock::now() + test_util::kChildBound;
  char buffer[4096];
  while (spawned && test_util::detail::readable_by(out[0], deadline)) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    outcome.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (spawned) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) ::kill(-pid, SIGKILL);
    const std::optional<int> status = test_util::wait_for_child(pid, std::max(left, std::chrono::milliseconds(0)));
    if (!status) ::kill(-pid, SIGKILL);
    outcome.exit_code = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }
  if (!err_file.empty()) {
    std::stringstream err;
    err << std::ifstream(err_file).rdbuf();
    outcome.err = err.str();
    std::error_code ignored;
    std::filesystem::remove(err_file, ignored);
  }
  if (options.trim_line_feed) {
    for (std::string* text : {&outcome.out, &outcome.err}) {
      if (!text->empty() && text->back() == '\n') text->pop_back();
    }
  }
  return outcome;
}

// One command through the call door of `program` on the data folder `data`; `args` is the JSON text.
inline Outcome call_program(const std::string& program, const std::filesystem::path& data, const std::string& command,
                            const std::string& args, const CallOptions& options = {}) {
  return run_program(program, "--data-dir " + shell_word(data.string()) + " --call " + command + " " + shell_word(args),
                     options);
}

// `argv` (argv[0] the program's path) running until SIGTERM at the latest when this goes; its
// standard output is a pipe from which the first line is read before the constructor returns.
class SpawnedProgram {
 public:
  explicit SpawnedProgram(std::vector<std::string> argv) {
    int out[2];
    if (argv.empty() || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    const bool spawned = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), environ) == 0;
    if (!spawned) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    if (spawned) {
      if (auto line = test_util::read_line(out_, test_util::kChildBound, &first_line_)) first_line_ = std::move(*line);
    }
  }
  ~SpawnedProgram() {
    stop();
    if (out_ >= 0) ::close(out_);
  }
  SpawnedProgram(const SpawnedProgram&) = delete;
  SpawnedProgram& operator=(const SpawnedProgram&) = delete;

  // What the program printed first.
  const std::string& first_line() const { return first_line_; }
  // The running program's process id; 0 when it is not running.
  pid_t pid() const { return pid_; }

  // Sends SIGTERM and waits: the wait status, or nothing when the program was not running or did
  // not end within the children's bound (it is then killed).
  std::optional<int> stop() { return end_with(SIGTERM); }

  // Sends `signal` and waits as stop() does.
  std::optional<int> end_with(int signal) {
    if (pid_ <= 0) return std::nullopt;
    ::kill(pid_, signal);
    const pid_t pid = std::exchange(pid_, 0);
    return test_util::wait_for_child(pid);
  }

  // Kills the program at once (SIGKILL), as a power cut would, and waits for it.
  std::optional<int> kill_now() { return end_with(SIGKILL); }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
  std::string first_line_;
};

// `program` serving its bridge on a free loopback port; stopped by SIGTERM at the latest when the
// test ends. Its standard output stays open until then.
class ServedProgram {
 public:
  ServedProgram(std::string program, const std::filesystem::path& data)
      : spawned_({std::move(program), "--data-dir", data.string(), "--serve", "127.0.0.1:0"}) {
    std::smatch m;
    if (std::regex_match(spawned_.first_line(), m,
                         std::regex(R"(bridge: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))"))) {
      port_ = std::stoi(m[1]);
      token_ = m[2];
    }
  }
  ServedProgram(const ServedProgram&) = delete;
  ServedProgram& operator=(const ServedProgram&) = delete;

  bool ready() const { return port_ > 0; }
  // What the program printed first: the bridge line when it is ready.
  const std::string& first_line() const { return spawned_.first_line(); }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  pid_t pid() const { return spawned_.pid(); }

  // The HTTP status and body of POST /invoke/{command}; {0, ""} when nothing answered.
  std::pair<int, std::string> post(const std::string& command, const std::string& args = "{}") {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(90, 0);
    auto res = client.Post("/invoke/" + command, {{"Authorization", "Bearer " + token_}}, args, "application/json");
    if (!res) return {0, ""};
    return {res->status, res->body};
  }

  // The answer's body: the result, or the sentence as a JSON string.
  std::string invoke(const std::string& command, const std::string& args = "{}") {
    auto [status, body] = post(command, args);
    return status == 0 ? std::string("no answer") : body;
  }

  // Sends SIGTERM and waits: the wait status, or nothing when the program was not running.
  std::optional<int> stop() { return spawned_.stop(); }

  // Kills the program at once (SIGKILL), as a power cut would, and waits for it.
  std::optional<int> kill_now() { return spawned_.kill_now(); }

  // Sends `signal` and waits as stop() does.
  std::optional<int> end_with(int signal) { return spawned_.end_with(signal); }

 private:
  SpawnedProgram spawned_;
  int port_ = 0;
  std::string token_;
};

}  // namespace host_test
