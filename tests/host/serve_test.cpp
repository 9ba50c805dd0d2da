// The real program's bridge door: the ready line, one invoke over HTTP, and a clean stop on SIGTERM.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "core/temp_folder.h"

extern char** environ;

namespace {

TEST(Serve, PrintsItsAddressAnswersAndStopsOnSigterm) {
  core_test::TempFolder data("serve-test");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = CONSOLE_PROGRAM, data_flag = "--data-dir", folder = data.path().string(), serve = "--serve",
              address = "127.0.0.1:0";
  char* argv[] = {program.data(), data_flag.data(), folder.data(), serve.data(), address.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(bridge: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))")))
      << line;

  httplib::Client client("127.0.0.1", std::stoi(m[1]));
  auto res = client.Post("/invoke/app_info", {{"Authorization", "Bearer " + m[2].str()}}, "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body,
            R"({"name":"Dravenley Control Console","version":"0.0.4","stage":"ALPHA","hardware_test":false})");

  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(out[0]);
}

}  // namespace
