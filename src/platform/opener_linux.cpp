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

// Starts `program` with `path` as its one argument, its input from /dev/null.
util::Result<pid_t> spawn_opener(const std::string& program, const std::filesystem::path& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string name = program, target = path.string();
  char* argv[] = {name.data(), target.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return util::fail(program + " could not be started: " + std::strerror(rc));
  return pid;
}

}  // namespace

util::Status open_file_with_desktop(const std::filesystem::path& path, std::chrono::milliseconds wait,
                                    const std::string& program) {
  UTIL_ASSIGN_OR_RETURN(const pid_t pid, spawn_opener(program, path));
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
  // Still running: it shows the file itself. Reap it whenever it ends.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return util::ok();
}

namespace {

// Starts xdg-open with `argument` as its one argument and reaps it whenever it ends, without
// holding the caller.
util::Status start_desktop_handler(std::string argument) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The handler must never wait on the console's input.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string program = "xdg-open";
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return util::fail(std::string("xdg-open could not be started: ") + std::strerror(rc));
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return util::ok();
}

}  // namespace

util::Status open_with_desktop(const std::filesystem::path& path) { return start_desktop_handler(path.string()); }

util::Status open_address_with_desktop(std::string_view address) {
  return start_desktop_handler(std::string(address));
}

}  // namespace platform
