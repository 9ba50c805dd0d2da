// Driving the hardware-test program from tests: one command through its call door, or a running
// bridge (--serve) that answers commands over loopback HTTP until the test ends. Its built-in
// Console Admin session passes every access check.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace host_test {

struct Outcome {
  int exit_code;
  std::string out, err;
};

// `env` is prefixed to the command line ("NAME='value' "); every argument is quoted by the caller.
inline Outcome call_hardware_program(const std::filesystem::path& data, const std::string& command,
                                     const std::string& args, const std::string& env = "") {
  const auto err_file = data / "call-stderr";
  const std::string line = env + "'" + HARDWARE_TEST_PROGRAM + "' --data-dir '" + data.string() + "' --call " +
                           command + " '" + args + "' 2>'" + err_file.string() + "'";
  FILE* pipe = ::popen(line.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = ::pclose(pipe);
  std::stringstream err;
  err << std::ifstream(err_file).rdbuf();
  std::filesystem::remove(err_file);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  std::string sentence = err.str();
  if (!sentence.empty() && sentence.back() == '\n') sentence.pop_back();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, sentence};
}

// The hardware-test program serving its bridge on a free loopback port; stopped by SIGTERM at the end.
class ServedProgram {
 public:
  explicit ServedProgram(const std::filesystem::path& data) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = HARDWARE_TEST_PROGRAM, data_flag = "--data-dir", folder = data.string(), serve = "--serve",
                address = "127.0.0.1:0";
    char* argv[] = {program.data(), data_flag.data(), folder.data(), serve.data(), address.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    std::smatch m;
    if (std::regex_match(line, m, std::regex(R"(bridge: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))"))) {
      port_ = std::stoi(m[1]);
      token_ = m[2];
    }
  }
  ~ServedProgram() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ServedProgram(const ServedProgram&) = delete;
  ServedProgram& operator=(const ServedProgram&) = delete;

  bool ready() const { return port_ > 0; }

  // The answer's body: the result, or the sentence as a JSON string.
  std::string invoke(const std::string& command, const std::string& args = "{}") {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(90, 0);
    auto res = client.Post("/invoke/" + command, {{"Authorization", "Bearer " + token_}}, args, "application/json");
    return res ? res->body : std::string("no answer");
  }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
  std::string token_;
};

}  // namespace host_test
