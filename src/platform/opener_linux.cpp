#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/opener.h"

extern char** environ;

namespace platform {

namespace {

// Starts `program` with `argument` as its one argument, its input from /dev/null and its output
// and errors sent to /dev/null: a handler that cannot open anything (no desktop on this PC) says so
// in lines of its own, which must never reach the console's terminal. Its exit status answers.
util::Result<pid_t> spawn_opener(const std::string& program, const std::string& argument) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::string name = program, target = argument;
  char* argv[] = {name.data(), target.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return util::fail(program + " could not be started: " + std::strerror(rc));
  return pid;
}

// Reaps `pid` whenever it ends, without holding the caller.
void reap_later(pid_t pid) {
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace

util::Status open_file_with_desktop(const std::filesystem::path& path, std::chrono::milliseconds wait,
                                    const std::string& program) {
  UTIL_ASSIGN_OR_RETURN(const pid_t pid, spawn_opener(program, path.string()));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return util::ok();
      if (WIFEXITED(status)) return util::fail(program + " ended with status " + std::to_string(WEXITSTATUS(status)));
      return util::fail(program + " was stopped by a signal");
    }
    if (done < 0 && errno != EINTR) return util::fail(program + " could not be followed: " + std::strerror(errno));
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Still running: it shows the file itself.
  reap_later(pid);
  return util::ok();
}

util::Status open_with_desktop(const std::filesystem::path& path) { return open_file_with_desktop(path); }

util::Status open_address_with_desktop(std::string_view address) {
  // A link's handler is not waited for: the page goes on at once.
  UTIL_ASSIGN_OR_RETURN(const pid_t pid, spawn_opener("xdg-open", std::string(address)));
  reap_later(pid);
  return util::ok();
}

}  // namespace platform
