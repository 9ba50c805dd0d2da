/*
 * Runs SerialTransport against a pseudo-terminal, with the test acting as the device on the master
 * side. It covers the life of a port from open to close, loss of the line, discarding of old
 * input, changes of line settings and the search for an adapter by fingerprint. Most tests create
 * a transport with make, open it, and then check both the returned result and status(), which must
 * agree. The last test needs no pseudo-terminal and tries paths that are no serial port.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "brv_weigh/transport/serial.h"
#include "serial_pty_support.h"
#include "transport_test_support.h"

namespace brv_weigh::transport {
namespace {

using namespace std::chrono_literals;
using testing::PseudoTerminal;

// A settle time of 0 skips the wait while opening. DTR and RTS are switched on, which is why the
// settings texts expected below end in "dtr on, rts on".
SerialConfig quick_config(const std::string& path) {
  SerialConfig config(path, 9600);
  config.dtr = true;
  config.rts = true;
  config.settle_ms = 0;
  return config;
}

// The configuration must be one that create accepts, since the transport is moved straight out of
// the result.
SerialTransport make(SerialConfig config, TransportContext context = {}) {
  auto transport = SerialTransport::create(std::move(config), std::move(context));
  EXPECT_TRUE(transport) << transport.error().text();
  return std::move(*transport);
}

// Reads until `expected_size` bytes came or a read brought nothing within a second.
std::string read_text(Transport& transport, std::size_t expected_size) {
  std::string text;
  std::array<std::uint8_t, 64> buffer{};
  // Bytes may arrive in several pieces, so one read is not enough. An error is appended to what
  // has come so far, so the failed comparison shows both.
  while (text.size() < expected_size) {
    const auto count = transport.read(buffer, 1s);
    if (!count) return text + "error: " + count.error().text();
    if (*count == 0) break;
    text.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*count));
  }
  return text;
}

// Passes on the string's own bytes with their count. The string must live until the write returns,
// which a temporary in the same call does.
bytes::ByteView view(const std::string& text) {
  return bytes::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

class SerialPty : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also skips the test body, so a system without pseudo-terminals reports
    // skipped tests, not failures.
    if (!pty_.ready()) GTEST_SKIP() << "no pseudo-terminals here";
  }
  PseudoTerminal pty_;
};

TEST_F(SerialPty, ReadsAndWritesRawBytes) {
  SerialTransport transport = make(quick_config(pty_.path()));
  ASSERT_TRUE(transport.open()) << transport.status().failure;
  EXPECT_EQ(transport.status(), TransportStatus::open());
  // Opening an open transport succeeds.
  EXPECT_TRUE(transport.open());

  // The control bytes are chosen on purpose: with usual terminal defaults CR would become LF, 0x03
  // would act as interrupt and 0x7f as erase, so the frame survives only in raw mode.
  const std::string frame = "ST,GS,+0012.5kg\r\n\x02\x03\x7f";
  ASSERT_TRUE(pty_.send(frame));
  EXPECT_EQ(read_text(transport, frame.size()), frame);  // no line editing, no CR/LF translation

  ASSERT_TRUE(transport.write(view("P\r\n")));
  ASSERT_TRUE(transport.flush());
  // Output must be raw as well; translating LF to CR LF would give "P\r\r\n".
  EXPECT_EQ(pty_.receive(), "P\r\n");
  EXPECT_EQ(transport.info(), (TransportInfo{TransportKind::Serial, pty_.path(),
                                             "9600 baud, 8N1, flow none, dtr on, rts on"}));
}

TEST_F(SerialPty, QuietLineGivesZero) {
  SerialTransport transport = make(quick_config(pty_.path()));
  ASSERT_TRUE(transport.open());
  std::array<std::uint8_t, 16> buffer{};
  EXPECT_EQ(transport.read(buffer, 5ms), 0u);
  EXPECT_EQ(transport.read(buffer, 0ms), 0u);
  // An empty buffer has to return at once. If read waited for input here, the test would hang for
  // an hour.
  EXPECT_EQ(transport.read(std::span<std::uint8_t>(), 1h), 0u);
  EXPECT_EQ(transport.status(), TransportStatus::open());
}

// The refusal must reach the second transport's result and status, and leave the first one open.
// Once the first closes, the same second transport can be opened after its failure.
TEST_F(SerialPty, ASecondOpenerIsRefused) {
  SerialTransport first = make(quick_config(pty_.path()));
  ASSERT_TRUE(first.open());
  SerialTransport second = make(quick_config(pty_.path()));
  const auto refused = second.open();
  ASSERT_FALSE(refused);
  const TransportError expected = TransportError::Open{pty_.path(), "the port is already in use",
                                                       std::error_code(EBUSY, std::system_category())};
  EXPECT_EQ(refused.error(), expected);
  EXPECT_EQ(second.status(), TransportStatus::failed(expected.text()));
  EXPECT_EQ(first.status(), TransportStatus::open());

  first.close();
  EXPECT_EQ(first.status(), TransportStatus::closed());
  EXPECT_TRUE(second.open()) << second.status().failure;
}

TEST_F(SerialPty, DroppingTheTransportReleasesThePort) {
  {
    SerialTransport first = make(quick_config(pty_.path()));
    ASSERT_TRUE(first.open());
  }
  // The first transport went out of scope without close(), so its destructor must have released
  // the port for this open to succeed.
  SerialTransport second = make(quick_config(pty_.path()));
  EXPECT_TRUE(second.open()) << second.status().failure;
}

TEST_F(SerialPty, HangUpIsALostConnection) {
  SerialTransport transport = make(quick_config(pty_.path()));
  ASSERT_TRUE(transport.open());
  pty_.hang_up();

  std::array<std::uint8_t, 16> buffer{};
  const auto lost = transport.read(buffer, 1s);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind(), TransportError::Kind::Disconnected) << lost.error().text();
  EXPECT_EQ(transport.status(), TransportStatus::failed(lost.error().text()));
  // The loss is reported once. After it the transport counts as not open, while the status taken
  // above holds the reason.
  EXPECT_EQ(transport.read(buffer, 1ms).error(), TransportError(TransportError::NotOpen{}));
}

TEST_F(SerialPty, WriteToAHungUpLineIsALostConnection) {
  SerialTransport transport = make(quick_config(pty_.path()));
  ASSERT_TRUE(transport.open());
  pty_.hang_up();
  const auto written = transport.write(view("P\r\n"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), TransportError::Kind::Disconnected) << written.error().text();
  EXPECT_EQ(transport.status().kind, TransportStatus::Kind::Failed);
  // As with reading, only the first write after the loss reports Disconnected.
  EXPECT_EQ(transport.write(view("P")).error(), TransportError(TransportError::NotOpen{}));
}

TEST_F(SerialPty, SettlingThrowsAwayWhatTheLineSentBeforeOpening) {
  // Until the transport opens, the terminal edits lines: whole lines become readable input.
  std::string old;
  // 30 lines of 16 bytes make 480 bytes, so anything left over would show in the 16-byte read
  // further down.
  for (int i = 0; i < 30; ++i) old += "ST,GS,+0012.5kg\n";
  ASSERT_TRUE(pty_.send(old));
  // Without this wait the bytes might reach the line only after settling, and the test would fail
  // by chance.
  ASSERT_TRUE(pty_.input_arrived());
  SerialConfig config = quick_config(pty_.path());
  config.settle_ms = 250;
  // Every clock reading is 25 ms later: the settle phase ends after ten slices, whatever the line sends.
  auto clock = std::make_shared<testing::StepClock>(25ms);
  SerialTransport transport = make(config, TransportContext{.clock = clock, .list_ports = {}});
  ASSERT_TRUE(transport.open()) << transport.status().failure;
  // 250 ms at 25 ms a reading is ten steps; the limit of 12 leaves two readings to spare. A settle
  // phase that started over with incoming data would exceed it.
  EXPECT_LE(clock->readings(), 12);

  std::array<std::uint8_t, 16> buffer{};
  EXPECT_EQ(transport.read(buffer, 20ms), 0u);  // nothing old is left
  ASSERT_TRUE(pty_.send("new"));
  EXPECT_EQ(read_text(transport, 3), "new");
}

TEST_F(SerialPty, ClearInputDiscardsWaitingBytes) {
  SerialTransport transport = make(quick_config(pty_.path()));
  ASSERT_TRUE(transport.open());
  ASSERT_TRUE(pty_.send("stale frame\r\n"));
  // The bytes must be waiting before clear_input runs, or they could arrive after it and be read.
  ASSERT_TRUE(pty_.input_arrived());
  ASSERT_TRUE(transport.clear_input());
  std::array<std::uint8_t, 16> buffer{};
  EXPECT_EQ(transport.read(buffer, 20ms), 0u);
}

TEST_F(SerialPty, LineSettingsChangeWhileOpen) {
  SerialTransport transport = make(quick_config(pty_.path()));
  ASSERT_TRUE(transport.open());
  // SerialSettings carries no DTR or RTS, so both stay as configured and remain in the text.
  ASSERT_TRUE(transport.apply_line_settings(SerialSettings{9600, 7, Parity::Even, 1, FlowControl::None}));
  EXPECT_EQ(transport.info().settings, "9600 baud, 7E1, flow none, dtr on, rts on");
  EXPECT_EQ(transport.status(), TransportStatus::open());
  ASSERT_TRUE(transport.apply_line_settings(SerialSettings{4'000'000, 8, Parity::Odd, 2, FlowControl::Hardware}));
  EXPECT_EQ(transport.info().settings, "4000000 baud, 8O2, flow hardware, dtr on, rts on");
  // Space parity is refused; the open port keeps its settings.
  const auto refused = transport.apply_line_settings(SerialSettings{9600, 8, Parity::Space, 1, FlowControl::None});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "unsupported setting: Space parity: the serial port library cannot set mark or space parity");
  EXPECT_EQ(transport.info().settings, "4000000 baud, 8O2, flow hardware, dtr on, rts on");
  EXPECT_EQ(transport.status(), TransportStatus::open());

  ASSERT_TRUE(pty_.send("ok"));
  EXPECT_EQ(read_text(transport, 2), "ok");
}

TEST_F(SerialPty, ClosedPortRefusesEveryOperation) {
  SerialTransport transport = make(quick_config(pty_.path()));
  // This transport was never opened. Each operation must answer NotOpen at once, and line_errors
  // has nothing to give.
  std::array<std::uint8_t, 4> buffer{};
  const TransportError not_open = TransportError::NotOpen{};
  EXPECT_EQ(transport.read(buffer, 1ms).error(), not_open);
  EXPECT_EQ(transport.write(buffer).error(), not_open);
  EXPECT_EQ(transport.flush().error(), not_open);
  EXPECT_EQ(transport.clear_input().error(), not_open);
  EXPECT_FALSE(transport.line_errors());
}

TEST_F(SerialPty, FingerprintFindsTheAdapterUnderItsNewName) {
  SerialConfig config = quick_config("/dev/ttyUSB0");
  config.fingerprint = PortFingerprint{0x0403, 0x6001, "A10K1234"};
  const std::string path = pty_.path();
  // Captured by reference, so it keeps counting although the context is copied into the transport.
  int listings = 0;
  TransportContext context{.clock = {}, .list_ports = [&]() -> TransportResult<std::vector<ListedPort>> {
                             ++listings;
                             return std::vector<ListedPort>{
                                 {path, UsbIdentity{0x0403, 0x6001, "A10K1234", "FTDI", "FT232R USB UART"}}};
                           }};
  SerialTransport transport = make(config, context);
  EXPECT_EQ(transport.info().endpoint, "/dev/ttyUSB0");
  ASSERT_TRUE(transport.open()) << transport.status().failure;
  // The endpoint is the configured name until an open finds the adapter, and then the path
  // actually used.
  EXPECT_EQ(transport.info().endpoint, path);
  transport.close();
  ASSERT_TRUE(transport.open());
  // Two opens and two listings also mean that create does not list ports.
  EXPECT_EQ(listings, 2);  // every open looks again
}

TEST_F(SerialPty, FailedListingOpensTheConfiguredName) {
  SerialConfig config = quick_config(pty_.path());
  config.fingerprint = PortFingerprint{0x0403, 0x6001};
  TransportContext context{.clock = {}, .list_ports = []() -> TransportResult<std::vector<ListedPort>> {
                             // A failed listing must not fail the open: the fingerprint cannot be
                             // looked up, so the configured name is used.
                             return std::unexpected(TransportError(error::IoError(std::error_code(), "no sysfs")));
                           }};
  SerialTransport transport = make(config, context);
  ASSERT_TRUE(transport.open()) << transport.status().failure;
  EXPECT_EQ(transport.info().endpoint, pty_.path());
}

TEST_F(SerialPty, Rs485ControlThatThePortCannotDoFailsTheOpen) {
  SerialConfig config = quick_config(pty_.path());
  // A pseudo-terminal does not support the RS-485 request and answers ENOTTY. That has to fail the
  // open, because going on would leave the driver uncontrolled.
  config.rs485 = Rs485Config{};
  SerialTransport transport = make(config);
  const auto opened = transport.open();
  ASSERT_FALSE(opened);
  const TransportError expected = TransportError::Open{pty_.path(), "Inappropriate ioctl for device",
                                                       std::error_code(ENOTTY, std::system_category())};
  EXPECT_EQ(opened.error(), expected);
  EXPECT_EQ(transport.status(), TransportStatus::failed(expected.text()));
  // The failed open released the port.
  SerialTransport other = make(quick_config(pty_.path()));
  EXPECT_TRUE(other.open()) << other.status().failure;
}

TEST(SerialOpen, RefusesWhatIsNotASerialDevice) {
  const auto folder = std::filesystem::temp_directory_path() / ("serial_open_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string regular = (folder / "ttyUSB0").string();
  std::ofstream(regular) << "not a port";

  struct Case {
    std::string path;
    std::string reason;
    std::errc code;
  };
  // The third path starts with /dev but leads out of it again through "..", so a check of the
  // prefix alone would accept it. The regular file is named like a port to show that the name does
  // not count.
  const std::vector<Case> cases = {
      {regular, "not a character device under /dev", std::errc::no_such_device},
      {folder.string(), "not a character device under /dev", std::errc::no_such_device},
      {"/dev/../" + regular, "not a character device under /dev", std::errc::no_such_device},
      {"/dev/ttyNO_SUCH_PORT9", "No such file or directory", std::errc::no_such_file_or_directory},
      // a character device, but no terminal
      {"/dev/null", "Inappropriate ioctl for device", std::errc::inappropriate_io_control_operation},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    SerialTransport transport = make(quick_config(c.path));
    const auto opened = transport.open();
    ASSERT_FALSE(opened);
    // std::errc values equal the errno numbers, but error codes also compare by category, so the
    // value is rebuilt in the system category.
    EXPECT_EQ(opened.error(), TransportError(TransportError::Open{c.path, c.reason, std::error_code(static_cast<int>(c.code), std::system_category())}));
    EXPECT_EQ(transport.status().kind, TransportStatus::Kind::Failed);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace brv_weigh::transport
