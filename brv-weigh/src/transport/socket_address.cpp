/*
 * Turns "host:port" text into socket addresses, writes them back as text and compares endpoints.
 * resolve_address splits the text with split_host_port, passes host and port to getaddrinfo and
 * copies the entries, so the result stays valid after the resolver's list is freed. A
 * SocketAddress keeps its bytes in a sockaddr_storage beside their length, and the family stored
 * there decides how text and same_endpoint read them. same_endpoint passes both sides through
 * unmapped first, so the family comparison sees IPv4 in one form.
 */
#include "transport/socket_address.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "transport/posix.h"

namespace brv_weigh::transport::internal {
namespace {

// The IPv4 address inside an IPv4-mapped IPv6 address, or the address itself.
SocketAddress unmapped(const SocketAddress& address) {
  if (address.family() != AF_INET6) return address;
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address.storage);
  if (!IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) return address;
  SocketAddress v4;
  auto& in = reinterpret_cast<sockaddr_in&>(v4.storage);
  in.sin_family = AF_INET;
  in.sin_port = v6.sin6_port;
  std::memcpy(&in.sin_addr, v6.sin6_addr.s6_addr + 12, 4);
  v4.length = sizeof(sockaddr_in);
  return v4;
}

}  // namespace

std::string SocketAddress::text() const {
  char host[INET6_ADDRSTRLEN] = {};
  if (family() == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
    ::inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    return fmt::format("{}:{}", host, ntohs(in.sin_port));
  }
  if (family() == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
    if (in6.sin6_scope_id != 0) return fmt::format("[{}%{}]:{}", host, in6.sin6_scope_id, ntohs(in6.sin6_port));
    return fmt::format("[{}]:{}", host, ntohs(in6.sin6_port));
  }
  return fmt::format("(address family {})", family());
}

bool SocketAddress::same_endpoint(const SocketAddress& other) const {
  const SocketAddress a = unmapped(*this);
  const SocketAddress b = unmapped(other);
  if (a.family() != b.family()) return false;
  if (a.family() == AF_INET) {
    const auto& x = reinterpret_cast<const sockaddr_in&>(a.storage);
    const auto& y = reinterpret_cast<const sockaddr_in&>(b.storage);
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  if (a.family() == AF_INET6) {
    const auto& x = reinterpret_cast<const sockaddr_in6&>(a.storage);
    const auto& y = reinterpret_cast<const sockaddr_in6&>(b.storage);
    // The scope counts because the same link-local address on two interfaces names two different
    // endpoints.
    return x.sin6_port == y.sin6_port && x.sin6_scope_id == y.sin6_scope_id &&
           std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
  }
  return false;
}

std::optional<HostPort> split_host_port(std::string_view text) {
  // The last colon is the separator, so "[::1]:502" gives "[::1]" and 502. The returned host is a
  // view into `text` and must not outlive it.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view digits = text.substr(colon + 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t port = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps the value at 655359 or less, so a long run of digits is
    // refused before it can overflow.
    if (port > 65535) return std::nullopt;
  }
  return HostPort{text.substr(0, colon), static_cast<std::uint16_t>(port)};
}

TransportResult<std::vector<SocketAddress>> resolve_address(std::string_view text, int socket_type) {
  const auto refuse = [&](std::string reason) {
    return std::unexpected(TransportError(TransportError::Open{std::string(text), std::move(reason)}));
  };
  const auto parts = split_host_port(text);
  if (!parts) return refuse("cannot resolve: invalid socket address");
  std::string host(parts->host);
  // getaddrinfo expects an IPv6 literal without its brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string service = std::to_string(parts->port);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socket_type;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); status != 0) {
    // EAI_SYSTEM means the real reason is in errno; the other codes have their own texts.
    const std::string message = status == EAI_SYSTEM ? last_os_error().message : ::gai_strerror(status);
    return refuse(fmt::format("cannot resolve: {}", message));
  }
  std::vector<SocketAddress> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddress address;
    std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
    address.length = entry->ai_addrlen;
    addresses.push_back(address);
  }
  ::freeaddrinfo(found);
  if (addresses.empty()) return refuse("the name resolved to no address");
  return addresses;
}

std::optional<SocketAddress> local_address(int fd) {
  SocketAddress address;
  // getsockname reads the length as the room available and replaces it with the address's real
  // size.
  address.length = sizeof address.storage;
  if (::getsockname(fd, address.get(), &address.length) != 0) return std::nullopt;
  return address;
}

}  // namespace brv_weigh::transport::internal
