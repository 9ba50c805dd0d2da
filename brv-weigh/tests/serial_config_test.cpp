/*
 * Checks the parts of the serial transport that need no device: validating a configuration,
 * describing it as text, changing line settings on a closed transport and picking a port path from
 * a listing. Nothing here calls open, so the /dev names need not exist. Most tests are tables: a
 * row alters a fresh 9600 baud configuration for /dev/ttyUSB0, and the loop below the table
 * compares the outcome with the row. Messages are compared in full, so a change of wording or of
 * the order of checks breaks rows here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brv_weigh/transport/serial.h"

namespace brv_weigh::transport {
namespace {

// Maps success to an empty string, so one string comparison serves passing and failing rows alike.
std::string failure_text(const TransportResult<void>& result) { return result ? "" : result.error().text(); }

// The rows pin each numeric limit from the outside, and rows with two faults pin the order of the
// checks: baud rate before data bits, stop bits before parity, write timeout before settle time.
// Only the first fault is reported, so swapping two checks changes the message.
TEST(SerialConfigValidate, ReportsTheFirstFailureInOrder) {
  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, so a row can change nothing
    // but the configuration it is handed.
    void (*change)(SerialConfig&);
    std::string failure;  // "" passes
  };
  // A blank port name includes one made of Unicode spaces, such as U+00A0 and U+3000. The NUL row
  // passes the length 11, ten characters of /dev/ttyS0 plus the NUL; built from the bare literal,
  // the string would end before the NUL and the name would be valid. Zero is allowed for the read
  // timeout and the settle time, but not for the write timeout.
  const std::vector<Case> cases = {
      {"defaults", [](SerialConfig&) {}, ""},
      {"blank name", [](SerialConfig& c) { c.port = "   "; }, "serial port name `   ` is empty or contains NUL"},
      {"empty name", [](SerialConfig& c) { c.port = ""; }, "serial port name `` is empty or contains NUL"},
      {"no-break spaces", [](SerialConfig& c) { c.port = "\u00a0\u3000\t"; },
       "serial port name `\u00a0\u3000\t` is empty or contains NUL"},
      {"NUL appended", [](SerialConfig& c) { c.port = std::string("/dev/ttyS0\0", 11); },
       "serial port name `" + std::string("/dev/ttyS0\0", 11) + "` is empty or contains NUL"},
      {"baud 0", [](SerialConfig& c) { c.baud_rate = 0; }, "baud rate must be 1 to 4000000, got 0"},
      {"baud 4000001", [](SerialConfig& c) { c.baud_rate = 4'000'001; }, "baud rate must be 1 to 4000000, got 4000001"},
      {"baud 4000000", [](SerialConfig& c) { c.baud_rate = 4'000'000; }, ""},
      {"baud 1", [](SerialConfig& c) { c.baud_rate = 1; }, ""},
      {"data bits 4", [](SerialConfig& c) { c.data_bits = 4; }, "data bits must be 5 to 8, got 4"},
      {"data bits 9", [](SerialConfig& c) { c.data_bits = 9; }, "data bits must be 5 to 8, got 9"},
      {"stop bits 0", [](SerialConfig& c) { c.stop_bits = 0; }, "stop bits must be 1 or 2, got 0"},
      {"stop bits 3", [](SerialConfig& c) { c.stop_bits = 3; }, "stop bits must be 1 or 2, got 3"},
      {"odd parity", [](SerialConfig& c) { c.parity = Parity::Odd; }, ""},
      {"even parity", [](SerialConfig& c) { c.parity = Parity::Even; }, ""},
      {"stop bits before parity", [](SerialConfig& c) { c.stop_bits = 3; c.parity = Parity::Mark; },
       "stop bits must be 1 or 2, got 3"},
      {"read timeout 0", [](SerialConfig& c) { c.read_timeout_ms = 0; }, ""},
      {"settle 0", [](SerialConfig& c) { c.settle_ms = 0; }, ""},
      {"write timeout 0", [](SerialConfig& c) { c.write_timeout_ms = 0; },
       "write_timeout_ms must be between 1 and 3600000 ms, got 0"},
      {"read timeout long", [](SerialConfig& c) { c.read_timeout_ms = 3'600'001; },
       "read_timeout_ms must be between 0 and 3600000 ms, got 3600001"},
      {"settle long", [](SerialConfig& c) { c.settle_ms = 3'600'001; },
       "settle_ms must be between 0 and 3600000 ms, got 3600001"},
      {"rs485 delays 100", [](SerialConfig& c) { c.rs485 = Rs485Config{100, 100}; }, ""},
      {"rs485 before 101", [](SerialConfig& c) { c.rs485 = Rs485Config{101, 0}; },
       "rs485 delay_before_send_ms must be 0 to 100, got 101"},
      {"rs485 after 101", [](SerialConfig& c) { c.rs485 = Rs485Config{0, 101}; },
       "rs485 delay_after_send_ms must be 0 to 100, got 101"},
      {"baud before data bits", [](SerialConfig& c) { c.baud_rate = 0; c.data_bits = 9; },
       "baud rate must be 1 to 4000000, got 0"},
      {"write before settle", [](SerialConfig& c) { c.write_timeout_ms = 0; c.settle_ms = 3'600'001; },
       "write_timeout_ms must be between 1 and 3600000 ms, got 0"},
  };
  for (const auto& c : cases) {
    // The rows share the same assertion line, so the trace is what tells which row failed.
    SCOPED_TRACE(c.name);
    SerialConfig config("/dev/ttyUSB0", 9600);
    c.change(config);
    // The table leaves out the common prefix, which is added here for failing rows only. Baud rate
    // 0 gives "invalid transport configuration: baud rate must be 1 to 4000000, got 0".
    EXPECT_EQ(failure_text(config.validate()), c.failure.empty() ? "" : "invalid transport configuration: " + c.failure);
  }
}

// Mark and space parity are a separate kind of error, Unsupported instead of an invalid
// configuration. The test follows the refusal through validate, create and apply_line_settings,
// then sets mark_space_parity and expects the same three to accept.
TEST(SerialConfigValidate, MarkAndSpaceParityAreUnsupported) {
  const struct {
    const char* name;
    Parity parity;
    void (*change)(SerialConfig&);
    std::string text;
  } cases[] = {
      {"mark", Parity::Mark, [](SerialConfig&) {}, "Mark parity: the serial port library cannot set mark or space parity"},
      {"space", Parity::Space, [](SerialConfig&) {},
       "Space parity: the serial port library cannot set mark or space parity"},
      {"parity before the timeouts", Parity::Mark, [](SerialConfig& c) { c.write_timeout_ms = 0; },
       "Mark parity: the serial port library cannot set mark or space parity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SerialConfig config("/dev/ttyUSB0", 9600);
    config.parity = c.parity;
    // The third row adds a write timeout of 0, which would fail by itself. Getting the parity
    // message all the same shows that parity is checked before that timeout.
    c.change(config);
    const auto checked = config.validate();
    ASSERT_FALSE(checked);
    // The error holds the bare text, and text() puts "unsupported setting: " in front of it.
    EXPECT_EQ(checked.error(), TransportError(TransportError::Unsupported{c.text}));
    EXPECT_EQ(checked.error().text(), "unsupported setting: " + c.text);
    // create refuses what validate refuses, so no transport comes into being with such a
    // configuration.
    EXPECT_FALSE(SerialTransport::create(config));
  }
  // A closed transport keeps its settings when mark or space parity is asked for.
  auto transport = SerialTransport::create(SerialConfig("/dev/ttyUSB0", 9600));
  ASSERT_TRUE(transport);
  // 19200 baud and 7 data bits are within range, so space parity is the only ground for refusal.
  // The settings text afterwards still says 9600 and 8N1: a refused change is dropped whole, not
  // applied in part.
  const auto refused = transport->apply_line_settings(SerialSettings{19200, 7, Parity::Space, 1, FlowControl::None});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), TransportError::Kind::Unsupported);
  EXPECT_EQ(transport->info().settings, "9600 baud, 8N1, flow none");

  // Where mark and space parity are let through they pass, and apply to a closed transport.
  SerialConfig stick("/dev/ttyUSB0", 9600);
  stick.mark_space_parity = true;
  for (const Parity parity : {Parity::Mark, Parity::Space}) {
    SCOPED_TRACE(parity_name(parity));
    stick.parity = parity;
    EXPECT_TRUE(stick.validate());
  }
  // After the loop stick still holds Parity::Space, the last value tried, so this also shows
  // create accepting space parity.
  auto taking = SerialTransport::create(stick);
  ASSERT_TRUE(taking);
  // SerialSettings has no mark_space_parity member here; the permission comes from the
  // configuration the transport was created with.
  EXPECT_TRUE(taking->apply_line_settings(SerialSettings{19200, 7, Parity::Mark, 1, FlowControl::None}));
  EXPECT_EQ(taking->info().settings, "19200 baud, 7M1, flow none");
}

// The text is built from the baud rate, then data bits, parity letter and stop bits run together,
// then the flow control. 7 data bits, even parity and 2 stop bits read 7E2. DTR and RTS have three
// states: unset leaves them out, true adds "on" and false adds "off". RS-485 control comes last.
TEST(SerialTransportInfo, SettingsText) {
  struct Case {
    const char* name;
    void (*change)(SerialConfig&);
    std::string settings;
  };
  const std::vector<Case> cases = {
      {"plain", [](SerialConfig&) {}, "9600 baud, 8N1, flow none"},
      {"console scale", [](SerialConfig& c) { c.dtr = true; c.rts = true; },
       "9600 baud, 8N1, flow none, dtr on, rts on"},
      {"lines off", [](SerialConfig& c) { c.dtr = false; c.rts = false; },
       "9600 baud, 8N1, flow none, dtr off, rts off"},
      {"7E2 software", [](SerialConfig& c) {
         c.data_bits = 7; c.parity = Parity::Even; c.stop_bits = 2; c.flow_control = FlowControl::Software;
       },
       "9600 baud, 7E2, flow software"},
      {"odd hardware", [](SerialConfig& c) { c.parity = Parity::Odd; c.flow_control = FlowControl::Hardware; },
       "9600 baud, 8O1, flow hardware"},
      {"five data bits", [](SerialConfig& c) { c.data_bits = 5; }, "9600 baud, 5N1, flow none"},
      {"rs485", [](SerialConfig& c) { c.dtr = true; c.rs485 = Rs485Config{}; },
       "9600 baud, 8N1, flow none, dtr on, rs485 driver control"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SerialConfig config("/dev/ttyUSB0", 9600);
    c.change(config);
    auto transport = SerialTransport::create(config);
    ASSERT_TRUE(transport);
    // Comparing the whole TransportInfo covers the kind and the endpoint too. The extra
    // parentheses are needed because the macro would otherwise split its arguments at the commas
    // inside the braces.
    EXPECT_EQ(transport->info(), (TransportInfo{TransportKind::Serial, "/dev/ttyUSB0", c.settings}));
  }
}

TEST(SerialTransport, LineSettingsOfAClosedPortApplyAtTheNextOpen) {
  auto transport = SerialTransport::create(SerialConfig("/dev/ttyUSB0", 9600));
  ASSERT_TRUE(transport);
  ASSERT_TRUE(transport->apply_line_settings(SerialSettings{19200, 7, Parity::Even, 1, FlowControl::None}));
  EXPECT_EQ(transport->info().settings, "19200 baud, 7E1, flow none");
  // Accepting new settings changes the description at once but does not open the port.
  EXPECT_EQ(transport->status(), TransportStatus::closed());

  // Only the 9 data bits differ from the settings already in force, so they alone cause the
  // refusal.
  const auto refused = transport->apply_line_settings(SerialSettings{19200, 9, Parity::Even, 1, FlowControl::None});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "invalid transport configuration: data bits must be 5 to 8, got 9");
  EXPECT_EQ(transport->info().settings, "19200 baud, 7E1, flow none");  // the old configuration stays
}

// Builds a listed USB port. Manufacturer and product are fixed because the rows vary only the ids,
// the serial number and the location.
ListedPort usb(const char* name, std::uint16_t vid, std::uint16_t pid, std::optional<std::string> serial,
               std::optional<std::string> location = std::nullopt) {
  return ListedPort{name, UsbIdentity{vid, pid, std::move(serial), "FTDI", "FT232R USB UART", std::move(location)}};
}

// The ids narrow the listing first, and a serial number in the fingerprint must match as well. A
// location then decides between ports that are still alike. Unless exactly one port is left, the
// configured path is the answer, so an ambiguous match never turns into a guess.
TEST(ChoosePortPath, FindsTheAdapterByItsIdentity) {
  // The fallback. No row that expects this path also lists it, so getting it back means that no
  // listed port was chosen.
  const std::string configured = "/dev/ttyUSB0";
  struct Case {
    const char* name;
    PortFingerprint fingerprint;
    std::vector<ListedPort> listed;
    std::string path;
  };
  // Fingerprint members go in the order vendor id, product id, serial number, location, interface.
  // In the last row, serial FT4 drops the FT5 port although it sits at the wanted location
  // 1-2:1.1; of the two FT4 ports left, the location picks /dev/ttyUSB1. A location also counts
  // against a lone candidate: 1-2:1.0 wanted and 1-3:1.0 listed gives the fallback. A serial
  // number that already singles out one port needs no location match.
  const std::vector<Case> cases = {
      {"vid and pid match one port", {0x0403, 0x6001},
       {{"/dev/ttyS0", std::nullopt}, usb("/dev/ttyUSB3", 0x0403, 0x6001, "A1")}, "/dev/ttyUSB3"},
      {"serial number tells two apart", {0x0403, 0x6001, "B2"},
       {usb("/dev/ttyUSB1", 0x0403, 0x6001, "A1"), usb("/dev/ttyUSB2", 0x0403, 0x6001, "B2")}, "/dev/ttyUSB2"},
      {"two identical without serial", {0x0403, 0x6001},
       {usb("/dev/ttyUSB1", 0x0403, 0x6001, std::nullopt), usb("/dev/ttyUSB2", 0x0403, 0x6001, std::nullopt)},
       configured},
      {"serial number matching none of two", {0x0403, 0x6001, "C3"},
       {usb("/dev/ttyUSB1", 0x0403, 0x6001, "A1"), usb("/dev/ttyUSB2", 0x0403, 0x6001, "B2")}, configured},
      {"no port matches", {0x067b, 0x2303}, {usb("/dev/ttyUSB1", 0x0403, 0x6001, "A1")}, configured},
      {"other product id", {0x0403, 0x6015}, {usb("/dev/ttyUSB1", 0x0403, 0x6001, "A1")}, configured},
      {"nothing listed", {0x0403, 0x6001}, {}, configured},
      {"location unlike the only candidate's", {0x0403, 0x6001, std::nullopt, "1-2:1.0"},
       {usb("/dev/ttyUSB1", 0x0403, 0x6001, "A1", "1-3:1.0")}, configured},
      {"location tells two identical without serial apart", {0x0403, 0x6001, std::nullopt, "1-3:1.0"},
       {usb("/dev/ttyUSB1", 0x0403, 0x6001, std::nullopt, "1-2:1.0"),
        usb("/dev/ttyUSB2", 0x0403, 0x6001, std::nullopt, "1-3:1.0")}, "/dev/ttyUSB2"},
      {"location tells the ports of one adapter apart", {0x0403, 0x6011, "FT4", "1-2:1.1"},
       {usb("/dev/ttyUSB0", 0x0403, 0x6011, "FT4", "1-2:1.0"), usb("/dev/ttyUSB1", 0x0403, 0x6011, "FT4", "1-2:1.1")},
       "/dev/ttyUSB1"},
      {"location without a port listed there", {0x0403, 0x6001, std::nullopt, "1-4:1.0"},
       {usb("/dev/ttyUSB1", 0x0403, 0x6001, std::nullopt, "1-2:1.0"),
        usb("/dev/ttyUSB2", 0x0403, 0x6001, std::nullopt, "1-3:1.0")}, configured},
      {"interface leaves no candidate", {0x0403, 0x6001, std::nullopt, std::nullopt, 1},
       {usb("/dev/ttyUSB1", 0x0403, 0x6001, "A1")}, configured},
      {"unique serial wins over a location", {0x0403, 0x6001, "A1", "1-2"},
       {usb("/dev/ttyUSB1", 0x0403, 0x6001, "A1"), usb("/dev/ttyUSB2", 0x0403, 0x6001, "B2")}, "/dev/ttyUSB1"},
      // A serial number keeps only its own adapter: another of the same model is never taken.
      {"only another adapter of the model is plugged in", {0x0403, 0x6001, "A1"},
       {usb("/dev/ttyUSB1", 0x0403, 0x6001, "B2")}, configured},
      {"another adapter of the model in the same socket", {0x0403, 0x6001, "A1", "1-2:1.0"},
       {usb("/dev/ttyUSB1", 0x0403, 0x6001, "B2", "1-2:1.0")}, configured},
      {"an adapter without a serial number", {0x0403, 0x6001, "A1"},
       {usb("/dev/ttyUSB1", 0x0403, 0x6001, std::nullopt)}, configured},
      {"two ports under one serial told apart by location", {0x0403, 0x6011, "FT4", "1-2:1.1"},
       {usb("/dev/ttyUSB0", 0x0403, 0x6011, "FT4", "1-2:1.0"), usb("/dev/ttyUSB1", 0x0403, 0x6011, "FT4", "1-2:1.1"),
        usb("/dev/ttyUSB2", 0x0403, 0x6011, "FT5", "1-2:1.1")},
       "/dev/ttyUSB1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_port_path(configured, c.fingerprint, c.listed), c.path);
  }
}

}  // namespace
}  // namespace brv_weigh::transport
