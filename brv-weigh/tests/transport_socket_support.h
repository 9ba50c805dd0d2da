// Loopback sockets for the network transport tests: a TCP listener and a UDP endpoint on
// 127.0.0.1 with an ephemeral port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>

namespace brv_weigh::transport::testing {

class TestSocket {
 public:
  explicit TestSocket(int fd = -1) : fd_(fd) {}
  TestSocket(TestSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TestSocket& operator=(TestSocket&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~TestSocket() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

inline sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

inline std::uint16_t local_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A socket of `type` bound to 127.0.0.1 on an ephemeral port.
inline TestSocket bound_loopback(int type) {
  TestSocket socket(::socket(AF_INET, type, 0));
  const sockaddr_in address = loopback(0);
  ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return socket;
}

// A port on 127.0.0.1 that nothing listens on (taken from a socket that is then closed).
inline std::uint16_t unused_port(int type) {
  TestSocket socket = bound_loopback(type);
  return local_port(socket.fd());
}

inline std::string loopback_text(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

}  // namespace brv_weigh::transport::testing
