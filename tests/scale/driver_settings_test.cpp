/*
 * Checks how a device's stored configuration is turned into the settings the weighing library
 * needs, or into one refusal text when the library can't serve it. Tables of cases change a
 * default serial device in one or two places and compare the whole transport configuration that
 * results. Reconnection, network and simulator links have tests of their own. The last test covers
 * the short line and endpoint texts, which are made from the same configuration but also exist for
 * lines that would be refused.
 */
#include "scale/driver_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scale::driver {
namespace {

namespace bt = brv_weigh::transport;
using config::Connection;
using config::FlowControl;
using config::Parity;
using config::StopBits;

// Everything not set here is a default, and the tests count on those defaults being 9600 baud, 8
// data bits, no parity and 1 stop bit.
config::DeviceConfig serial_device() {
  config::DeviceConfig device;
  device.id = "scale-1";
  device.name = "Weighbridge";
  device.serial.port = "/dev/ttyUSB0";
  return device;
}

// Only one reason is returned, so the order of the checks is part of the result: profile, printer,
// parity, stop bits, then flow control. Rows with two problems pin that order down.
TEST(WeighDevice, RefusesWhatTheLibraryCannotDoWithTheFirstReason) {
  struct Case {
    const char* name;
    config::DeviceConfig device;
    std::string profile_id;
    std::string refusal;
  };
  config::DeviceConfig printer = serial_device();
  printer.connection = Connection::os_printer;
  config::DeviceConfig usb_printer = serial_device();
  usb_printer.connection = Connection::usb_printer;
  // Two faults at once, of which parity must be the one reported.
  config::DeviceConfig mark_and_half = serial_device();
  mark_and_half.serial.parity = Parity::Mark;
  mark_and_half.serial.stop_bits = StopBits::one_and_half;
  config::DeviceConfig space = serial_device();
  space.serial.parity = Parity::Space;
  // Here stop bits and flow control are both unsupported, and the stop bits must win.
  config::DeviceConfig half_and_dtr_dsr = serial_device();
  half_and_dtr_dsr.serial.stop_bits = StopBits::one_and_half;
  half_and_dtr_dsr.serial.flow = FlowControl::dtr_dsr;
  config::DeviceConfig dtr_dsr = serial_device();
  dtr_dsr.serial.flow = FlowControl::dtr_dsr;
  const std::vector<Case> cases = {
      {"no profile", serial_device(), "", "Choose the scale's protocol profile in Settings \u203a Hardware & Legal."},
      {"a printer without a profile", printer, "", "Choose the scale's protocol profile in Settings \u203a Hardware & Legal."},
      {"a printer", printer, "acme", "A printer is not a scale."},
      {"a USB printer", usb_printer, "acme", "A printer is not a scale."},
      {"mark parity before 1.5 stop bits", mark_and_half, "acme",
       "Mark and space parity are not supported. Choose none, odd or even."},
      {"space parity", space, "acme", "Mark and space parity are not supported. Choose none, odd or even."},
      {"1.5 stop bits before DTR/DSR", half_and_dtr_dsr, "acme", "1.5 stop bits are not supported. Choose 1 or 2."},
      {"DTR/DSR flow", dtr_dsr, "acme", "DTR/DSR flow control is not supported. Choose none, RTS/CTS or XON/XOFF."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto settings = weigh_device(c.device, c.profile_id);
    // Fatal, since there is an error text to read only when the conversion was refused.
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error(), c.refusal);
  }
}

TEST(WeighDevice, SerialLineRowByRow) {
  struct Case {
    const char* name;
    config::SerialConfig line;
    bt::SerialConfig expected;
  };
  // Uses the bare name "ttyUSB0", while the expected port is "/dev/ttyUSB0". Each row that keeps
  // this port therefore checks the added prefix as well.
  const auto with = [](auto change) {
    config::SerialConfig line;
    line.port = "ttyUSB0";
    change(line);
    return line;
  };
  // Builds the expected configuration from the library's own defaults, plus the DTR and RTS levels
  // that the device configuration switches on. A row then states only how it differs from that.
  const auto library = [](auto change) {
    bt::SerialConfig config("/dev/ttyUSB0", 9600);
    config.dtr = true;
    config.rts = true;
    change(config);
    return config;
  };
  // With RTS/CTS the line discipline drives RTS, so no fixed level may be passed and the expected
  // value is unset, not false. XON/XOFF leaves RTS free, and its level is kept.
  const std::vector<Case> cases = {
      {"defaults", with([](auto&) {}), library([](auto&) {})},
      {"RTS/CTS passes no RTS level", with([](auto& l) { l.flow = FlowControl::rts_cts; }),
       library([](auto& c) { c.flow_control = bt::FlowControl::Hardware; c.rts.reset(); })},
      {"XON/XOFF keeps the RTS level", with([](auto& l) { l.flow = FlowControl::xon_xoff; l.rts_on = false; }),
       library([](auto& c) { c.flow_control = bt::FlowControl::Software; c.rts = false; })},
      {"DTR off is passed", with([](auto& l) { l.dtr_on = false; }), library([](auto& c) { c.dtr = false; })},
      {"7E2 at 19200", with([](auto& l) { l.baud = 19200; l.data_bits = 7; l.parity = Parity::Even; l.stop_bits = StopBits::two; }),
       library([](auto& c) { c.baud_rate = 19200; c.data_bits = 7; c.parity = bt::Parity::Even; c.stop_bits = 2; })},
      {"odd parity", with([](auto& l) { l.parity = Parity::Odd; }), library([](auto& c) { c.parity = bt::Parity::Odd; })},
      {"a write time-out of 0 becomes 1", with([](auto& l) { l.write_timeout_ms = 0; }),
       library([](auto& c) { c.write_timeout_ms = 1; })},
      {"the read time-out and XON/XOFF details are not passed",
       with([](auto& l) { l.read_timeout_ms = 5000; l.xon_char = 0x01; l.xon_limit = 7; }), library([](auto&) {})},
      {"a fingerprint with both ids", with([](auto& l) {
         // Both ids are present, so the fingerprint is passed on with its serial number and
         // location. The interface kind has no counterpart, and the library's last member stays
         // empty.
         l.fingerprint = discovery::Fingerprint{0x0403, 0x6001, "A12345", "1-1.2:1.0", discovery::Interface::usb};
       }),
       library([](auto& c) { c.fingerprint = bt::PortFingerprint{0x0403, 0x6001, "A12345", "1-1.2:1.0", std::nullopt}; })},
      {"a fingerprint without a product id", with([](auto& l) {
         // One missing id drops the whole fingerprint, although the vendor id and the serial
         // number are known.
         l.fingerprint = discovery::Fingerprint{0x0403, std::nullopt, "A12345", std::nullopt, discovery::Interface::usb};
       }),
       library([](auto&) {})},
      {"a path stays a path", with([](auto& l) { l.port = "/dev/serial/by-id/usb-FTDI-if00"; }),
       library([](auto& c) { c.port = "/dev/serial/by-id/usb-FTDI-if00"; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::DeviceConfig device = serial_device();
    device.serial = c.line;
    const auto settings = weigh_device(device, "acme");
    ASSERT_TRUE(settings) << settings.error();
    // Gives null if another kind of transport was chosen, hence the check before it is used.
    const auto* line = settings->transport.get_if<bt::SerialConfig>();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(*line, c.expected);
    // These three are the same for each row, whatever the device says: the row with a read
    // time-out of 5000 must still end with 100.
    EXPECT_EQ(line->lock, bt::PortLock::Advisory);
    EXPECT_EQ(line->read_timeout_ms, 100u);
    EXPECT_EQ(line->settle_ms, 250u);
  }
}

TEST(WeighDevice, ReconnectionAndStaleness) {
  struct Case {
    std::uint64_t initial_ms;
    std::uint64_t max_ms;
    std::optional<std::uint32_t> attempts;
    brv_weigh::runtime::ReconnectPolicy expected;
  };
  // An initial delay of 0 is raised to 1, and a maximum below the initial delay is raised to meet
  // it: 5000 and 1000 become 5000 and 5000. The third number is 2 throughout, and the attempts
  // pass unchanged, with or without a limit.
  const std::vector<Case> cases = {
      {1000, 30000, std::nullopt, {1000, 30000, 2, std::nullopt}},
      {0, 0, std::nullopt, {1, 1, 2, std::nullopt}},
      {5000, 1000, 3, {5000, 5000, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.initial_ms);
    config::DeviceConfig device = serial_device();
    device.reconnect = {c.initial_ms, c.max_ms, c.attempts};
    device.normalize.stale_ms = 4500;
    const auto settings = weigh_device(device, "acme");
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->reconnect, c.expected);
    EXPECT_EQ(settings->stale_after_ms, 4500u);
    EXPECT_EQ(settings->id, "scale-1");
    EXPECT_EQ(settings->profile_id, "acme");
    EXPECT_EQ(settings->event_queue, 256u);
  }
}

TEST(WeighDevice, NetworkAndSimulatorLinks) {
  config::DeviceConfig tcp = serial_device();
  tcp.connection = Connection::tcp;
  // Both time-outs are 0, which must leave the library's own defaults in place. The expected
  // configuration is therefore built from the address alone.
  tcp.tcp = config::TcpConfig{"10.0.0.5", 4001, config::TcpProtocol::tcp, 0, 0, true};
  auto settings = weigh_device(tcp, "acme");
  ASSERT_TRUE(settings);
  bt::TcpConfig expected("10.0.0.5:4001");
  EXPECT_EQ(*settings->transport.get_if<bt::TcpConfig>(), expected);

  // Time-outs other than 0 replace the defaults.
  tcp.tcp->connect_timeout_ms = 2500;
  tcp.tcp->read_timeout_ms = 50;
  settings = weigh_device(tcp, "acme");
  ASSERT_TRUE(settings);
  expected.connect_timeout_ms = 2500;
  expected.read_timeout_ms = 50;
  EXPECT_EQ(*settings->transport.get_if<bt::TcpConfig>(), expected);

  // Copied after the time-outs were set, so this also shows that a UDP link takes over the address
  // but neither of them.
  config::DeviceConfig udp = tcp;
  udp.tcp->protocol = config::TcpProtocol::udp;
  settings = weigh_device(udp, "acme");
  ASSERT_TRUE(settings);
  EXPECT_EQ(*settings->transport.get_if<bt::UdpConfig>(), bt::UdpConfig("10.0.0.5:4001", std::nullopt));

  config::DeviceConfig simulated = serial_device();
  simulated.connection = Connection::simulator;
  settings = weigh_device(simulated, "dravenley-simulator");
  ASSERT_TRUE(settings);
  // The simulator gets a fixed loopback address, and the serial port that is still in the device
  // isn't used.
  EXPECT_EQ(*settings->transport.get_if<bt::TcpConfig>(), bt::TcpConfig("127.0.0.1:9"));
}

TEST(LineSummaryAndEndpoint, AreTheShortTextsOfTheFirstStatus) {
  config::DeviceConfig device = serial_device();
  // The parts are the baud rate, then data bits, parity letter and stop bits written together.
  EXPECT_EQ(line_summary(device), "9600 8N1");
  device.serial.baud = 19200;
  device.serial.data_bits = 7;
  device.serial.parity = Parity::Even;
  device.serial.stop_bits = StopBits::two;
  EXPECT_EQ(line_summary(device), "19200 7E2");
  // Mark parity and 1.5 stop bits are refused as settings, but they must still have a summary,
  // because a refusal's status shows it too.
  device.serial.parity = Parity::Mark;
  device.serial.stop_bits = StopBits::one_and_half;
  EXPECT_EQ(line_summary(device), "19200 7M1.5");
  device.serial.parity = Parity::Space;
  EXPECT_EQ(line_summary(device), "19200 7S1.5");
  device.serial.parity = Parity::Odd;
  EXPECT_EQ(line_summary(device), "19200 7O1.5");

  EXPECT_EQ(endpoint(device), "/dev/ttyUSB0");
  device.connection = Connection::tcp;
  // TCP is chosen but has no settings yet, which gives an empty text rather than the serial port.
  EXPECT_EQ(endpoint(device), "");
  device.tcp = config::TcpConfig{"scale.local", 502, config::TcpProtocol::tcp, 0, 0, false};
  EXPECT_EQ(endpoint(device), "scale.local:502");
  device.connection = Connection::simulator;
  // The endpoint follows the connection, not whichever settings exist: the TCP settings are still
  // there, but anything read from the serial side shows its port.
  EXPECT_EQ(endpoint(device), "/dev/ttyUSB0");
}

}  // namespace
}  // namespace scale::driver
