// Reads back, through the kernel's termios2 interface, what the serial transport set on a
// pseudo-terminal. Like the library's own termios2 file, this one stays clear of <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "brv_weigh/transport/serial.h"
#include "serial_pty_support.h"

namespace brv_weigh::transport {
namespace {

// Reads the line settings back through a second descriptor on the same terminal, since they belong
// to the device and not to the descriptor that set them. O_NOCTTY keeps the terminal from becoming
// the test's controlling terminal. If the open or the ioctl fails, the EXPECT lines only record
// it, and the caller still gets a value, zeroed at the start.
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
  // 4,000,000 is the upper end of the accepted baud range, so the test also covers that limit.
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
  // BOTHER in the CBAUD bits says that the speed is the plain number in c_ospeed, not one of the
  // fixed B codes. That is what lets a rate such as 123457 be set at all.
  EXPECT_EQ(line.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
  // A pseudo-terminal's driver always forces 8 data bits and clears PARENB; the other parity bits stay.
  EXPECT_EQ(line.c_cflag & (CMSPAR | PARODD), static_cast<tcflag_t>(PARODD));
  EXPECT_TRUE(line.c_cflag & CSTOPB);
  EXPECT_TRUE(line.c_cflag & CREAD);
  EXPECT_TRUE(line.c_cflag & CLOCAL);
  // IXON and IXOFF come from the software flow control, INPCK from having a parity other than
  // None.
  EXPECT_EQ(line.c_iflag & (IXON | IXOFF | INPCK), static_cast<tcflag_t>(IXON | IXOFF | INPCK));
  EXPECT_EQ(line.c_cc[VSTART], 0x11);
  EXPECT_EQ(line.c_cc[VSTOP], 0x13);
  EXPECT_FALSE(line.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(line.c_oflag & OPOST);
  EXPECT_FALSE(line.c_iflag & (ICRNL | IGNCR | INLCR | ISTRIP));
  // With ICANON off, a VMIN of 1 lets a read finish as soon as one byte is there.
  EXPECT_EQ(line.c_cc[VMIN], 1);

  // The second round changes each setting on the open port, so it shows that old bits are cleared
  // and not just new ones added: odd to even must drop PARODD, two stop bits to one must drop
  // CSTOPB, and software to hardware flow must swap IXON and IXOFF for CRTSCTS.
  ASSERT_TRUE(transport->apply_line_settings(SerialSettings{123'457, 8, Parity::Even, 1, FlowControl::Hardware}));
  line = line_of(pty.path());
  EXPECT_EQ(line.c_ospeed, 123'457u);
  // Even parity is PARENB without PARODD. As the driver clears PARENB, the absence of these two
  // bits is all that can be read back here.
  EXPECT_FALSE(line.c_cflag & (CMSPAR | PARODD));
  EXPECT_FALSE(line.c_cflag & CSTOPB);
  EXPECT_TRUE(line.c_cflag & CRTSCTS);
  EXPECT_FALSE(line.c_iflag & (IXON | IXOFF));
}

TEST(SerialTermios2, TheXonXoffCharactersAreSetWhateverTheFlowControl) {
  struct Case {
    const char* name;
    FlowControl flow;
    bool set;  // other characters than the defaults
    // Expected in VSTART and VSTOP for each case, but written to the config only where `set` is
    // true.
    std::uint8_t start, stop;
  };
  const std::vector<Case> cases = {
      {"XON/XOFF with the defaults", FlowControl::Software, false, 0x11, 0x13},
      {"XON/XOFF with other characters", FlowControl::Software, true, 0x01, 0x02},
      {"XON/XOFF with the characters swapped", FlowControl::Software, true, 0x13, 0x11},
      {"XON/XOFF with characters above 0x7F", FlowControl::Software, true, 0xF1, 0xF3},
      {"no flow control", FlowControl::None, true, 0x05, 0x06},
      {"RTS/CTS", FlowControl::Hardware, true, 0x07, 0x08},
  };
  testing::PseudoTerminal pty;
  if (!pty.ready()) GTEST_SKIP() << "no pseudo-terminals here";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SerialConfig config(pty.path(), 9600);
    config.flow_control = c.flow;
    config.settle_ms = 0;
    // Leaving the config alone in the first case is what pins its defaults to 0x11 and 0x13.
    if (c.set) {
      config.xon_char = c.start;
      config.xoff_char = c.stop;
    }
    auto transport = SerialTransport::create(config);
    ASSERT_TRUE(transport);
    ASSERT_TRUE(transport->open()) << transport->status().failure;
    termios2 line{};
    ASSERT_EQ(::ioctl(pty.terminal(), TCGETS2, &line), 0);
    EXPECT_EQ(line.c_cc[VSTART], c.start);
    EXPECT_EQ(line.c_cc[VSTOP], c.stop);
    // Only the two flags depend on the flow control; the characters were checked above for every
    // case.
    const bool xon_xoff = c.flow == FlowControl::Software;
    EXPECT_EQ((line.c_iflag & IXON) != 0, xon_xoff);
    EXPECT_EQ((line.c_iflag & IXOFF) != 0, xon_xoff);

    // New line settings on the open port keep the characters.
    ASSERT_TRUE(transport->apply_line_settings(SerialSettings{19200, 7, Parity::Even, 1, FlowControl::Software}));
    // The new settings carry no characters, so these must come from the config the transport was
    // created with. The case without flow control, for instance, now gets IXON and IXOFF together
    // with its own 0x05 and 0x06.
    ASSERT_EQ(::ioctl(pty.terminal(), TCGETS2, &line), 0);
    EXPECT_EQ(line.c_cc[VSTART], c.start);
    EXPECT_EQ(line.c_cc[VSTOP], c.stop);
    EXPECT_TRUE(line.c_iflag & IXON);
    EXPECT_TRUE(line.c_iflag & IXOFF);
  }
}

// Stick parity sends a constant parity bit: CMSPAR with PARODD gives 1 (mark), CMSPAR alone gives
// 0 (space).
TEST(SerialTermios2, MarkAndSpaceParityAreStickParityWhereLetThrough) {
  testing::PseudoTerminal pty;
  if (!pty.ready()) GTEST_SKIP() << "no pseudo-terminals here";
  const struct {
    Parity parity;
    tcflag_t bits;  // of CMSPAR and PARODD (a pseudo-terminal's driver clears PARENB)
  } cases[] = {{Parity::Mark, CMSPAR | PARODD}, {Parity::Space, CMSPAR}, {Parity::Odd, PARODD}, {Parity::None, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(parity_name(c.parity));
    SerialConfig config(pty.path(), 9600);
    config.parity = c.parity;
    // Set for Odd and None as well, to show that the switch alone does not bring in CMSPAR.
    config.mark_space_parity = true;
    config.settle_ms = 0;
    auto transport = SerialTransport::create(config);
    ASSERT_TRUE(transport);
    ASSERT_TRUE(transport->open()) << transport->status().failure;
    termios2 line{};
    ASSERT_EQ(::ioctl(pty.terminal(), TCGETS2, &line), 0);
    EXPECT_EQ(line.c_cflag & (CMSPAR | PARODD), c.bits);
    // Input parity checking goes with every parity except None, mark and space included.
    EXPECT_EQ((line.c_iflag & INPCK) != 0, c.parity != Parity::None);
  }
}

}  // namespace
}  // namespace brv_weigh::transport
