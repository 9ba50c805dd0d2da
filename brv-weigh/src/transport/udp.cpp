// The UDP transport over a non-blocking POSIX datagram socket.
#include "brv_weigh/transport/udp.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <vector>

#include "brv_weigh/transport/cancel.h"
#include "brv_weigh/transport/checks.h"
#include "transport/posix.h"
#include "transport/socket_address.h"

namespace brv_weigh::transport {

using internal::SocketAddress;
using internal::UniqueFd;

namespace {
// UDP's length field has 16 bits, so a datagram fits whole; recvfrom would cut off whatever
// exceeds the buffer.
constexpr std::size_t kReceiveBufferBytes = 65'535;
}  // namespace

// `position` never passes `end`, and the two are equal when nothing is left to serve. The next
// datagram is received into the same buffer, so read must hand out the rest first.
struct UdpTransport::State {
  UdpConfig config;
  std::shared_ptr<const MonotonicClock> clock;
  TransportStatus status;
  std::uint64_t dropped = 0;
  std::shared_ptr<const CancelSignal> cancel;
  // While open:
  UniqueFd socket;
  std::vector<SocketAddress> peers;   // empty without a peer
  std::vector<std::uint8_t> received;  // the receive buffer
  std::size_t position = 0;            // the unread rest of the last datagram is [position, end)
  std::size_t end = 0;

  // A sender matches if it equals one of the addresses the peer name resolved to, although write
  // sends only to the first of them.
  bool accepts(const SocketAddress& sender) const {
    if (!config.peer) return true;
    return std::any_of(peers.begin(), peers.end(),
                       [&](const SocketAddress& peer) { return peer.same_endpoint(sender); });
  }

  void count_dropped() {
    // Stops at the maximum instead of wrapping round to 0.
    if (dropped < std::numeric_limits<std::uint64_t>::max()) ++dropped;
  }

  // Hands out the next part of the stored datagram. With 10 bytes stored and a 4-byte buffer,
  // successive reads give 4, 4 and 2 bytes.
  std::size_t serve_rest(std::span<std::uint8_t> buffer) {
    const std::size_t count = std::min(buffer.size(), end - position);
    std::memcpy(buffer.data(), received.data() + position, count);
    position += count;
    return count;
  }
};

TransportResult<void> UdpConfig::validate() const {
  if (auto checked = check_host_port("bind", bind); !checked) return checked;
  if (peer) {
    if (auto checked = check_host_port("peer", *peer); !checked) return checked;
  }
  return check_timeout_ms("read_timeout_ms", read_timeout_ms, 0);
}

TransportResult<UdpTransport> UdpTransport::create(UdpConfig config, TransportContext context) {
  if (auto valid = config.validate(); !valid) return std::unexpected(valid.error());
  // The values follow State's declaration order; a field added in the middle shifts the ones after
  // it.
  auto state = std::make_unique<State>(State{std::move(config), context.resolved().clock, {}, 0, {}, {}, {}, {}, 0, 0});
  return UdpTransport(std::move(state));
}

UdpTransport::UdpTransport(std::unique_ptr<State> state) : state_(std::move(state)) {}
UdpTransport::UdpTransport(UdpTransport&&) noexcept = default;
UdpTransport& UdpTransport::operator=(UdpTransport&&) noexcept = default;
UdpTransport::~UdpTransport() = default;

// Binds the first local address that works, then resolves the peer, and moves both into the state
// only once both have succeeded. If the peer cannot be resolved, the bound socket is closed on
// return.
TransportResult<void> UdpTransport::open() {
  State& s = *state_;
  if (s.socket) return {};
  const auto fail = [&](TransportError error) -> TransportResult<void> {
    s.socket.reset();
    s.peers.clear();
    s.status = TransportStatus::failed(error.text());
    return std::unexpected(std::move(error));
  };

  auto addresses = internal::resolve_address(s.config.bind, SOCK_DGRAM);
  if (!addresses) return fail(addresses.error());
  UniqueFd socket;
  std::string last_failure;
  for (const auto& address : *addresses) {
    UniqueFd candidate(::socket(address.family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (candidate && ::bind(candidate.get(), address.get(), address.length) == 0) {
      socket = std::move(candidate);
      break;
    }
    // Read before `candidate` is destroyed, since closing its descriptor could change errno. Only
    // the last address's failure is kept for the error.
    last_failure = internal::last_os_error().message;
  }
  if (!socket) return fail(TransportError::Open{s.config.bind, last_failure});

  std::vector<SocketAddress> peers;
  if (s.config.peer) {
    auto resolved = internal::resolve_address(*s.config.peer, SOCK_DGRAM);
    if (!resolved) return fail(resolved.error());
    peers = std::move(*resolved);
  }
  s.socket = std::move(socket);
  s.peers = std::move(peers);
  s.received.assign(kReceiveBufferBytes, 0);
  s.position = s.end = 0;
  s.status = TransportStatus::open();
  return {};
}

// Serves the rest of the previous datagram without touching the socket, otherwise waits for an
// acceptable one. One call never joins two datagrams, and 0 means that nothing was delivered.
TransportResult<std::size_t> UdpTransport::read(std::span<std::uint8_t> buffer, Instant::duration timeout) {
  State& s = *state_;
  if (!s.socket) return std::unexpected(TransportError(TransportError::NotOpen{}));
  if (buffer.empty()) return 0;
  if (s.position < s.end) return s.serve_rest(buffer);

  // With a zero timeout the deadline equals the starting time, and the check in the loop would
  // return before the socket was looked at. This flag skips that check and ends the loop after one
  // round.
  const bool single_attempt = timeout <= Instant::duration::zero();
  const Instant deadline = s.clock->monotonic() + std::max(timeout, Instant::duration::zero());
  for (;;) {
    const Instant now = s.clock->monotonic();
    if (!single_attempt && now >= deadline) return 0;
    const int cancel_fd = s.cancel ? s.cancel->wait_handle() : -1;
    const int ready = internal::poll_fd(s.socket.get(), POLLIN, internal::poll_millis(deadline - now, 1), cancel_fd);
    if (ready == 0 || ready == internal::kPollCancelled) return 0;
    if (ready < 0 && ready != -EINTR) return std::unexpected(TransportError(internal::os_error(-ready)));

    if (ready > 0) {
      SocketAddress sender;
      // recvfrom needs the room available here and replaces it with the sender's address size.
      sender.length = sizeof sender.storage;
      const ssize_t length = ::recvfrom(s.socket.get(), s.received.data(), s.received.size(), MSG_DONTWAIT,
                                        sender.get(), &sender.length);
      if (length < 0) {
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT) return 0;
        // A refusal or reset can be the network's answer to an earlier send. It says nothing about
        // incoming data, so the wait goes on, as it does after an interruption.
        if (err != ECONNREFUSED && err != ECONNRESET && err != EINTR) {
          return std::unexpected(TransportError(internal::os_error(err)));
        }
      } else if (!s.accepts(sender)) {
        // The refused datagram has overwritten `received`, but `position` and `end` are still
        // equal, so none of it can be served. The wait continues towards the same deadline.
        s.count_dropped();
      } else if (length > 0) {
        // Empty datagrams do not get here: returning 0 for one would look like a timeout.
        s.position = 0;
        s.end = static_cast<std::size_t>(length);
        return s.serve_rest(buffer);
      }
    }
    if (single_attempt) return 0;
  }
}

// Sends `bytes` as a single datagram and never splits it, so one too large for the system fails as
// a whole.
TransportResult<void> UdpTransport::write(bytes::ByteView bytes) {
  State& s = *state_;
  if (!s.socket) return std::unexpected(TransportError(TransportError::NotOpen{}));
  if (!s.config.peer) {
    return std::unexpected(TransportError(TransportError::InvalidConfig{"writing over UDP needs a `peer` address"}));
  }
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(TransportError(internal::os_error(EMSGSIZE)));
  }
  // open stores at least one address when a peer is configured, because resolve_address reports an
  // empty result as an error.
  const SocketAddress& peer = s.peers.front();
  ssize_t sent = -1;
  do {
    sent = ::sendto(s.socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL, peer.get(), peer.length);
  } while (sent < 0 && errno == EINTR);
  // Only an interruption is retried. A full send buffer is reported as an error straight away,
  // with no wait for room.
  if (sent < 0) return std::unexpected(TransportError(internal::last_os_error()));
  if (static_cast<std::size_t>(sent) != bytes.size()) {
    return std::unexpected(
        TransportError(internal::general_error(fmt::format("sent {} of {} bytes in one datagram", sent, bytes.size()))));
  }
  return {};
}

TransportResult<void> UdpTransport::flush() {
  if (!state_->socket) return std::unexpected(TransportError(TransportError::NotOpen{}));
  return {};
}

// Discards the unread rest of a datagram too. The dropped count is kept and goes on after a later
// open.
void UdpTransport::close() noexcept {
  State& s = *state_;
  s.socket.reset();
  s.peers.clear();
  s.received = {};
  s.position = s.end = 0;
  s.status = TransportStatus::closed();
}

TransportStatus UdpTransport::status() const { return state_->status; }

void UdpTransport::set_cancel_signal(std::shared_ptr<const CancelSignal> signal) { state_->cancel = std::move(signal); }

TransportInfo UdpTransport::info() const {
  const State& s = *state_;
  std::string endpoint;
  if (s.config.peer) {
    endpoint = fmt::format("{} <-> {}", s.config.bind, *s.config.peer);
  } else if (s.socket) {
    const auto local = internal::local_address(s.socket.get());
    endpoint = local ? local->text() : s.config.bind;
  } else {
    endpoint = s.config.bind;
  }
  return TransportInfo{TransportKind::Udp, std::move(endpoint),
                       fmt::format("{}, {} datagrams dropped", s.config.peer ? "peer only" : "any sender", s.dropped)};
}

std::uint64_t UdpTransport::dropped_datagrams() const { return state_->dropped; }

}  // namespace brv_weigh::transport
