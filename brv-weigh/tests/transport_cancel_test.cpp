// A raised cancel signal ends every wait of the library's transports at once: each wait below
// would otherwise last an hour.
#include "brv_weigh/transport/cancel.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "brv_weigh/transport/serial.h"
#include "brv_weigh/transport/tcp.h"
#include "brv_weigh/transport/udp.h"
#include "serial_pty_support.h"
#include "transport_socket_support.h"

namespace brv_weigh::transport {
namespace {

using namespace std::chrono_literals;
using testing::TestSocket;

// The signal is raised before anyone waits on it, so a wait that is given it must notice a past
// raise and not only a new one.
std::shared_ptr<CancelSignal> raised_signal() {
  auto signal = CancelSignal::create();
  EXPECT_TRUE(signal) << signal.error().text();
  (*signal)->raise();
  return *signal;
}

TEST(CancelSignal, RaisesOnceAndStaysRaised) {
  auto signal = CancelSignal::create();
  ASSERT_TRUE(signal);
  EXPECT_FALSE((*signal)->is_raised());
  (*signal)->raise();
  (*signal)->raise();
  EXPECT_TRUE((*signal)->is_raised());
}

TEST(CancelSignal, EndsATcpReadAndAWriteThatWouldBlock) {
  TestSocket listener = testing::bound_loopback(SOCK_STREAM);
  // Set before listen() because accepted sockets take over the listener's buffer size. A small one
  // limits how much of the flood below the kernel can absorb.
  const int small_buffer = 4096;
  ::setsockopt(listener.fd(), SOL_SOCKET, SO_RCVBUF, &small_buffer, sizeof small_buffer);
  ::listen(listener.fd(), 1);
  TcpConfig config(testing::loopback_text(testing::local_port(listener.fd())));
  config.write_timeout_ms = 3'600'000;
  auto transport = TcpTransport::create(config);
  ASSERT_TRUE(transport);
  ASSERT_TRUE(transport->open());
  TestSocket peer(::accept(listener.fd(), nullptr, nullptr));  // never reads

  auto signal = CancelSignal::create();
  ASSERT_TRUE(signal);
  transport->set_cancel_signal(*signal);
  // The raise may come before or during the read; the result must be the same either way.
  std::thread raiser([&] { (*signal)->raise(); });
  std::array<std::uint8_t, 16> buffer{};
  // A cancelled read gives 0 bytes, just as one that runs out of time does, and not an error.
  EXPECT_EQ(transport->read(buffer, 1h), 0u);
  raiser.join();

  const std::vector<std::uint8_t> flood(16 * 1024 * 1024, 'x');  // more than both socket buffers hold
  // The signal is still raised from before. Unlike the read, a cancelled write reports an error,
  // since its data did not all go out.
  const auto written = transport->write(flood);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "I/O error: Operation canceled");
  EXPECT_EQ(transport->status(), TransportStatus::open());  // a cancelled write does not lose the link

  // Taking the signal away makes the transport usable again: this read runs its normal 1 ms and
  // finds nothing.
  transport->set_cancel_signal(nullptr);
  EXPECT_EQ(transport->read(buffer, 1ms), 0u);
}

TEST(CancelSignal, EndsAUdpRead) {
  auto transport = UdpTransport::create(UdpConfig("127.0.0.1:0", std::nullopt));
  ASSERT_TRUE(transport);
  ASSERT_TRUE(transport->open());
  transport->set_cancel_signal(raised_signal());
  std::array<std::uint8_t, 16> buffer{};
  EXPECT_EQ(transport->read(buffer, 1h), 0u);
}

TEST(CancelSignal, EndsTheSettlingOfASerialLineAndItsReads) {
  testing::PseudoTerminal pty;
  if (!pty.ready()) GTEST_SKIP() << "no pseudo-terminals here";
  SerialConfig config(pty.path(), 9600);
  config.settle_ms = 3'600'000;
  auto transport = SerialTransport::create(config);
  ASSERT_TRUE(transport);
  // Must be set before open(), because the settling wait is part of open().
  transport->set_cancel_signal(raised_signal());
  const auto opened = transport->open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(), "could not open " + pty.path() + ": Operation canceled");

  transport->set_cancel_signal(nullptr);
  SerialConfig quick = config;
  // Without settling, open() returns and the signal set afterwards meets the read alone.
  quick.settle_ms = 0;
  auto quiet = SerialTransport::create(quick);
  ASSERT_TRUE(quiet);
  ASSERT_TRUE(quiet->open());
  quiet->set_cancel_signal(raised_signal());
  std::array<std::uint8_t, 16> buffer{};
  EXPECT_EQ(quiet->read(buffer, 1h), 0u);
}

}  // namespace
}  // namespace brv_weigh::transport
