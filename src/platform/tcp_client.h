// File: platform/tcp_client.h
//
// A plain TCP client connection with bounded waits, as a network ticket printer needs it: the
// first address a host name resolves to, a connect that waits at most a time limit, send and
// receive time-outs, whole writes, and one-byte reads. Stands in for Winsock's getaddrinfo,
// connect, setsockopt(SO_SNDTIMEO/SO_RCVTIMEO), send and recv. Failures carry the system's own
// description of the error (strerror).
//
// Thread-safety: a connection is used by one thread at a time; closing happens when it is dropped.
//
//   auto address = platform::resolve_first("192.168.1.50", 9100);
//   auto link = platform::TcpClient::connect(*address, std::chrono::milliseconds(3000));
//   link->set_timeouts(3000ms, 600ms);
//   if (auto sent = link->send_all(bytes); !sent) log(sent.error());
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// The first address the system's name resolution gives for `host` and `port` (TCP); none when
// the lookup fails or gives nothing.
std::optional<SocketAddress> resolve_first(const std::string& host, std::uint16_t port);

class TcpClient {
 public:
  // Connects, waiting at most `timeout`; fails with the system's description.
  [[nodiscard]] static std::expected<TcpClient, std::string> connect(const SocketAddress& address,
                                                                     std::chrono::milliseconds timeout);
  TcpClient(TcpClient&& other) noexcept;
  TcpClient& operator=(TcpClient&& other) noexcept;
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;
  ~TcpClient();

  // Sets the send and receive time-outs; false when either could not be set.
  bool set_timeouts(std::chrono::milliseconds send, std::chrono::milliseconds receive);
  // Every byte, repeating partial and interrupted writes. Fails with the system's description,
  // or "failed to write whole buffer" when a write took nothing.
  [[nodiscard]] std::expected<void, std::string> send_all(std::string_view bytes);
  // One byte, waiting at most the receive time-out; none on a time-out, a closed connection or
  // an error.
  std::optional<std::uint8_t> receive_byte();

 private:
  explicit TcpClient(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace platform
