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
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
  return static_cast<int>(std::clamp<std::int64_t>(ms, minimum_ms, INT_MAX));
}

int poll_fd(int fd, short events, int timeout_ms) {
  pollfd entry{fd, events, 0};
  const int ready = ::poll(&entry, 1, timeout_ms);
  if (ready < 0) return -errno;
  if (ready == 0) return 0;
  return entry.revents == 0 ? 0 : entry.revents;
}

}  // namespace brv_weigh::transport::internal
