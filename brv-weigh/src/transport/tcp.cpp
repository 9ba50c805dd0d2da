// The TCP client transport over non-blocking POSIX sockets.
#include "brv_weigh/transport/tcp.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fmt/format.h>
#include <optional>
#include <vector>

#include "brv_weigh/transport/cancel.h"
#include "brv_weigh/transport/checks.h"
#include "transport/posix.h"
#include "transport/socket_address.h"

namespace brv_weigh::transport {

using internal::SocketAddress;
using internal::UniqueFd;

// `connection` decides whether the transport is open; the methods that change it set `status`
// along with it. `last_connected` outlives a loss or a close, so info can still name the address
// last reached.
struct TcpTransport::State {
  TcpConfig config;
  std::shared_ptr<const MonotonicClock> clock;
  TransportStatus status;
  std::optional<SocketAddress> last_connected;
  UniqueFd connection;
  std::shared_ptr<const CancelSignal> cancel;

  int cancel_fd() const { return cancel ? cancel->wait_handle() : -1; }
  std::chrono::milliseconds write_timeout() const { return std::chrono::milliseconds(config.write_timeout_ms); }

  // Releases the connection after it was found lost; the status keeps the error's text.
  TransportError lose(TransportError error) {
    connection.reset();
    status = TransportStatus::failed(error.text());
    return error;
  }
};

namespace {

// One connection attempt to `address`, limited to `timeout` on `clock`.
// A raised cancel signal (`cancel_fd`) ends the wait with ECANCELED.
std::expected<UniqueFd, error::IoError> connect_once(const SocketAddress& address, Instant::duration timeout,
                                                     const MonotonicClock& clock, int cancel_fd) {
  // The non-blocking socket lets connect return at once, leaving the wait to poll, where the
  // timeout and the cancel signal apply.
  UniqueFd fd(::socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(internal::last_os_error());
  if (::connect(fd.get(), address.get(), address.length) == 0) return fd;
  if (errno != EINPROGRESS) return std::unexpected(internal::last_os_error());

  // The deadline is fixed once, so interrupted waits do not extend the attempt.
  const Instant deadline = clock.monotonic() + timeout;
  for (;;) {
    const Instant now = clock.monotonic();
    if (now >= deadline) return std::unexpected(internal::os_error(ETIMEDOUT));
    const int ready = internal::poll_fd(fd.get(), POLLOUT, internal::poll_millis(deadline - now, 1), cancel_fd);
    // Neither an interruption nor an expired poll ends the attempt here. The loop reads `clock`
    // again, and that clock alone decides when the time is up.
    if (ready == -EINTR || ready == 0) continue;
    if (ready < 0) return std::unexpected(internal::os_error(-ready));
    // Writability says only that the attempt has finished. SO_ERROR tells how: 0 for connected,
    // otherwise an errno value such as ECONNREFUSED.
    int failure = 0;
    socklen_t length = sizeof failure;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &failure, &length) != 0) {
      return std::unexpected(internal::last_os_error());
    }
    if (failure != 0) return std::unexpected(internal::os_error(failure));
    return fd;
  }
}

}  // namespace

TransportResult<void> TcpConfig::validate() const {
  if (auto checked = check_host_port("address", address); !checked) return checked;
  if (auto checked = check_timeout_ms("connect_timeout_ms", connect_timeout_ms, 1); !checked) return checked;
  if (auto checked = check_timeout_ms("read_timeout_ms", read_timeout_ms, 0); !checked) return checked;
  return check_timeout_ms("write_timeout_ms", write_timeout_ms, 1);
}

TransportResult<TcpTransport> TcpTransport::create(TcpConfig config, TransportContext context) {
  if (auto valid = config.validate(); !valid) return std::unexpected(valid.error());
  // The initializers follow State's declaration order, so a new or moved field must be matched
  // here. resolved() supplies the system clock when the context brings none.
  auto state = std::make_unique<State>(State{std::move(config), context.resolved().clock, {}, {}, {}, {}});
  return TcpTransport(std::move(state));
}

TcpTransport::TcpTransport(std::unique_ptr<State> state) : state_(std::move(state)) {}
TcpTransport::TcpTransport(TcpTransport&&) noexcept = default;
TcpTransport& TcpTransport::operator=(TcpTransport&&) noexcept = default;
TcpTransport::~TcpTransport() = default;

// Tries the resolved addresses in order and keeps the first that connects; on an open transport it
// succeeds without doing anything. The connect timeout applies to each address separately: three
// silent addresses at 5000 ms can take 15 seconds, and name resolution comes on top.
TransportResult<void> TcpTransport::open() {
  State& s = *state_;
  if (s.connection) return {};
  const auto fail = [&](TransportError error) -> TransportResult<void> {
    s.connection.reset();
    s.status = TransportStatus::failed(error.text());
    return std::unexpected(std::move(error));
  };

  auto addresses = internal::resolve_address(s.config.address, SOCK_STREAM);
  if (!addresses) return fail(addresses.error());

  std::vector<std::string> notes;
  // The new connection stays local until its options are set, so a failure on the way closes it
  // and the state never holds a half-prepared socket.
  UniqueFd connection;
  // Points into `addresses`, so it is valid only while that vector is unchanged; the state stores
  // a copy.
  const SocketAddress* connected = nullptr;
  for (const auto& address : *addresses) {
    auto attempt = connect_once(address, saturating_millis(s.config.connect_timeout_ms), *s.clock, s.cancel_fd());
    if (attempt) {
      connection = std::move(*attempt);
      connected = &address;
      break;
    }
    notes.push_back(fmt::format("{}: {}", address.text(), attempt.error().message));
  }
  // The error lists the failure of each address tried, not just the last.
  if (!connected) return fail(TransportError::Open{s.config.address, fmt::format("{}", fmt::join(notes, "; "))});

  // Writes are bounded by the transport's own deadline (poll), so no send timeout is set here.
  const int nodelay = s.config.nodelay ? 1 : 0;
  // With TCP_NODELAY set, small writes leave at once instead of waiting to be merged with later
  // ones.
  if (::setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay) != 0) {
    return fail(TransportError::Open{connected->text(), internal::last_os_error().message});
  }
  s.connection = std::move(connection);
  s.last_connected = *connected;
  s.status = TransportStatus::open();
  return {};
}

// Waits once and receives at most once, so it may return fewer bytes than `buffer` holds. A result
// of 0 does not mean the connection ended: it covers an empty buffer, an expired timeout and a
// raised cancel signal, while a close by the peer is a Disconnected error.
TransportResult<std::size_t> TcpTransport::read(std::span<std::uint8_t> buffer, Instant::duration timeout) {
  State& s = *state_;
  if (!s.connection) return std::unexpected(TransportError(TransportError::NotOpen{}));
  if (buffer.empty()) return 0;

  // Only a failure classed as Disconnected releases the connection; after other errors the
  // transport stays open and the caller may try again.
  const auto mapped = [&](const error::IoError& failure) -> TransportResult<std::size_t> {
    auto result = map_read_error(failure);
    if (!result && result.error().kind() == TransportError::Kind::Disconnected) {
      return std::unexpected(s.lose(result.error()));
    }
    return result;
  };

  const int ready = internal::poll_fd(s.connection.get(), POLLIN, internal::poll_millis(timeout, 1), s.cancel_fd());
  if (ready == 0 || ready == internal::kPollCancelled) return 0;
  if (ready < 0) return mapped(internal::os_error(-ready));

  const std::size_t wanted = std::min<std::size_t>(buffer.size(), INT_MAX);
  const ssize_t received = ::recv(s.connection.get(), buffer.data(), wanted, MSG_DONTWAIT);
  if (received > 0) return static_cast<std::size_t>(received);
  // The empty buffer was handled above, so 0 from recv can only mean the peer has ended its side.
  if (received == 0) {
    return std::unexpected(s.lose(TransportError::Disconnected{"the peer closed the connection"}));
  }
  return mapped(internal::last_os_error());
}

// Sends all of `bytes` or returns an error. After an error some of the bytes may already be on
// their way, and the count is not reported, so repeating the call can send them twice.
TransportResult<void> TcpTransport::write(bytes::ByteView bytes) {
  State& s = *state_;
  if (!s.connection) return std::unexpected(TransportError(TransportError::NotOpen{}));

  const auto failed = [&](const error::IoError& failure) -> TransportResult<void> {
    TransportError error = map_write_error(failure, s.write_timeout());
    if (error.kind() == TransportError::Kind::Disconnected) return std::unexpected(s.lose(std::move(error)));
    return std::unexpected(std::move(error));
  };

  // One deadline covers the whole write, however many sends it takes. It is looked at only when
  // the socket has no room, so bytes that fit are accepted even after it has passed.
  const Instant deadline = s.clock->monotonic() + saturating_millis(s.config.write_timeout_ms);
  while (!bytes.empty()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size(), INT_MAX);
    // MSG_NOSIGNAL turns a broken connection into EPIPE; without it SIGPIPE would by default end
    // the process.
    const ssize_t sent = ::send(s.connection.get(), bytes.data(), chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent == 0) return failed(internal::write_zero_error());
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) return failed(internal::os_error(err));

    const Instant now = s.clock->monotonic();
    if (now >= deadline) return failed(internal::os_error(ETIMEDOUT));
    const int ready =
        internal::poll_fd(s.connection.get(), POLLOUT, internal::poll_millis(deadline - now, 1), s.cancel_fd());
    // An expired or interrupted poll goes round again: one more send is tried, and if there is
    // still no room the deadline check reports ETIMEDOUT.
    if (ready < 0 && ready != -EINTR) return failed(internal::os_error(-ready));
  }
  return {};
}

// Nothing is buffered in this class, since write returns only after the kernel has taken the
// bytes. Success does not mean the peer has received them.
TransportResult<void> TcpTransport::flush() {
  if (!state_->connection) return std::unexpected(TransportError(TransportError::NotOpen{}));
  return {};
}

void TcpTransport::close() noexcept {
  State& s = *state_;
  if (s.connection) ::shutdown(s.connection.get(), SHUT_RDWR);  // an error here changes nothing
  s.connection.reset();
  s.status = TransportStatus::closed();
}

TransportStatus TcpTransport::status() const { return state_->status; }

void TcpTransport::set_cancel_signal(std::shared_ptr<const CancelSignal> signal) { state_->cancel = std::move(signal); }

TransportInfo TcpTransport::info() const {
  const State& s = *state_;
  std::string endpoint = s.config.address;
  if (s.last_connected) {
    if (std::string connected = s.last_connected->text(); connected != s.config.address) {
      endpoint = fmt::format("{} ({})", s.config.address, connected);
    }
  }
  return TransportInfo{TransportKind::Tcp, std::move(endpoint),
                       fmt::format("connect timeout {} ms, write timeout {} ms, nodelay {}",
                                   s.config.connect_timeout_ms, s.config.write_timeout_ms, s.config.nodelay)};
}

}  // namespace brv_weigh::transport
