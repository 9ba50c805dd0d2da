/*
 * Exercises UdpTransport with datagrams sent from plain loopback sockets in the same thread. The
 * kernel queues datagrams on a bound socket, so the tests open the transport first, then send, and
 * only then read. Two modes are covered: without a peer any sender is heard and writing is
 * refused; with a peer only that address is heard, other datagrams are counted as dropped, and
 * writes go to the peer. A datagram longer than the read buffer is kept and handed out over later
 * reads.
 */
#include "brv_weigh/transport/udp.h"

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

// Creating a transport does not bind its socket: BindFailureIsAnOpenError gets one for a port
// already in use, and only open() fails.
UdpTransport make(UdpConfig config) {
  auto transport = UdpTransport::create(std::move(config));
  EXPECT_TRUE(transport) << transport.error().text();
  return std::move(*transport);
}

// Returns void because ASSERT_EQ needs it. A failed send therefore ends this helper but not the
// calling test. An empty datagram is sent too, with 0 as its successful result.
void send_to(const TestSocket& from, std::uint16_t port, const std::string& datagram) {
  const sockaddr_in to = testing::loopback(port);
  ASSERT_EQ(::sendto(from.fd(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(datagram.size()));
}

// The caller picks the buffer size so that it can be smaller than a datagram. Both a timeout and a
// read of zero bytes give "".
std::string read_text(Transport& transport, std::size_t buffer_size, Instant::duration timeout = 2s) {
  std::vector<std::uint8_t> buffer(buffer_size);
  const auto count = transport.read(buffer, timeout);
  if (!count) return "error: " + count.error().text();
  return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*count));
}

// The port a transport without a peer is bound to, from its endpoint "127.0.0.1:{port}".
std::uint16_t bound_port(const UdpTransport& transport) {
  const std::string endpoint = transport.info().endpoint;
  return static_cast<std::uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
}

TEST(UdpTransport, LongDatagramIsDeliveredOverSeveralReads) {
  // Port 0 lets the kernel choose a free port, and the missing peer admits any sender.
  UdpTransport transport = make(UdpConfig("127.0.0.1:0", std::nullopt));
  ASSERT_TRUE(transport.open());
  const std::uint16_t port = bound_port(transport);
  EXPECT_NE(port, 0);
  EXPECT_EQ(transport.info(), (TransportInfo{TransportKind::Udp, testing::loopback_text(port),
                                             "any sender, 0 datagrams dropped"}));

  TestSocket sender = testing::bound_loopback(SOCK_DGRAM);
  std::string datagram;
  for (int i = 0; i < 100; ++i) datagram += static_cast<char>('0' + i % 10);
  // Both datagrams are queued before the first read, so the reads below show that the rest of the
  // first one goes ahead of "next".
  send_to(sender, port, datagram);
  send_to(sender, port, "next");

  EXPECT_EQ(read_text(transport, 40), datagram.substr(0, 40));
  // The rest comes from the receive buffer at once, before the next datagram.
  EXPECT_EQ(read_text(transport, 40, 0ms), datagram.substr(40, 40));
  // 100 bytes through a 40-byte buffer come as 40, 40 and 20. The last read stops at the
  // datagram's end although it has room for 20 more bytes and "next" is waiting: datagrams are
  // never joined in one read.
  EXPECT_EQ(read_text(transport, 40, 0ms), datagram.substr(80, 20));
  EXPECT_EQ(read_text(transport, 40), "next");
}

TEST(UdpTransport, QuietSocketEmptyDatagramsAndEmptyBuffer) {
  UdpTransport transport = make(UdpConfig("127.0.0.1:0", std::nullopt));
  ASSERT_TRUE(transport.open());
  EXPECT_EQ(read_text(transport, 16, 5ms), "");
  EXPECT_EQ(read_text(transport, 16, 0ms), "");  // one attempt of 1 ms

  TestSocket sender = testing::bound_loopback(SOCK_DGRAM);
  // A datagram of no bytes is valid in UDP. If read() returned 0 for it, the caller would see a
  // timeout, so the same read goes on to "x".
  send_to(sender, bound_port(transport), "");
  send_to(sender, bound_port(transport), "x");
  EXPECT_EQ(read_text(transport, 16), "x");  // the empty datagram delivers nothing
  // An empty buffer returns at once here as well, without waiting for the hour.
  EXPECT_EQ(transport.read(std::span<std::uint8_t>(), 1h), 0u);
}

TEST(UdpTransport, OnlyThePeerIsHeardAndForeignDatagramsAreCounted) {
  TestSocket indicator = testing::bound_loopback(SOCK_DGRAM);
  TestSocket stranger = testing::bound_loopback(SOCK_DGRAM);
  // The port is chosen beforehand, because the bind address is compared as text below and the
  // transport opens on it twice.
  const std::uint16_t port = testing::unused_port(SOCK_DGRAM);
  const std::string bind = testing::loopback_text(port);
  const std::string peer = testing::loopback_text(testing::local_port(indicator.fd()));
  UdpTransport transport = make(UdpConfig(bind, peer));
  ASSERT_TRUE(transport.open()) << transport.status().failure;

  // The foreign datagrams are queued ahead of the peer's, so a single read must pass over three of
  // them to return the fourth.
  for (int i = 0; i < 3; ++i) send_to(stranger, port, "ST,GS,+9999.9kg\r\n");
  send_to(indicator, port, "ST,GS,+0012.5kg\r\n");

  EXPECT_EQ(read_text(transport, 64), "ST,GS,+0012.5kg\r\n");
  EXPECT_EQ(transport.dropped_datagrams(), 3u);
  EXPECT_EQ(transport.info(), (TransportInfo{TransportKind::Udp, bind + " <-> " + peer, "peer only, 3 datagrams dropped"}));
  send_to(stranger, port, "ST,GS,+9999.9kg\r\n");
  // The read discards the foreign datagram and keeps waiting until its 20 ms are over; the result
  // is that of a quiet line, and only the count tells the difference.
  EXPECT_EQ(read_text(transport, 64, 20ms), "");  // never returned, however long one waits
  EXPECT_EQ(transport.dropped_datagrams(), 4u);

  // The count survives closing and opening again.
  transport.close();
  EXPECT_EQ(transport.status(), TransportStatus::closed());
  ASSERT_TRUE(transport.open());
  EXPECT_EQ(transport.dropped_datagrams(), 4u);
}

TEST(UdpTransport, PeerIsRecognisedInItsIpv4MappedForm) {
  // An IPv6 socket reports an IPv4 sender as ::ffff:a.b.c.d; the peer 127.0.0.1 is still heard.
  TestSocket indicator = testing::bound_loopback(SOCK_DGRAM);
  const std::uint16_t port = testing::unused_port(SOCK_DGRAM);
  UdpTransport transport =
      make(UdpConfig("[::ffff:127.0.0.1]:" + std::to_string(port),
                     testing::loopback_text(testing::local_port(indicator.fd()))));
  // Not every system lets an IPv6 socket bind a mapped address, so a failed open() skips the test
  // instead of failing it.
  if (!transport.open()) GTEST_SKIP() << "no IPv4-mapped IPv6 sockets here: " << transport.status().failure;
  TestSocket stranger = testing::bound_loopback(SOCK_DGRAM);
  // The stranger's sender address is reported in mapped form too. Sending it first shows that the
  // comparison still tells the ports apart and does not simply let mapped addresses through.
  send_to(stranger, port, "forged");
  send_to(indicator, port, "real");
  EXPECT_EQ(read_text(transport, 16), "real");
  EXPECT_EQ(transport.dropped_datagrams(), 1u);
}

TEST(UdpTransport, WritesGoToThePeerOnly) {
  TestSocket indicator = testing::bound_loopback(SOCK_DGRAM);
  const std::string peer = testing::loopback_text(testing::local_port(indicator.fd()));
  UdpTransport transport = make(UdpConfig("127.0.0.1:0", peer));
  ASSERT_TRUE(transport.open());
  const std::string command = "P\r\n";
  ASSERT_TRUE(transport.write(bytes::ByteView(reinterpret_cast<const std::uint8_t*>(command.data()), command.size())));
  ASSERT_TRUE(transport.flush());
  std::array<char, 16> received{};
  // One recv() on a datagram socket returns one datagram, so 3 means that the command travelled
  // whole.
  EXPECT_EQ(::recv(indicator.fd(), received.data(), received.size(), 0), 3);

  UdpTransport listener = make(UdpConfig("127.0.0.1:0", std::nullopt));
  ASSERT_TRUE(listener.open());
  // Even an empty write is refused, so the need for a peer does not depend on there being bytes to
  // send.
  const auto refused = listener.write(bytes::ByteView());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "invalid transport configuration: writing over UDP needs a `peer` address");
  // The refusal concerns the configuration, not the socket, so the transport stays open and can go
  // on reading.
  EXPECT_EQ(listener.status(), TransportStatus::open());
}

TEST(UdpTransport, ClosedTransportRefusesEveryOperation) {
  // Nothing is bound or sent, as open() is never called; the two addresses only have to pass
  // create().
  UdpTransport transport = make(UdpConfig("127.0.0.1:0", "127.0.0.1:9"));
  std::array<std::uint8_t, 4> buffer{};
  const TransportError not_open = TransportError::NotOpen{};
  EXPECT_EQ(transport.read(buffer, 1ms).error(), not_open);
  EXPECT_EQ(transport.write(buffer).error(), not_open);
  EXPECT_EQ(transport.flush().error(), not_open);
}

TEST(UdpTransport, BindFailureIsAnOpenError) {
  // Must stay bound until open() has run, since it is what makes the port unavailable.
  TestSocket taken = testing::bound_loopback(SOCK_DGRAM);
  const std::string bind = testing::loopback_text(testing::local_port(taken.fd()));
  UdpTransport transport = make(UdpConfig(bind, std::nullopt));
  const auto opened = transport.open();
  ASSERT_FALSE(opened);
  // The detail is the system's text alone; the TCP transport puts the attempted address in front
  // of it.
  const TransportError expected = TransportError::Open{bind, "Address already in use"};
  EXPECT_EQ(opened.error(), expected);
  EXPECT_EQ(transport.status(), TransportStatus::failed(expected.text()));
  // With no socket bound, the endpoint falls back to the configured bind address.
  EXPECT_EQ(transport.info().endpoint, bind);
}

}  // namespace
}  // namespace brv_weigh::transport
