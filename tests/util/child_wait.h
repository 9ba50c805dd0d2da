// Waiting on a child process with a bound: a child that never ends (or never prints what it
// should) fails its test in minutes instead of holding the whole run. A child still running when
// its bound passes is killed (SIGKILL) and reaped.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_util {

// Long enough for any child of the tests on a loaded machine; far shorter than a hang.
inline constexpr std::chrono::milliseconds kChildBound{std::chrono::minutes(2)};

namespace detail {

// What is left of `bound` at `deadline`, in whole milliseconds for poll (0 once passed).
inline int left_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until `fd` has something to read (or its end), at most until `deadline`. True when it does.
inline bool readable_by(int fd, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, left_ms(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // the read that follows tells what is wrong
  }
}

}  // namespace detail

// The wait status of the child `pid` once it ended; nothing when it still ran after `bound` (it is
// then killed and reaped) or was no child of this process.
inline std::optional<int> wait_for_child(pid_t pid, std::chrono::milliseconds bound = kChildBound) {
  if (pid <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool ended = false;
  if (const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); pidfd >= 0) {
    ended = detail::readable_by(pidfd, deadline);
    ::close(pidfd);
  } else {
    // No process descriptor: look again every few milliseconds until the bound.
    while (true) {
      int status = 0;
      const pid_t waited = ::waitpid(pid, &status, WNOHANG);
      if (waited == pid) return status;
      if (waited < 0) return std::nullopt;
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid || !ended) return std::nullopt;
  return status;
}

// Reads `fd` up to a line feed, at most for `bound`: the line without its line feed, or nothing
// when the stream ended or the bound passed first (what came is then in `partial` when given).
inline std::optional<std::string> read_line(int fd, std::chrono::milliseconds bound = kChildBound,
                                            std::string* partial = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::string line;
  while (detail::readable_by(fd, deadline)) {
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  if (partial != nullptr) *partial = line;
  return std::nullopt;
}

// Starts `argv` (the program first) with its standard output thrown away; the child's pid, or 0
// when it could not be started.
inline pid_t spawn_quietly(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int failed = ::posix_spawn(&pid, args[0], &quiet, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  return failed == 0 ? pid : 0;
}

}  // namespace test_util
