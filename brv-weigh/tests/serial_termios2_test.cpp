// Reads back, through the kernel's termios2 interface, what the serial transport set on a
// pseudo-terminal. Like the library's own termios2 file, this one stays clear of <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include "brv_weigh/transport/serial.h"
#include "serial_pty_support.h"

namespace brv_weigh::transport {
namespace {

termios2 line_of(const std::string& path) {
  termios2 line{};
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::ioctl(fd, TCGETS2, &line), 0);
  ::close(fd);
  return line;
}

TEST(SerialTermios2, AnyBaudRateAndOddParityAreSetExactly) {
  testing::PseudoTerminal pty;
  if (!pty.ready()) GTEST_SKIP() << "no pseudo-terminals here";
  SerialConfig config(pty.path(), 4'000'000);
  config.parity = Parity::Odd;
  config.stop_bits = 2;
  config.flow_control = FlowControl::Software;
  config.settle_ms = 0;
  auto transport = SerialTransport::create(config);
  ASSERT_TRUE(transport);
  ASSERT_TRUE(transport->open()) << transport->status().failure;

  termios2 line = line_of(pty.path());
  EXPECT_EQ(line.c_ospeed, 4'000'000u);
  EXPECT_EQ(line.c_ispeed, 4'000'000u);
  EXPECT_EQ(line.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
  // A pseudo-terminal's driver always forces 8 data bits and clears PARENB; the other parity bits stay.
  EXPECT_EQ(line.c_cflag & (CMSPAR | PARODD), static_cast<tcflag_t>(PARODD));
  EXPECT_TRUE(line.c_cflag & CSTOPB);
  EXPECT_TRUE(line.c_cflag & CREAD);
  EXPECT_TRUE(line.c_cflag & CLOCAL);
  EXPECT_EQ(line.c_iflag & (IXON | IXOFF | INPCK), static_cast<tcflag_t>(IXON | IXOFF | INPCK));
  EXPECT_EQ(line.c_cc[VSTART], 0x11);
  EXPECT_EQ(line.c_cc[VSTOP], 0x13);
  EXPECT_FALSE(line.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(line.c_oflag & OPOST);
  EXPECT_FALSE(line.c_iflag & (ICRNL | IGNCR | INLCR | ISTRIP));
  EXPECT_EQ(line.c_cc[VMIN], 1);

  ASSERT_TRUE(transport->apply_line_settings(SerialSettings{123'457, 8, Parity::Even, 1, FlowControl::Hardware}));
  line = line_of(pty.path());
  EXPECT_EQ(line.c_ospeed, 123'457u);
  EXPECT_FALSE(line.c_cflag & (CMSPAR | PARODD));
  EXPECT_FALSE(line.c_cflag & CSTOPB);
  EXPECT_TRUE(line.c_cflag & CRTSCTS);
  EXPECT_FALSE(line.c_iflag & (IXON | IXOFF));
}

}  // namespace
}  // namespace brv_weigh::transport
