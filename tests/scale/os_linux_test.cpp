/*
 * Drives the Linux serial port against a pseudo-terminal that plays the device. A test opens the
 * port by the terminal's path, sends or receives at the far end, and compares the bytes, the exact
 * error or the termios settings the kernel reports back. The path can be held by one open port at
 * a time, so tests that open it repeatedly in a loop rely on the port being destroyed at the end
 * of each pass. The two tests that close the suite use no pseudo-terminal: one checks how bad
 * names are refused, the other checks sums.
 */
#include "scale/os_linux.h"

#include <termios.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "scale/serial_config.h"
#include "serial_pty_support.h"

namespace scale::transport {
// Failures print the kind and the sentence.
void PrintTo(const TransportError& error, std::ostream* out) {
  *out << "{kind " << static_cast<int>(error.kind) << ", \"" << error.message << "\"}";
}
}  // namespace scale::transport

namespace scale::os_linux {
namespace {

using namespace std::chrono_literals;
using transport::ErrorKind;
using transport::TransportError;

// The span points into the string's own storage and copies nothing. A call such as
// write(bytes_of("x")) works because the temporary string lives until the whole expression ends;
// keeping the span in a variable made from a literal would leave it dangling.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What the port read, once `size` bytes came or a read brought nothing for a while.
std::string read_some(SerialPort& port, std::size_t size) {
  std::string received;
  std::array<std::uint8_t, 64> buffer{};
  // A read that brings nothing returns a count of 0, which adds nothing but uses up one of the 100
  // turns. The cap keeps a silent line from hanging the test, and the caller then sees a short
  // string.
  for (int reads = 0; reads < 100 && received.size() < size; ++reads) {
    auto count = port.read(buffer, 200ms);
    // The failure is put behind the bytes that did arrive, so a failed comparison prints both and
    // the helper needs no separate error result.
    if (!count) return received + "error: " + count.error().message;
    // Append just the count that was read: the rest of the buffer still holds zeros or bytes from
    // an earlier turn.
    received.append(reinterpret_cast<const char*>(buffer.data()), *count);
  }
  return received;
}

// A fresh fixture is built for each test, so a line hung up or filled in one test can't disturb
// the next.
class SerialPortPty : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, which is why the tests use the path
  // without checking the terminal again.
  void SetUp() override { ASSERT_TRUE(pty_.ready()); }
  brv_weigh::transport::testing::PseudoTerminal pty_;
};

TEST_F(SerialPortPty, ReadsWhatTheDeviceSentAndWritesToIt) {
  auto port = SerialPort::open(pty_.path(), settings::LinePlan{});
  ASSERT_TRUE(port) << port.error().message;
  ASSERT_TRUE(pty_.send("P+012505\r\n"));

  std::string received;
  std::array<std::uint8_t, 64> buffer{};
  // The terminal may hand the line over in several parts, so reads are joined until all 10 bytes
  // are in: 8 characters of weight, then CR and LF.
  for (int reads = 0; reads < 100 && received.size() < 10; ++reads) {
    auto count = port->read(buffer, 200ms);
    ASSERT_TRUE(count) << count.error().message;
    received.append(reinterpret_cast<const char*>(buffer.data()), *count);
  }
  EXPECT_EQ(received, "P+012505\r\n");

  // The hex escape ends at the @ because that is no hex digit, so this is ESC, @ and then the
  // text, 8 bytes in all. They must arrive unchanged, with no output processing by the terminal.
  ASSERT_TRUE(port->write(bytes_of("\x1b@ticket")));
  EXPECT_EQ(pty_.receive(), "\x1b@ticket");
  // An empty write counts as success, not as an error or a time-out.
  EXPECT_TRUE(port->write({}));
  EXPECT_EQ(port->name(), pty_.path());
}

TEST_F(SerialPortPty, AQuietReadEndsAfterTheSliceWhateverTheTimeOut) {
  auto port = SerialPort::open(pty_.path(), settings::LinePlan{});
  ASSERT_TRUE(port) << port.error().message;
  std::array<std::uint8_t, 16> buffer{};
  // The steady clock is used because a change of the system time during the read must not alter
  // the measured wait.
  const auto started = std::chrono::steady_clock::now();
  auto count = port->read(buffer, 30s);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(count) << count.error().message;
  // Silence is a successful read of zero bytes. Callers tell a quiet line from a lost one by this,
  // as a hung-up line gives an error instead.
  EXPECT_EQ(*count, 0u);
  EXPECT_LT(took, 5s);  // bounded by the slice, not by the 30 s asked for
}

TEST_F(SerialPortPty, ASecondOpenIsRefusedAsBusyUntilTheFirstIsReleased) {
  auto first = SerialPort::open(pty_.path(), settings::LinePlan{});
  ASSERT_TRUE(first) << first.error().message;
  // The first port is still alive here, so this open must fail although both come from the same
  // process.
  auto second = SerialPort::open(pty_.path(), settings::LinePlan{});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            (TransportError{ErrorKind::Busy, pty_.path() + " is in use by another program (access denied). Close it "
                                                           "there, then connect again."}));
  { SerialPort released = std::move(*first); }
  // The block above moved the port out of `first` into a local that ended at the brace. The claim
  // on the terminal went with the move, so the leftover in `first` doesn't keep the path busy.
  auto third = SerialPort::open(pty_.path(), settings::LinePlan{});
  EXPECT_TRUE(third) << third.error().message;
}

TEST_F(SerialPortPty, AHungUpLineStoppedResponding) {
  auto port = SerialPort::open(pty_.path(), settings::LinePlan{});
  ASSERT_TRUE(port) << port.error().message;
  // The hang-up comes after the open, so the loss is met by a port that was working until then.
  pty_.hang_up();
  std::array<std::uint8_t, 16> buffer{};
  auto count = port->read(buffer, 200ms);
  ASSERT_FALSE(count);
  // Read and write must both report this same error, so a caller learns of the loss whichever it
  // tries first.
  const TransportError lost{ErrorKind::Disconnected,
                            pty_.path() + " stopped responding. The adapter may have been unplugged or reset."};
  EXPECT_EQ(count.error(), lost);
  EXPECT_EQ(port->write(bytes_of("x")).error(), lost);  // the port was let go with the line
}

TEST_F(SerialPortPty, AWriteTheLineHoldsBackTimesOut) {
  settings::LinePlan plan;
  // This is the highest rate that opens; 4'000'001 is refused in the test of lines the port cannot
  // take. With the 20 ms time-out it makes the write give up quickly.
  plan.line.baud_rate = 4'000'000;
  plan.write_timeout_ms = 20;
  auto port = SerialPort::open(pty_.path(), plan);
  ASSERT_TRUE(port) << port.error().message;
  // Nobody reads the other side, so the terminal's buffer fills and stays full.
  const std::string ticket(4 * 1024 * 1024, 'x');
  // The ticket is 4,194,304 bytes, far more than a terminal buffers. Some bytes may have been
  // taken before the write fails, so a time-out doesn't mean that nothing was sent.
  auto sent = port->write(bytes_of(ticket));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), (TransportError{ErrorKind::Timeout, pty_.path() + " did not take the bytes in time (flow "
                                                                            "control may be holding them)."}));
}

TEST_F(SerialPortPty, ALongWriteGoesOutInPiecesWhileTheLineMoves) {
  settings::LinePlan plan;
  plan.write_timeout_ms = 1000;
  auto port = SerialPort::open(pty_.path(), plan);
  ASSERT_TRUE(port) << port.error().message;
  const std::string ticket(200'000, 'T');
  std::size_t received = 0;
  // The far end has to be drained while the write runs. Without this thread the terminal's buffer
  // would fill and the write would time out, as in the test above.
  std::thread reader([&] {
    while (received < ticket.size()) {
      const std::string piece = pty_.receive(5000, 65536);
      // An empty piece means nothing more came. Leaving here lets the join below return even when
      // the write failed part way.
      if (piece.empty()) return;
      received += piece.size();
    }
  });
  const auto sent = port->write(bytes_of(ticket));
  // Join before checking anything. An assertion that returned earlier would destroy a running
  // thread and end the program, and `received` is a plain variable that may be read here just
  // because the reader has finished.
  reader.join();
  EXPECT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(received, ticket.size());
}

TEST_F(SerialPortPty, TheSavedXonXoffCharactersReachTheTerminalWhateverTheFlowControl) {
  struct Case {
    const char* name;
    config::FlowControl flow;
    std::uint8_t xon, xoff;
    // Whether software flow control is expected to be on. The two characters are expected in the
    // terminal either way, even for RTS/CTS and no flow control.
    bool xon_xoff;
  };
  // The pair 0x91 and 0x93 is 0x11 and 0x13 with the top bit set. Cutting the characters to seven
  // bits would turn them into the defaults, and this case would fail.
  const std::vector<Case> cases = {
      {"XON/XOFF with the defaults", config::FlowControl::xon_xoff, 0x11, 0x13, true},
      {"XON/XOFF with other characters", config::FlowControl::xon_xoff, 0x01, 0x02, true},
      {"XON/XOFF with only XON changed", config::FlowControl::xon_xoff, 0x05, 0x13, true},
      {"XON/XOFF with only XOFF changed", config::FlowControl::xon_xoff, 0x11, 0x7F, true},
      {"XON/XOFF with the characters swapped", config::FlowControl::xon_xoff, 0x13, 0x11, true},
      {"XON/XOFF with characters above 0x7F", config::FlowControl::xon_xoff, 0x91, 0x93, true},
      {"no flow control", config::FlowControl::none, 0x01, 0x02, false},
      {"RTS/CTS", config::FlowControl::rts_cts, 0x03, 0x04, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::SerialConfig serial;
    serial.port = pty_.path();
    serial.flow = c.flow;
    serial.xon_char = c.xon;
    serial.xoff_char = c.xoff;
    const settings::LinePlan plan = settings::line_plan(serial);
    // Nothing may be listed as unsupported, or the open below would be refused for a reason this
    // test isn't about.
    EXPECT_TRUE(plan.unsupported.empty());
    auto port = SerialPort::open(serial.port, plan);
    ASSERT_TRUE(port) << port.error().message;
    // The settings are read back from the terminal while the port is open, so the checks see what
    // the kernel holds and not what the port believes it set.
    termios line{};
    ASSERT_EQ(::tcgetattr(pty_.terminal(), &line), 0);
    EXPECT_EQ(line.c_cc[VSTART], c.xon);
    EXPECT_EQ(line.c_cc[VSTOP], c.xoff);
    // IXON makes our output obey the device's stop and start characters; IXOFF lets our side send
    // them when its input fills. Both have to follow the same setting.
    EXPECT_EQ((line.c_iflag & IXON) != 0, c.xon_xoff);
    EXPECT_EQ((line.c_iflag & IXOFF) != 0, c.xon_xoff);
  }
}

TEST_F(SerialPortPty, EveryParityTheSettingsOfferIsSet) {
  const struct {
    config::Parity parity;
    tcflag_t bits;  // of CMSPAR and PARODD (a pseudo-terminal's driver clears PARENB)
  } cases[] = {{config::Parity::None, 0},
               {config::Parity::Odd, PARODD},
               {config::Parity::Even, 0},
               {config::Parity::Mark, CMSPAR | PARODD},
               {config::Parity::Space, CMSPAR}};
  // None and Even both leave these two control bits clear, since PARENB can't be seen here. The
  // INPCK check at the end of the loop tells them apart: it is off for None and on for Even.
  for (const auto& c : cases) {
    SCOPED_TRACE(config::name(c.parity));
    config::SerialConfig serial;
    serial.port = pty_.path();
    serial.parity = c.parity;
    auto port = SerialPort::open(serial.port, settings::line_plan(serial));
    ASSERT_TRUE(port) << port.error().message;
    termios line{};
    ASSERT_EQ(::tcgetattr(pty_.terminal(), &line), 0);
    // CMSPAR makes the parity bit constant, and PARODD then picks its value: set for mark, clear
    // for space. Without CMSPAR, PARODD means odd parity.
    EXPECT_EQ(line.c_cflag & (CMSPAR | PARODD), c.bits);
    EXPECT_EQ((line.c_iflag & INPCK) != 0, c.parity != config::Parity::None);
  }
}

TEST_F(SerialPortPty, TheSavedXoffCharacterHoldsWritesAndTheSavedXonCharacterLetsThemGo) {
  config::SerialConfig serial;
  serial.port = pty_.path();
  serial.flow = config::FlowControl::xon_xoff;
  serial.xon_char = 0x01;
  serial.xoff_char = 0x02;
  // The time-out is short because the held write below has to run into it.
  serial.write_timeout_ms = 200;
  auto port = SerialPort::open(serial.port, settings::line_plan(serial));
  ASSERT_TRUE(port) << port.error().message;

  // The device says stop with its own character; the usual XOFF (0x13) is data on this line. The
  // byte after the stop arriving means the stop was taken.
  ASSERT_TRUE(pty_.send("\x13\x02" "A"));
  // 0x02 is missing from the text because the terminal consumed it as the stop character. The
  // literals are split before A and B because those are hex digits: written together, \x02A would
  // be the single byte 0x2A.
  EXPECT_EQ(read_some(*port, 2), "\x13" "A");
  auto held = port->write(bytes_of("ticket"));
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), (TransportError{ErrorKind::Timeout, pty_.path() + " did not take the bytes in time (flow "
                                                                            "control may be holding them)."}));

  // Its own start character lets the line move again.
  ASSERT_TRUE(pty_.send("\x01" "B"));
  // B was sent after the start character, so once it is read the start has been handled and the
  // next write can't race with it.
  EXPECT_EQ(read_some(*port, 1), "B");
  ASSERT_TRUE(port->write(bytes_of("ticket")));
  EXPECT_EQ(pty_.receive(), "ticket");
}

TEST_F(SerialPortPty, ALineThePortCannotTakeIsRefusedOnceOpenAndThePortLetGo) {
  struct Case {
    const char* name;
    // Changes a default plan in one respect, so a refusal can be put down to that setting alone.
    std::function<void(settings::LinePlan&)> change;
  };
  // The numbers sit just outside what is accepted: 4'000'001 is one above the highest rate, and 4
  // and 9 data bits lie on either side of 5 to 8.
  const std::vector<Case> cases = {
      {"1.5 stop bits", [](auto& p) { p.unsupported = {"stop_bits"}; }},
      {"DTR/DSR flow control", [](auto& p) { p.unsupported = {"flow"}; }},
      {"baud rate 0", [](auto& p) { p.line.baud_rate = 0; }},
      {"baud rate above 4,000,000", [](auto& p) { p.line.baud_rate = 4'000'001; }},
      {"the largest baud rate", [](auto& p) { p.line.baud_rate = 0xFFFFFFFF; }},
      {"four data bits", [](auto& p) { p.line.data_bits = 4; }},
      {"nine data bits", [](auto& p) { p.line.data_bits = 9; }},
      {"three stop bits", [](auto& p) { p.line.stop_bits = 3; }},
  };
  const TransportError refused{ErrorKind::InvalidConfig,
                               pty_.path() + " refused these serial settings. Check the baud rate, data bits, parity "
                                             "and stop bits."};
  // Together with the missing-port cases below this fixes the order of the answers: first whether
  // the port exists, then whether it is held, and last whether it can take the settings.
  const TransportError busy{ErrorKind::Busy, pty_.path() + " is in use by another program (access denied). Close it "
                                                           "there, then connect again."};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings::LinePlan plan;
    c.change(plan);
    auto port = SerialPort::open(pty_.path(), plan);
    ASSERT_FALSE(port);
    EXPECT_EQ(port.error(), refused);
    // A port held elsewhere is busy, whatever it was asked to run with.
    auto holder = SerialPort::open(pty_.path(), settings::LinePlan{});
    ASSERT_TRUE(holder) << holder.error().message;  // the refused open let the port go
    auto second = SerialPort::open(pty_.path(), plan);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), busy);
  }
}

TEST_F(SerialPortPty, WriteTimeOutsFromOneMillisecondToTheLargestOpen) {
  // 3'600'000 ms is one hour, and the next value is one past it. 0xFFFFFFFF would become -1 if
  // narrowed to a signed 32-bit wait. Zero must still open and send.
  for (const std::uint32_t timeout_ms : {0u, 1u, 3'600'000u, 3'600'001u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(timeout_ms);
    config::SerialConfig serial;
    serial.port = pty_.path();
    serial.write_timeout_ms = timeout_ms;
    auto port = SerialPort::open(serial.port, settings::line_plan(serial));
    ASSERT_TRUE(port) << port.error().message;
    ASSERT_TRUE(port->write(bytes_of("ticket")));
    std::string received;  // a short time-out sends a byte a piece: the other side may see them apart
    // Pieces are joined until 6 bytes are in. With "t" and then "icket", the second step finds the
    // ticket complete and sets an empty piece, which ends the loop without waiting for another
    // receive. An empty receive ends it too, so a lost byte shows as a short string.
    for (std::string piece = pty_.receive(); !piece.empty(); piece = received.size() < 6 ? pty_.receive() : "") {
      received += piece;
    }
    EXPECT_EQ(received, "ticket");
  }
}

TEST_F(SerialPortPty, EveryParityStopBitsAndFlowCombinationReachesTheTerminal) {
  using config::FlowControl;
  using config::Parity;
  using config::StopBits;
  const Parity parities[] = {Parity::None, Parity::Odd, Parity::Even, Parity::Mark, Parity::Space};
  const StopBits stops[] = {StopBits::one, StopBits::one_and_half, StopBits::two};
  const FlowControl flows[] = {FlowControl::none, FlowControl::rts_cts, FlowControl::xon_xoff, FlowControl::dtr_dsr};
  // The loops make 4 x 5 x 3 x 4 = 240 combinations. 80 have one and a half stop bits and 40 more
  // have DTR/DSR flow, so 120 are refused and 120 must open.
  for (const std::uint8_t data_bits : {5, 6, 7, 8}) {
    for (const Parity parity : parities) {
      for (const StopBits stop : stops) {
        for (const FlowControl flow : flows) {
          SCOPED_TRACE(fmt::format("{} data bits, {} parity, {} stop bits, {} flow", data_bits, config::name(parity),
                                   config::name(stop), config::name(flow)));
          config::SerialConfig serial;
          serial.port = pty_.path();
          serial.baud = 19200;
          serial.data_bits = data_bits;
          serial.parity = parity;
          serial.stop_bits = stop;
          serial.flow = flow;
          auto port = SerialPort::open(serial.port, settings::line_plan(serial));
          // These two can't be set through this port. Either one is enough for a refusal, whatever
          // the other settings are.
          if (stop == StopBits::one_and_half || flow == FlowControl::dtr_dsr) {
            ASSERT_FALSE(port);
            EXPECT_EQ(port.error().kind, ErrorKind::InvalidConfig);
            continue;
          }
          ASSERT_TRUE(port) << port.error().message;
          termios line{};
          ASSERT_EQ(::tcgetattr(pty_.terminal(), &line), 0);
          // A pseudo-terminal's driver forces 8 data bits and clears PARENB; the rest stays.
          const tcflag_t parity_bits = parity == Parity::Odd     ? PARODD
                                       : parity == Parity::Mark  ? CMSPAR | PARODD
                                       : parity == Parity::Space ? CMSPAR
                                                                 : 0;
          EXPECT_EQ(line.c_cflag & (CMSPAR | PARODD), parity_bits);
          EXPECT_EQ((line.c_iflag & INPCK) != 0, parity != Parity::None);
          // The stop bit flag is clear for one and set for two. Data bits get no such check,
          // because the driver's forced 8 would hide the value asked for.
          EXPECT_EQ((line.c_cflag & CSTOPB) != 0, stop == StopBits::two);
          EXPECT_EQ((line.c_cflag & CRTSCTS) != 0, flow == FlowControl::rts_cts);
          EXPECT_EQ((line.c_iflag & IXON) != 0, flow == FlowControl::xon_xoff);
          EXPECT_EQ((line.c_iflag & IXOFF) != 0, flow == FlowControl::xon_xoff);
          // The saved defaults are expected for each flow setting, including those that leave IXON
          // and IXOFF off.
          EXPECT_EQ(line.c_cc[VSTART], 0x11);
          EXPECT_EQ(line.c_cc[VSTOP], 0x13);
        }
      }
    }
  }
}

TEST(SerialPortOpen, RefusalsNameThePortAsGiven) {
  struct Case {
    const char* name;
    std::string port;
    settings::LinePlan plan;
    TransportError expected;
  };
  settings::LinePlan one_and_half;
  one_and_half.unsupported = {"stop_bits"};
  settings::LinePlan no_baud;
  no_baud.line.baud_rate = 0;
  settings::LinePlan nine_bits;
  nine_bits.line.data_bits = 9;
  // Names are quoted as they were typed: a bare name gains no /dev/ in front. A directory such as
  // /tmp exists but counts as not found, while /dev/null passes that step and fails as no
  // terminal, with the system's error number in the sentence.
  const std::vector<Case> cases = {
      {"bare name of a missing port", "ttyNO_SUCH_PORT9", {},
       {ErrorKind::NotFound, "ttyNO_SUCH_PORT9 was not found. Check the cable and that the adapter is plugged in."}},
      {"a Windows name", "COM4", {},
       {ErrorKind::NotFound, "COM4 was not found. Check the cable and that the adapter is plugged in."}},
      {"a path that is no device", "/tmp", {},
       {ErrorKind::NotFound, "/tmp was not found. Check the cable and that the adapter is plugged in."}},
      {"a device that is no terminal", "/dev/null", {},
       {ErrorKind::Other, fmt::format("/dev/null reported error {}.", ENOTTY)}},
      // A missing port says so before its settings are looked at.
      {"a missing port with a setting this port cannot take", "ttyNO_SUCH_PORT9", one_and_half,
       {ErrorKind::NotFound, "ttyNO_SUCH_PORT9 was not found. Check the cable and that the adapter is plugged in."}},
      {"a missing port with baud rate 0", "COM4", no_baud,
       {ErrorKind::NotFound, "COM4 was not found. Check the cable and that the adapter is plugged in."}},
      {"a missing port with nine data bits", "/dev/ttyNO_SUCH_PORT9", nine_bits,
       {ErrorKind::NotFound,
        "/dev/ttyNO_SUCH_PORT9 was not found. Check the cable and that the adapter is plugged in."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto port = SerialPort::open(c.port, c.plan);
    ASSERT_FALSE(port);
    EXPECT_EQ(port.error(), c.expected);
  }
}

TEST(SerialPortOpen, WritePiecesFollowTheLineSpeed) {
  struct Case {
    std::uint32_t baud;
    std::uint32_t timeout_ms;
    std::size_t bytes;
  };
  // The sizes fit half of what the line carries within the time-out, at ten bits a byte. 9600 baud
  // gives 960 bytes a second, so 480; 300 baud gives 30, so 15. 115200 baud would give 5760 and is
  // held to 4096. 1200 baud for 1 ms, and baud 0, come to less than a byte and are raised to 1, so
  // that a write can still move on.
  const std::vector<Case> cases = {
      {9600, 1000, 480}, {300, 1000, 15}, {115200, 1000, 4096}, {1200, 1, 1}, {0, 1000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baud);
    EXPECT_EQ(write_piece_bytes(c.baud, c.timeout_ms), c.bytes);
  }
}

}  // namespace
}  // namespace scale::os_linux
