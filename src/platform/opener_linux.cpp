#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/opener.h"

extern char** environ;

namespace platform {

util::Status open_with_desktop(const std::filesystem::path& path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The handler must never wait on the console's input.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string program = "xdg-open", target = path.string();
  char* argv[] = {program.data(), target.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return util::fail(std::string("xdg-open could not be started: ") + std::strerror(rc));
  // Reap the handler whenever it ends, without holding the caller.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return util::ok();
}

}  // namespace platform
