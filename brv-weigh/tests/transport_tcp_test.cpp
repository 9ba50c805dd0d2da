/*
 * Exercises TcpTransport over real loopback sockets, with the test itself playing the far end in
 * the same thread. That works without a second thread because the kernel completes a connection
 * into the listen backlog: open() can return before the test calls accept(). The tests follow the
 * status through its changes: closed until open(), open through timeouts, failed after a refused
 * or lost connection, and open again after another open(). Results are checked as values, so error
 * texts and the info() strings are part of what is pinned here.
 */
#include "brv_weigh/transport/tcp.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "transport_socket_support.h"
#include "transport_test_support.h"

namespace brv_weigh::transport {
namespace {

using namespace std::chrono_literals;
using testing::TestSocket;

// A TCP server on 127.0.0.1 that accepts one connection at a time.
class Server {
 public:
  // A `receive_buffer` of 0 keeps the system's default size. Any other size has to be set before
  // listen(), because accepted sockets inherit it from the listener and the TCP window is agreed
  // during the handshake, which may be over before accept() runs.
  explicit Server(int receive_buffer = 0) : listener_(testing::bound_loopback(SOCK_STREAM)) {
    if (receive_buffer > 0) {
      ::setsockopt(listener_.fd(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    ::listen(listener_.fd(), 4);
  }
  std::uint16_t port() const { return testing::local_port(listener_.fd()); }
  std::string address() const { return testing::loopback_text(port()); }
  // Blocks until a connection is queued, so call it only after the transport's open() has
  // succeeded; otherwise the single test thread waits on itself.
  TestSocket accept() { return TestSocket(::accept(listener_.fd(), nullptr, nullptr)); }

 private:
  TestSocket listener_;
};

TcpTransport make(TcpConfig config, TransportContext context = {}) {
  auto transport = TcpTransport::create(std::move(config), std::move(context));
  EXPECT_TRUE(transport) << transport.error().text();
  return std::move(*transport);
}

// Does a single read of at most 64 bytes, so a timeout gives "". A failure comes back as "error:
// ..." text, which lets a mismatch in EXPECT_EQ show the cause.
std::string read_text(Transport& transport, Instant::duration timeout = 2s) {
  std::array<std::uint8_t, 64> buffer{};
  const auto count = transport.read(buffer, timeout);
  if (!count) return "error: " + count.error().text();
  return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*count));
}

TEST(TcpTransport, ConnectsReadsAndWrites) {
  Server server;
  TcpTransport transport = make(TcpConfig(server.address()));
  ASSERT_TRUE(transport.open());
  EXPECT_EQ(transport.status(), TransportStatus::open());
  EXPECT_TRUE(transport.open());  // already open: nothing changes
  TestSocket peer = server.accept();

  // The 17 bytes are 15 characters plus CR and LF. They go out in one small send, so one read is
  // expected to return them together.
  ASSERT_EQ(::send(peer.fd(), "ST,GS,+0012.5kg\r\n", 17, 0), 17);
  EXPECT_EQ(read_text(transport), "ST,GS,+0012.5kg\r\n");

  const std::string command = "P\r\n";
  ASSERT_TRUE(transport.write(bytes::ByteView(reinterpret_cast<const std::uint8_t*>(command.data()), command.size())));
  ASSERT_TRUE(transport.flush());
  std::array<char, 8> received{};
  // The buffer has room for 8 bytes although 3 are expected, so extra bytes arriving with the
  // command would show in the count.
  EXPECT_EQ(::recv(peer.fd(), received.data(), received.size(), 0), 3);
  EXPECT_EQ(std::string(received.data(), 3), command);

  // Nothing but the address was configured, so this text also pins the default timeouts and the
  // default for nodelay.
  EXPECT_EQ(transport.info(), (TransportInfo{TransportKind::Tcp, server.address(),
                                             "connect timeout 3000 ms, write timeout 1000 ms, nodelay true"}));
}

TEST(TcpTransport, QuietLineAndEmptyBufferGiveZero) {
  Server server;
  TcpConfig config(server.address());
  config.nodelay = false;
  TcpTransport transport = make(config);
  ASSERT_TRUE(transport.open());
  TestSocket peer = server.accept();
  std::array<std::uint8_t, 16> buffer{};
  // A timeout on a live connection is a success with zero bytes, not an error; callers must not
  // take 0 for the end of the stream.
  EXPECT_EQ(transport.read(buffer, 5ms), 0u);
  EXPECT_EQ(transport.read(std::span<std::uint8_t>(), 1h), 0u);  // at once, however long the timeout
  EXPECT_EQ(transport.status(), TransportStatus::open());
  EXPECT_EQ(transport.info().settings, "connect timeout 3000 ms, write timeout 1000 ms, nodelay false");
}

TEST(TcpTransport, ClosedTransportRefusesEveryOperation) {
  // Port 1 is never contacted: create() accepts the address without connecting, and this test
  // never calls open().
  TcpTransport transport = make(TcpConfig("127.0.0.1:1"));
  std::array<std::uint8_t, 4> buffer{};
  const TransportError not_open = TransportError::NotOpen{};
  EXPECT_EQ(transport.read(buffer, 1ms).error(), not_open);
  // The check for an open transport comes before the empty-buffer shortcut: the same call gives 0
  // when open but NotOpen here.
  EXPECT_EQ(transport.read(std::span<std::uint8_t>(), 1ms).error(), not_open);
  EXPECT_EQ(transport.write(buffer).error(), not_open);
  EXPECT_EQ(transport.flush().error(), not_open);
  EXPECT_EQ(transport.status(), TransportStatus::closed());
}

TEST(TcpTransport, PeerCloseIsALostConnectionOnce) {
  Server server;
  TcpTransport transport = make(TcpConfig(server.address()));
  ASSERT_TRUE(transport.open());
  // The peer closes with no data sent or left unread, so the transport sees an orderly end of
  // stream rather than a reset.
  server.accept().close();

  std::array<std::uint8_t, 16> buffer{};
  const auto lost = transport.read(buffer, 2s);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), TransportError(TransportError::Disconnected{"the peer closed the connection"}));
  EXPECT_EQ(transport.status(), TransportStatus::failed("the connection was lost: the peer closed the connection"));
  // The loss is reported by one read only. After it the transport counts as not open, though its
  // status keeps the reason until the next open().
  EXPECT_EQ(transport.read(buffer, 1ms).error(), TransportError(TransportError::NotOpen{}));

  // Opening again starts from the beginning.
  ASSERT_TRUE(transport.open());
  TestSocket again = server.accept();
  EXPECT_EQ(transport.status(), TransportStatus::open());
  transport.close();
  EXPECT_EQ(transport.status(), TransportStatus::closed());
  EXPECT_EQ(transport.info().endpoint, server.address());  // the last address stays
}

TEST(TcpTransport, WriteToAClosedPeerIsALostConnection) {
  Server server;
  TcpTransport transport = make(TcpConfig(server.address()));
  ASSERT_TRUE(transport.open());
  server.accept().close();
  const std::vector<std::uint8_t> chunk(64 * 1024, 0x55);
  // Starts out as a success, which lets the loop below make its first write.
  TransportResult<void> written;
  // The first write can succeed, since the kernel buffers bytes before the peer's reset comes
  // back. The loop stops at the first failure and offers at most 100 x 64 KiB = 6.25 MiB.
  for (int i = 0; i < 100 && written; ++i) written = transport.write(chunk);  // until the reset arrives
  ASSERT_FALSE(written);
  // Only the kind is compared, because the system may report the same loss as a reset or as a
  // broken pipe.
  EXPECT_EQ(written.error().kind(), TransportError::Kind::Disconnected) << written.error().text();
  EXPECT_EQ(transport.status().kind, TransportStatus::Kind::Failed);
}

TEST(TcpTransport, RefusedConnectionNamesEveryAttempt) {
  const std::string address = testing::loopback_text(testing::unused_port(SOCK_STREAM));
  TcpTransport transport = make(TcpConfig(address));
  const auto opened = transport.open();
  ASSERT_FALSE(opened);
  const TransportError expected = TransportError::Open{address, address + ": Connection refused"};
  EXPECT_EQ(opened.error(), expected);
  EXPECT_EQ(transport.status(), TransportStatus::failed(expected.text()));
  EXPECT_EQ(transport.info().endpoint, address);
}

TEST(TcpTransport, NamedAddressShowsTheConnectedSocketAddress) {
  Server server;
  const std::string named = "localhost:" + std::to_string(server.port());
  TcpTransport transport = make(TcpConfig(named));
  ASSERT_TRUE(transport.open());
  TestSocket peer = server.accept();
  EXPECT_EQ(transport.info().endpoint, named + " (" + server.address() + ")");
}

TEST(TcpTransport, Ipv6Loopback) {
  TestSocket listener(::socket(AF_INET6, SOCK_STREAM, 0));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  // If socket() itself failed, bind() fails too on the bad descriptor, so both cases end in the
  // skip.
  if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ::listen(listener.fd(), 1);
  socklen_t length = sizeof address;
  ::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length);
  const std::string text = "[::1]:" + std::to_string(ntohs(address.sin6_port));
  TcpTransport transport = make(TcpConfig(text));
  ASSERT_TRUE(transport.open()) << transport.status().failure;
  TestSocket peer(::accept(listener.fd(), nullptr, nullptr));
  ASSERT_EQ(::send(peer.fd(), "7", 1, 0), 1);
  EXPECT_EQ(read_text(transport), "7");
  EXPECT_EQ(transport.info().endpoint, text);
}

TEST(TcpTransport, WriteThatCannotFinishTimesOutAndKeepsTheConnection) {
  Server server(4096);
  TcpConfig config(server.address());
  // With a reading at n s the deadline is n + 0.05 s, and the next reading, at n + 1 s, is already
  // past it. The error below still names the configured 50 ms, not the time on the stepping clock.
  config.write_timeout_ms = 50;
  // Each clock reading is a second later: the deadline has passed the first time the socket is full.
  TcpTransport transport = make(config, testing::stepping_context(1s));
  ASSERT_TRUE(transport.open());
  TestSocket peer = server.accept();  // never reads

  // 16 MiB is meant to exceed what the send buffer and the peer's small receive buffer hold
  // together, so the write must run into a full socket.
  const std::vector<std::uint8_t> flood(16 * 1024 * 1024, 0x41);
  const auto written = transport.write(flood);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), TransportError(TransportError::WriteTimeout{50ms}));
  // Unlike a lost connection, a write timeout leaves the transport open. Bytes the kernel already
  // took are not recalled, so a timed-out write may have been sent in part.
  EXPECT_EQ(transport.status(), TransportStatus::open());
}

}  // namespace
}  // namespace brv_weigh::transport
