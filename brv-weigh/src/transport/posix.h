// File: transport/posix.h (private to the library)
//
// The small POSIX toolkit of the transports: an owned file descriptor, errno as the library's
// IoError, and poll with a duration. The only place besides the transports' own files that
// touches file descriptors.
//
// Thread-safety: a UniqueFd has one owner; the functions keep no state.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "brv_weigh/error.h"
#include "brv_weigh/instant.h"

namespace brv_weigh::transport::internal {

// An owned file descriptor, closed when reset or destroyed.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// The errno value `err` as an IoError with the system's message ("Connection refused").
error::IoError os_error(int err);

// The current errno as an IoError.
error::IoError last_os_error();

// A general error of the library's own, without an OS code.
error::IoError general_error(std::string message);

// "failed to write whole buffer": a write that took none of the remaining bytes.
error::IoError write_zero_error();

// `duration` in whole milliseconds for poll: rounded up, at least `minimum_ms`, at most INT_MAX.
int poll_millis(Instant::duration duration, int minimum_ms);

// What poll_fd answers when the cancel descriptor became readable: -ECANCELED.
extern const int kPollCancelled;

// Polls `fd` for `events` (POLLIN, POLLOUT) for at most `timeout_ms`, and `cancel_fd` (when not
// negative: a raised CancelSignal's descriptor) for input. Answers kPollCancelled once the cancel
// descriptor is readable, whatever `fd` reports; else the returned events of `fd` (0 when the
// time ran out) or -errno.
int poll_fd(int fd, short events, int timeout_ms, int cancel_fd = -1);

}  // namespace brv_weigh::transport::internal
