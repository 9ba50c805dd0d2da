// The device checks: every problem sentence, in order, for scales, printers, network devices and
// serial lines.
#include "scale/validate.h"

#include <gtest/gtest.h>

#include "scale/network.h"
#include "scale/settings.h"

namespace scale::config {
namespace {

using Problems = std::vector<std::string>;

// Sets just the id and the name, the two texts that validate_device demands of this device. With
// everything else at its default the device has no problems, so a case's sentences come from what
// that case changes.
DeviceConfig scale_device() {
  DeviceConfig device;
  device.id = "d1";
  device.name = "Weighbridge scale";
  return device;
}

// Keeps the valid id and name, so the printer cases report only connection, legal or serial line
// problems.
DeviceConfig printer_device(Connection connection) {
  DeviceConfig device = scale_device();
  device.device_type = DeviceType::printer;
  device.connection = connection;
  return device;
}

// The values are given by position, so they must follow the order of TcpConfig's members. Only the
// host and port vary between cases; the UDP case changes the protocol afterwards.
TcpConfig tcp(std::string host, std::uint16_t port) {
  return TcpConfig{std::move(host), port, TcpProtocol::tcp, 3000, 100, false};
}

// The lists are compared whole, so the order and number of sentences matter as well as their
// wording: id, name, connection, legal setting, then the serial line.
TEST(ValidateDevice, Sentences) {
  struct Case {
    const char* name;
    DeviceConfig device;
    Problems problems;
  };
  // The rows are pushed one at a time because many devices are built in stages. Each push stores a
  // copy, so later edits to the local device leave earlier rows alone, but they do carry over into
  // the rows that follow in the same block.
  std::vector<Case> cases;
  cases.push_back({"the old settings' device", migrated_device("COM3", 9600), {}});
  // A scale may have a blank port, while the serial printer below is told to choose one.
  cases.push_back({"a serial scale with a blank port", scale_device(), {}});
  {
    DeviceConfig device = scale_device();
    device.name = "   ";
    cases.push_back({"a name of spaces", device, {"Give it a name, such as Weighbridge scale."}});
    // A no-break space, an ideographic space and a tab. The first two take several bytes in UTF-8,
    // so a blank test that looked at single bytes for ASCII spaces would accept this name.
    device.name = "\u00a0\u3000\t";
    cases.push_back({"a name of no-break spaces", device, {"Give it a name, such as Weighbridge scale."}});
    // U+2028 is the line separator, which counts as blank too. The name is still the blank one
    // from the previous row, so both sentences are due, the id's first.
    device.id = "\u2028";
    cases.push_back({"blank id and name",
                     device,
                     {"This hardware entry has no ID.", "Give it a name, such as Weighbridge scale."}});
  }
  {
    // Breaks three rules at once to fix their order: the printer's port, then the legal setting,
    // then the data bits. A serial printer therefore goes through the serial line checks as well
    // as the printer's own.
    DeviceConfig device = printer_device(Connection::serial);
    device.serial.port = " ";
    device.legal.legal_for_trade = true;
    device.serial.data_bits = 9;
    cases.push_back({"serial printer, blank port, legal, 9 data bits",
                     device,
                     {"Choose the printer's port.", "Legal for trade applies to scales, not printers.",
                      "Data bits must be 5, 6, 7 or 8."}});
  }
  cases.push_back({"printer on the simulator", printer_device(Connection::simulator), {}});
  {
    DeviceConfig device = printer_device(Connection::tcp);
    device.tcp = tcp("10.0.0.9", 0);
    cases.push_back({"tcp printer, port 0", device, {"Enter the printer's IP address and port (usually 9100)."}});
    // Settings that are absent altogether get the same sentence as a port of 0.
    device.tcp.reset();
    cases.push_back({"tcp printer, no settings", device, {"Enter the printer's IP address and port (usually 9100)."}});
    // Two faults, yet one sentence, because the printer's wording covers address and port
    // together. The TCP scale below gets a separate sentence for each.
    device.tcp = tcp(" ", 0);
    cases.push_back({"tcp printer, blank host and port 0",
                     device,
                     {"Enter the printer's IP address and port (usually 9100)."}});
    device.tcp = tcp("10.0.0.9", 9100);
    cases.push_back({"tcp printer, complete", device, {}});
  }
  {
    // This connection is refused for a printer whatever its other settings; the sentence points to
    // the installed printer connection, which the next rows use.
    DeviceConfig device = printer_device(Connection::usb_printer);
    cases.push_back({"usb printer",
                     device,
                     {"On Linux a USB printer is used through its CUPS queue. Choose Installed printer."}});
    device.connection = Connection::os_printer;
    cases.push_back({"installed printer without settings", device, {"Choose the installed printer."}});
    // The settings are optional and must be created before target can be assigned. Missing
    // settings and a blank target give the same sentence.
    device.printer = scale::config::PrinterSettings{};
    device.printer->target = " ";
    cases.push_back({"installed printer with a blank target", device, {"Choose the installed printer."}});
    // With a target chosen the connection has no problem left, so the legal sentence stands alone.
    device.printer->target = "EPSON";
    device.legal.legal_for_trade = true;
    cases.push_back({"installed printer marked legal", device, {"Legal for trade applies to scales, not printers."}});
  }
  {
    DeviceConfig device = scale_device();
    device.connection = Connection::tcp;
    device.tcp = tcp("10.0.0.9", 0);
    cases.push_back({"tcp scale, port 0", device, {"Enter the port the scale uses, such as 4001."}});
    // Without TCP settings there is one sentence for address and port together, not the two that a
    // blank host and port 0 give in the next row.
    device.tcp.reset();
    cases.push_back({"tcp scale, no settings", device, {"Enter the scale's network address and port."}});
    device.tcp = tcp("", 0);
    cases.push_back({"tcp scale, blank host and port 0",
                     device,
                     {"Enter the scale's IP address or name, such as 192.168.1.50.",
                      "Enter the port the scale uses, such as 4001."}});
    // Changes the settings made for the previous row, so the host is still blank and the port
    // still 0; UDP gets the same two sentences as TCP.
    device.tcp->protocol = TcpProtocol::udp;
    cases.push_back({"udp scale, blank host and port 0",
                     device,
                     {"Enter the scale's IP address or name, such as 192.168.1.50.",
                      "Enter the port the scale uses, such as 4001."}});
    device.serial.baud = 0;  // not on the serial connection: not checked
    device.tcp = tcp("scale.local", 4001);
    cases.push_back({"tcp scale, complete, out-of-range serial settings", device, {}});
  }
  {
    DeviceConfig device = scale_device();
    device.device_type = DeviceType::weigh_scale;
    device.connection = Connection::os_printer;
    // On a serial connection a baud rate of 0 and 3 data bits would each add a sentence. Only the
    // connection's sentence is expected, so the serial values are not looked at here.
    device.serial.baud = 0;
    device.serial.data_bits = 3;
    cases.push_back({"weigh scale on an installed printer",
                     device,
                     {"Only printers can use a USB printer or installed printer connection."}});
    // The bad serial values stay on the device, so this row shows the same for a generic device on
    // the other printer connection.
    device.device_type = DeviceType::generic;
    device.connection = Connection::usb_printer;
    cases.push_back({"generic device on a usb printer",
                     device,
                     {"Only printers can use a USB printer or installed printer connection."}});
  }
  {
    DeviceConfig device = scale_device();
    // 6 is the highest count accepted; 7, in the next row, is the first one refused.
    device.implied_decimals = 6;
    // The parse result is dereferenced without a check, here and below, so these literals must be
    // valid decimals.
    device.normalize.resolution = *brv_weigh::Decimal::parse("0.001");
    cases.push_back({"6 implied decimals, a step of 0.001", device, {}});
    device.implied_decimals = 7;
    // Zero is judged by value, not by its text: "0.00" is refused like any other zero.
    device.normalize.resolution = *brv_weigh::Decimal::parse("0.00");
    cases.push_back({"7 implied decimals, a step of 0",
                     device,
                     {"Implied decimals can be at most 6.", "The display step must be more than zero."}});
    // Clearing the count removes its problem, as an unset value is allowed, and leaves the
    // negative step as the only one.
    device.implied_decimals.reset();
    device.normalize.resolution = *brv_weigh::Decimal::parse("-5");
    cases.push_back({"a negative step", device, {"The display step must be more than zero."}});
  }
  {
    DeviceConfig device = scale_device();
    device.connection = Connection::simulator;
    // The minimum of 100 lies above the maximum of 10 and e is negative, yet no problem is
    // expected. A caller must not take an empty list as proof that the legal settings make sense.
    device.legal.legal_for_trade = true;
    device.legal.jurisdiction = "anything";
    device.legal.min = *brv_weigh::Decimal::parse("100");
    device.legal.max = *brv_weigh::Decimal::parse("10");
    device.legal.e = *brv_weigh::Decimal::parse("-1");
    cases.push_back({"legal settings are not checked here", device, {}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validate_device(c.device), c.problems);
  }
}

// The printer checks alone: the connection's settings, then the legal setting; neither the id, the
// name nor the serial line is theirs.
TEST(PrinterChecks, TheConnectionThenTheLegalSetting) {
  // Through validate_device the blank id and name and the 9 data bits would be reported too. The
  // direct call must return only the port and legal sentences.
  DeviceConfig device = printer_device(Connection::serial);
  device.id = " ";
  device.name = "";
  device.serial.port = "";
  device.serial.data_bits = 9;
  device.legal.legal_for_trade = true;
  EXPECT_EQ(::printer::validate(device),
            (Problems{"Choose the printer's port.", "Legal for trade applies to scales, not printers."}));
  // The simulator needs no port, so clearing the legal mark empties the list although the id, name
  // and data bits are still wrong.
  device.connection = Connection::simulator;
  device.legal.legal_for_trade = false;
  EXPECT_EQ(::printer::validate(device), Problems{});
}

TEST(ValidateDevice, JoinedWithOneSpace) {
  DeviceConfig device = scale_device();
  device.id = "";
  device.name = "";
  // The space goes between sentences only, with none at the end, and an empty list gives an empty
  // text.
  EXPECT_EQ(join_problems(validate_device(device)),
            "This hardware entry has no ID. Give it a name, such as Weighbridge scale.");
  EXPECT_EQ(join_problems({}), "");
}

// Each issue pairs a settings field with its sentence. The last row breaks a rule for every field
// that can be named here and so fixes the order: data_bits, baud, stop_bits, xon_char,
// read_timeout_ms.
TEST(SerialChecks, IssuesWithTheirFields) {
  // The stop bit rows depend on the data bits: with 5, one or 1.5 stop bits pass and 2 are
  // refused; with 7, 2 pass. With 9 data bits and 1.5 stop bits both fields are reported, so one
  // bad field does not hide the other.
  struct Case {
    const char* name;
    std::uint8_t data_bits;
    std::uint32_t baud;
    StopBits stop_bits;
    FlowControl flow;
    // 17 and 19 are 0x11 and 0x13, the usual XON and XOFF. Equal characters are a problem only
    // when the flow control is XON/XOFF; under RTS/CTS the pair 17 and 17 passes.
    std::uint8_t xon, xoff;
    // Both time-outs are reported under read_timeout_ms, and once: 0 and 0 give one issue, and a
    // write time-out of 0 beside a read time-out of 200 still names the read field.
    std::uint32_t read_ms, write_ms;
    std::vector<std::pair<std::string, std::string>> issues;
  } cases[] = {
      {"defaults", 8, 9600, StopBits::one, FlowControl::none, 17, 19, 200, 1000, {}},
      {"1.5 stop bits, 9 data bits",
       9, 9600, StopBits::one_and_half, FlowControl::none, 17, 19, 200, 1000,
       {{"data_bits", "Data bits must be 5, 6, 7 or 8."},
        {"stop_bits", "1.5 stop bits can only be used with 5 data bits."}}},
      {"1.5 stop bits, 5 data bits", 5, 9600, StopBits::one_and_half, FlowControl::none, 17, 19, 200, 1000, {}},
      {"2 stop bits, 5 data bits",
       5, 9600, StopBits::two, FlowControl::none, 17, 19, 200, 1000,
       {{"stop_bits", "2 stop bits can't be used with 5 data bits. Use 1.5 stop bits."}}},
      {"2 stop bits, 7 data bits", 7, 9600, StopBits::two, FlowControl::none, 17, 19, 200, 1000, {}},
      {"1 stop bit, 5 data bits", 5, 9600, StopBits::one, FlowControl::none, 17, 19, 200, 1000, {}},
      {"4 data bits", 4, 9600, StopBits::one, FlowControl::none, 17, 19, 200, 1000,
       {{"data_bits", "Data bits must be 5, 6, 7 or 8."}}},
      {"baud 1", 8, 1, StopBits::one, FlowControl::none, 17, 19, 200, 1000, {}},
      {"baud 4,000,000", 8, 4'000'000, StopBits::one, FlowControl::none, 17, 19, 200, 1000, {}},
      {"baud 0", 8, 0, StopBits::one, FlowControl::none, 17, 19, 200, 1000,
       {{"baud", "Enter a baud rate between 1 and 4,000,000."}}},
      {"baud 4,000,001", 8, 4'000'001, StopBits::one, FlowControl::none, 17, 19, 200, 1000,
       {{"baud", "Enter a baud rate between 1 and 4,000,000."}}},
      {"equal XON and XOFF without XON/XOFF flow", 8, 9600, StopBits::one, FlowControl::rts_cts, 17, 17, 200, 1000, {}},
      {"equal XON and XOFF with XON/XOFF flow", 8, 9600, StopBits::one, FlowControl::xon_xoff, 17, 17, 200, 1000,
       {{"xon_char", "The XON and XOFF characters must be different."}}},
      {"both time-outs 0", 8, 9600, StopBits::one, FlowControl::none, 17, 19, 0, 0,
       {{"read_timeout_ms", "Timeouts must be at least 1 ms."}}},
      {"write time-out 0", 8, 9600, StopBits::one, FlowControl::none, 17, 19, 200, 0,
       {{"read_timeout_ms", "Timeouts must be at least 1 ms."}}},
      {"everything wrong", 9, 0, StopBits::one_and_half, FlowControl::xon_xoff, 1, 1, 0, 1,
       {{"data_bits", "Data bits must be 5, 6, 7 or 8."},
        {"baud", "Enter a baud rate between 1 and 4,000,000."},
        {"stop_bits", "1.5 stop bits can only be used with 5 data bits."},
        {"xon_char", "The XON and XOFF characters must be different."},
        {"read_timeout_ms", "Timeouts must be at least 1 ms."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row, so nothing carries over, and fields the table lacks keep their
    // defaults.
    SerialConfig serial;
    serial.data_bits = c.data_bits;
    serial.baud = c.baud;
    serial.stop_bits = c.stop_bits;
    serial.flow = c.flow;
    serial.xon_char = c.xon;
    serial.xoff_char = c.xoff;
    serial.read_timeout_ms = c.read_ms;
    serial.write_timeout_ms = c.write_ms;
    std::vector<std::pair<std::string, std::string>> got;
    // Copied into pairs of strings so that the comparison rests on the field and the message, and
    // a failure prints both.
    for (const settings::Issue& issue : settings::validate(serial)) got.emplace_back(issue.field, issue.message);
    EXPECT_EQ(got, c.issues);
  }
}

}  // namespace
}  // namespace scale::config
