#include "util/log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace util {
namespace {

// Writes both parts whole, going on after a short write; false once the stream refuses.
bool write_all(iovec (&parts)[2]) {
  int index = 0;
  while (index < 2) {
    const ssize_t written = ::writev(STDERR_FILENO, parts + index, 2 - index);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    auto left = static_cast<std::size_t>(written);
    while (index < 2 && left >= parts[index].iov_len) {
      left -= parts[index].iov_len;
      ++index;
    }
    if (index < 2) {
      parts[index].iov_base = static_cast<char*>(parts[index].iov_base) + left;
      parts[index].iov_len -= left;
    }
  }
  return true;
}

}  // namespace

void write_log_line(std::string_view line) noexcept {
  const int saved_errno = errno;
  // A pipe whose reader is gone raises SIGPIPE in the writing thread: keep it blocked for the
  // write and take away the one the write raised, leaving one that was pending before alone.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t before;
  const bool blocked = pthread_sigmask(SIG_BLOCK, &pipe_signal, &before) == 0;

  char line_feed = '\n';
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {&line_feed, 1}};
  const bool written = write_all(parts);

  if (blocked) {
    if (!written && errno == EPIPE && !was_pending) {
      const timespec no_wait{};
      while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  errno = saved_errno;
}

void keep_standard_streams_open() noexcept {
  for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(stream, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) return;
    if (opened != stream) {
      ::dup2(opened, stream);
      ::close(opened);
    }
  }
}

}  // namespace util
