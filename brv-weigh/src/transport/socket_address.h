// File: transport/socket_address.h (private to the library)
//
// Socket addresses for the network transports: resolving "host:port" with the system resolver,
// writing an address as text ("10.0.0.5:4001", "[::1]:502") and comparing senders.
//
// Thread-safety: plain values; resolution may run on any thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brv_weigh/transport/transport.h"

namespace brv_weigh::transport::internal {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  const sockaddr* get() const noexcept { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr* get() noexcept { return reinterpret_cast<sockaddr*>(&storage); }
  int family() const noexcept { return storage.ss_family; }

  // "a.b.c.d:port" or "[v6]:port" ("[fe80::1%2]:port" with a scope).
  std::string text() const;

  // The same endpoint: address and port equal; an IPv4 address and its IPv4-mapped IPv6 form
  // count as one (a dual-stack socket reports IPv4 senders in the mapped form).
  bool same_endpoint(const SocketAddress& other) const;
};

// The host and port of a "host:port" text split at its last ":"; an IPv6 literal keeps its
// brackets. None when there is no colon, no host, or no port number from 0 to 65535.
struct HostPort {
  std::string_view host;
  std::uint16_t port = 0;
};
std::optional<HostPort> split_host_port(std::string_view text);

// The socket addresses of `text`, in the resolver's order, for sockets of `socket_type`
// (SOCK_STREAM, SOCK_DGRAM). Errors: Open {text, "cannot resolve: {resolver's message}"} or
// Open {text, "the name resolved to no address"}.
[[nodiscard]] TransportResult<std::vector<SocketAddress>> resolve_address(std::string_view text, int socket_type);

// The local address a socket is bound to, if the system tells.
std::optional<SocketAddress> local_address(int fd);

}  // namespace brv_weigh::transport::internal
