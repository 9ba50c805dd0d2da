// TCP client sockets with bounded waits in place of Winsock's.
#include "platform/tcp_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {
namespace {

// Splits the span because tv_usec must stay below one million: 3600 ms becomes 3 s and 600000
// microseconds. A span of zero gives a zero timeval, which the socket time-out options take as no
// limit.
timeval timeval_of(std::chrono::milliseconds span) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(span.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((span.count() % 1000) * 1000);
  return value;
}

std::string describe(int code) { return std::strerror(code); }

}  // namespace

std::optional<SocketAddress> resolve_first(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) return std::nullopt;
  SocketAddress address;
  // The list belongs to getaddrinfo and is released just below, so the address is copied out.
  // AF_UNSPEC allows IPv4 and IPv6 results, and sockaddr_storage has room for either.
  std::memcpy(&address.storage, found->ai_addr, found->ai_addrlen);
  address.length = found->ai_addrlen;
  ::freeaddrinfo(found);
  return address;
}

std::expected<TcpClient, std::string> TcpClient::connect(const SocketAddress& address,
                                                         std::chrono::milliseconds timeout) {
  // Non-blocking, so that connect returns at once with EINPROGRESS and poll can bound the wait; a
  // blocking connect would last as long as the kernel keeps trying.
  const int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) return std::unexpected(describe(errno));
  // Owns the descriptor from here on: each early return below closes it through the destructor,
  // after the error text has been built from errno.
  TcpClient client(fd);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(describe(errno));
    pollfd waiting{fd, POLLOUT, 0};
    int ready = 0;
    do {
      ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return std::unexpected(describe(ETIMEDOUT));
    if (ready < 0) return std::unexpected(describe(errno));
    // Writable only means that the attempt has ended. SO_ERROR holds how: 0 when connected, else
    // the error number, such as ECONNREFUSED.
    int failure = 0;
    socklen_t size = sizeof failure;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) != 0) return std::unexpected(describe(errno));
    if (failure != 0) return std::unexpected(describe(failure));
  }
  // Blocking from here on: the send and receive time-outs bound every call.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return client;
}

// The source is left with -1, which its destructor skips, so the descriptor is closed once.
TcpClient::TcpClient(TcpClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TcpClient& TcpClient::operator=(TcpClient&& other) noexcept {
  // Without this check a move onto itself would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TcpClient::~TcpClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool TcpClient::set_timeouts(std::chrono::milliseconds send, std::chrono::milliseconds receive) {
  const timeval send_limit = timeval_of(send), receive_limit = timeval_of(receive);
  // Both options are tried before the results are combined, so a failure of the first does not
  // skip the second.
  const bool sent = ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit) == 0;
  const bool received = ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &receive_limit, sizeof receive_limit) == 0;
  return sent && received;
}

std::expected<void, std::string> TcpClient::send_all(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Each round starts after the bytes already taken: if 600 of 1000 go out, the next send offers
    // the last 400. MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead
    // of a SIGPIPE that would end the program.
    const ssize_t sent = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return std::unexpected(describe(errno));
    if (sent == 0) return std::unexpected(std::string("failed to write whole buffer"));
    done += static_cast<std::size_t>(sent);
  }
  return {};
}

std::optional<std::uint8_t> TcpClient::receive_byte() {
  std::uint8_t byte = 0;
  ssize_t got = 0;
  do {
    got = ::recv(fd_, &byte, 1, 0);
  } while (got < 0 && errno == EINTR);
  if (got != 1) return std::nullopt;
  return byte;
}

}  // namespace platform
