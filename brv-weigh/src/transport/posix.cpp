/*
 * Wraps the descriptor, errno and poll calls used by the transports. Waiting goes through
 * poll_millis, which makes a timeout poll accepts, and poll_fd, which watches a cancel descriptor
 * beside the port.
 */
#include "transport/posix.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

namespace brv_weigh::transport::internal {

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);  // an error of close leaves nothing to do: the descriptor is gone
  fd_ = fd;
}

error::IoError os_error(int err) { return error::IoError(std::error_code(err, std::system_category())); }

error::IoError last_os_error() { return os_error(errno); }

error::IoError general_error(std::string message) { return error::IoError(std::error_code(), std::move(message)); }

error::IoError write_zero_error() { return general_error("failed to write whole buffer"); }

int poll_millis(Instant::duration duration, int minimum_ms) {
  if (duration <= Instant::duration::zero()) return minimum_ms;
  // Rounding up keeps a wait of 0.3 ms from becoming 0, which would make a waiting loop spin: it
  // becomes 1, and 2.3 ms becomes 3.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
  return static_cast<int>(std::clamp<std::int64_t>(ms, minimum_ms, INT_MAX));
}

const int kPollCancelled = -ECANCELED;

int poll_fd(int fd, short events, int timeout_ms, int cancel_fd) {
  pollfd entries[2] = {{fd, events, 0}, {cancel_fd, POLLIN, 0}};
  const nfds_t count = cancel_fd >= 0 ? 2 : 1;
  const int ready = ::poll(entries, count, timeout_ms);
  if (ready < 0) return -errno;
  // Tested before the port's own events, so a busy port cannot hide a cancellation.
  if (count == 2 && entries[1].revents != 0) return kPollCancelled;
  if (ready == 0) return 0;
  // Events are positive, which leaves negative answers free for errors.
  return entries[0].revents == 0 ? 0 : entries[0].revents;
}

}  // namespace brv_weigh::transport::internal
