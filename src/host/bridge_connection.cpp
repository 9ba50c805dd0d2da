#include "host/bridge_connection.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "json/write.h"
#include "platform/socket_io.h"

namespace host::detail {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kStopCheck{100};   // how often a wait looks for the stop
constexpr std::size_t kReceiveSize = 16 * 1024;

// Where the head ends (one past its blank line), or npos while it is not all in.
std::size_t head_end(std::string_view text) {
  const std::size_t crlf = text.find("\r\n\r\n");
  const std::size_t lf = text.find("\n\n");
  if (crlf == std::string_view::npos && lf == std::string_view::npos) return std::string_view::npos;
  if (lf == std::string_view::npos || (crlf != std::string_view::npos && crlf < lf)) return crlf + 4;
  return lf + 2;
}

}  // namespace

ConnectionStream::ConnectionStream(int fd, const BridgeLimits& limits, const util::Clock& clock,
                                   std::function<bool()> stopping, std::atomic<std::size_t>& received)
    : fd_(fd),
      limits_(limits),
      clock_(clock),
      stopping_(std::move(stopping)),
      received_(received),
      deadline_(clock.monotonic()) {}

bool ConnectionStream::await_request(milliseconds wait) {
  deadline_ = clock_.monotonic() + wait;
  pacing_ = false;
  return taken_ < pending_.size() || wait_for_bytes();
}

Head ConnectionStream::read_head(milliseconds within) {
  deadline_ = clock_.monotonic() + within;
  pacing_ = false;
  fell_behind_ = false;
  // What an earlier request left is moved to the front: the buffer holds one head at most.
  pending_.erase(0, taken_);
  taken_ = 0;
  while (true) {
    const std::size_t end = head_end(pending_);
    const std::string_view head = std::string_view(pending_).substr(0, end == std::string::npos ? pending_.size() : end);
    const std::size_t line_end = head.find('\n');
    if ((line_end == std::string_view::npos ? head.size() : line_end) > limits_.max_request_line) {
      refuse_head(414, "URI Too Long", "This request's address is longer than the console takes.");
      return Head::too_large;
    }
    // The request line, one line per header, and the blank line.
    const auto lines = static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
    if (head.size() > limits_.max_head_bytes || lines > limits_.max_headers + 2) {
      refuse_head(431, "Request Header Fields Too Large", "This request's headers are larger than the console takes.");
      return Head::too_large;
    }
    if (end != std::string::npos) return Head::complete;
    if (!receive_more()) return Head::gone;
  }
}

void ConnectionStream::extend(milliseconds within) { deadline_ = clock_.monotonic() + within; }

void ConnectionStream::pace_body() {
  if (limits_.min_body_rate == 0) return;
  pacing_ = true;
  body_began_ = clock_.monotonic();
  body_bytes_ = pending_.size() - taken_;
}

void ConnectionStream::evict() {
  evicted_ = true;
  platform::stop_receiving(fd_);
}

bool ConnectionStream::is_readable() const { return taken_ < pending_.size() || wait_for_bytes(); }

bool ConnectionStream::is_writable() const { return platform::wait_writable(fd_, limits_.write); }

ssize_t ConnectionStream::read(char* ptr, std::size_t size) {
  if (taken_ == pending_.size()) {
    pending_.clear();
    taken_ = 0;
    if (!receive_more()) return -1;  // too slow, gone, or evicted: the request is cut off
  }
  const std::size_t count = std::min(size, pending_.size() - taken_);
  std::memcpy(ptr, pending_.data() + taken_, count);
  taken_ += count;
  return static_cast<ssize_t>(count);
}

ssize_t ConnectionStream::write(const char* ptr, std::size_t size) {
  if (!is_writable()) return -1;
  return platform::send_some(fd_, ptr, size);
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  platform::socket_address(fd_, true, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  platform::socket_address(fd_, false, ip, port);
}

// The end of the current wait: the request's deadline, or for a paced body the moment it falls
// behind unless more comes. A body that keeps its pace is never cut by the request's deadline: its
// declared length bounds how long it may take.
util::MonoTime ConnectionStream::wait_deadline() const {
  if (!pacing_) return deadline_;
  const std::chrono::microseconds earned(body_bytes_ * std::uint64_t{1'000'000} / limits_.min_body_rate);
  return body_began_ + std::max<std::chrono::microseconds>(limits_.body_grace, earned);
}

// Waits until the peer has sent something, in short slices so a stop is noticed; false at the
// deadline, the stop or an eviction.
bool ConnectionStream::wait_for_bytes() const {
  const util::MonoTime deadline = wait_deadline();
  while (!stopping_() && !evicted_) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - clock_.monotonic());
    if (left <= milliseconds(0)) {
      fell_behind_ = pacing_;
      return false;
    }
    if (platform::wait_readable(fd_, std::min(left, kStopCheck))) return !evicted_;
  }
  return false;
}

// Appends what the peer sent next; false when nothing came in time or the peer is gone.
bool ConnectionStream::receive_more() {
  if (!wait_for_bytes()) return false;
  const std::size_t had = pending_.size();
  pending_.resize(had + kReceiveSize);
  const ssize_t n = platform::receive_some(fd_, pending_.data() + had, kReceiveSize);
  pending_.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  if (n <= 0) return false;
  body_bytes_ += static_cast<std::size_t>(n);
  received_.fetch_add(static_cast<std::size_t>(n));
  return true;
}

void ConnectionStream::refuse_head(int status, std::string_view reason, std::string_view sentence) {
  const std::string body = json::canonical(nlohmann::json(sentence));
  const std::string answer =
      fmt::format("HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                  status, reason, body.size(), body);
  for (std::size_t sent = 0; sent < answer.size();) {
    const ssize_t n = write(answer.data() + sent, answer.size() - sent);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

void Gate::admit(ConnectionStream* connection) {
  std::lock_guard lock(mutex_);
  while (waiting_.size() >= std::max<std::size_t>(max_unproven_, 1)) {
    waiting_.front()->evict();
    waiting_.pop_front();
  }
  waiting_.push_back(connection);
}

void Gate::leave(ConnectionStream* connection) {
  std::lock_guard lock(mutex_);
  waiting_.remove(connection);
}

std::size_t Gate::unproven() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace host::detail
