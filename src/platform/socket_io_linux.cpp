/*
 * Bounded waits, single transfers and address lookups on a descriptor the caller owns, built on
 * poll, recv and send. Both waits share one deadline loop, and the two transfer calls repeat only
 * when a signal interrupts them. A partial count therefore goes back to the caller, who must loop
 * for the rest.
 */
#include "platform/socket_io.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {
namespace {

bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd entry{fd, events, 0};
  // The deadline is fixed once, so a signal that interrupts poll does not restart the wait: with
  // 500 ms asked and an interruption after 200, the next poll gets about 300.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Held at 0 or above because poll takes a negative time-out as no limit; a deadline already
    // past becomes a single look.
    const int rc = ::poll(&entry, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

bool wait_readable(int fd, std::chrono::milliseconds timeout) { return wait_for(fd, POLLIN, timeout); }

bool wait_writable(int fd, std::chrono::milliseconds timeout) { return wait_for(fd, POLLOUT, timeout); }

ssize_t receive_some(int fd, char* buffer, std::size_t size) {
  while (true) {
    const ssize_t n = ::recv(fd, buffer, size, 0);
    if (n >= 0 || errno != EINTR) return n;
  }
}

ssize_t send_some(int fd, const char* bytes, std::size_t size) {
  while (true) {
    const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (n >= 0 || errno != EINTR) return n;
  }
}

void socket_address(int fd, bool peer, std::string& ip, int& port) {
  ip.clear();
  port = 0;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  auto* generic = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? ::getpeername(fd, generic, &length) : ::getsockname(fd, generic, &length)) != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr) ip = text;
    // The port is stored in network byte order; without ntohs, 9100 would read as 35875 on a
    // little-endian machine.
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) != nullptr) ip = text;
    port = ntohs(v6->sin6_port);
  }
}

void stop_receiving(int fd) { ::shutdown(fd, SHUT_RD); }

void close_socket(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace platform
