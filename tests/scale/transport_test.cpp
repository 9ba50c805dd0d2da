/*
 * Runs tables of cases through three conversions the serial transport relies on: an errno and a
 * port name into a classified error with a sentence, a port name into a device path, and a
 * device's serial settings into a line plan. Errors and plans are compared as whole values, so a
 * change in a field that a row does not mention fails as well. The plan cases start from
 * default-constructed objects on both sides and state only what differs. The tests share no state
 * and can run in any order.
 */
#include "scale/transport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "scale/line_plan.h"

namespace scale::transport {
namespace {

TEST(FromErrno, GivesTheTechnicianASentenceNamingThePort) {
  struct Case {
    int code;
    ErrorKind kind;
    std::string message;
  };
  // These sentences are shared by several errno values and must match to the character, since the
  // comparison below covers the text as well as the kind.
  const std::string not_found = "ttyUSB0 was not found. Check the cable and that the adapter is plugged in.";
  const std::string lost = "ttyUSB0 stopped responding. The adapter may have been unplugged or reset.";
  const std::string permission =
      "ttyUSB0 may not be opened by this user (permission denied). Add the user to the dialout group, sign out and "
      "in again, then connect again.";
  // A refused permission has its own sentence but still the kind Other, so callers cannot tell it
  // apart by kind alone. Codes without a sentence of their own get the number instead: ENOSPC is
  // 28 on Linux, hence "error 28.", and 0 is reported in the same way rather than taken as
  // success.
  const std::vector<Case> cases = {
      {ENOENT, ErrorKind::NotFound, not_found},
      {ENOTDIR, ErrorKind::NotFound, not_found},
      {ENODEV, ErrorKind::NotFound, not_found},
      {ENXIO, ErrorKind::NotFound, not_found},
      {EBUSY, ErrorKind::Busy,
       "ttyUSB0 is in use by another program (access denied). Close it there, then connect again."},
      {EACCES, ErrorKind::Other, permission},
      {EPERM, ErrorKind::Other, permission},
      {EIO, ErrorKind::Disconnected, lost},
      {EPIPE, ErrorKind::Disconnected, lost},
      {ECANCELED, ErrorKind::Disconnected, lost},
      {ESHUTDOWN, ErrorKind::Disconnected, lost},
      {EINVAL, ErrorKind::InvalidConfig,
       "ttyUSB0 refused these serial settings. Check the baud rate, data bits, parity and stop bits."},
      {ETIMEDOUT, ErrorKind::Timeout, "ttyUSB0 did not answer in time."},
      {ENOSPC, ErrorKind::Other, "ttyUSB0 reported error 28."},
      {0, ErrorKind::Other, "ttyUSB0 reported error 0."},
  };
  for (const auto& c : cases) {
    // All rows share one expectation line, so the trace is what tells which code failed.
    SCOPED_TRACE(c.code);
    EXPECT_EQ(from_errno(c.code, "ttyUSB0"), (TransportError{c.kind, c.message}));
  }
}

TEST(FromErrno, KeepsThePortNameAsGiven) {
  // A full path goes into the sentence whole; it is not cut down to its last part.
  EXPECT_EQ(from_errno(ENOENT, "/dev/serial/by-id/usb-FTDI_A12345-if00-port0").message,
            "/dev/serial/by-id/usb-FTDI_A12345-if00-port0 was not found. Check the cable and that the adapter is "
            "plugged in.");
  EXPECT_EQ(from_errno(ENOSPC, "COM4").message, "COM4 reported error 28.");
}

TEST(DevicePath, PutsBareNamesUnderDev) {
  struct Case {
    const char* port;
    const char* path;
  };
  // The rows that hold a slash come back unchanged, even the relative "./ttyV0"; the bare names
  // get "/dev/" in front, so "COM10" becomes "/dev/COM10". An empty name is not refused here and
  // gives just "/dev/".
  const std::vector<Case> cases = {
      {"ttyUSB0", "/dev/ttyUSB0"},
      {"COM10", "/dev/COM10"},
      {"/dev/ttyS0", "/dev/ttyS0"},
      {"/dev/serial/by-id/usb-FTDI-if00", "/dev/serial/by-id/usb-FTDI-if00"},
      {"./ttyV0", "./ttyV0"},
      {"", "/dev/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(settings::device_path(c.port), c.path);
  }
}

}  // namespace
}  // namespace scale::transport

namespace scale::settings {
namespace {

namespace bt = brv_weigh::transport;

TEST(LinePlan, FollowsTheDevicesSerialSettings) {
  struct Case {
    const char* name;
    config::SerialConfig serial;
    LinePlan expected;
  };
  // Applies a row's change to default settings. The change must take its argument by reference, as
  // the rows' lambdas do, or the edit would be lost with the copy.
  const auto with = [](auto change) {
    config::SerialConfig serial;
    change(serial);
    return serial;
  };
  // The counterpart for the expected plan: what a row leaves out is expected to keep LinePlan's
  // default.
  const auto plan = [](auto change) {
    LinePlan expected;
    change(expected);
    return expected;
  };
  // For dtr and rts an empty optional differs from false: DTR off expects false, while RTS/CTS
  // expects rts to be empty because the handshake owns that line. Settings that cannot be applied
  // are named in unsupported, stop_bits before flow, and the rest of the plan is still filled in.
  // A write time-out of 0 becomes 1, and the read time-out of 9 leaves no trace in the plan.
  const std::vector<Case> cases = {
      {"defaults: 9600 8N1, DTR and RTS on", {}, LinePlan{}},
      {"DTR off, RTS on", with([](auto& s) { s.dtr_on = false; }), plan([](auto& p) { p.dtr = false; })},
      {"RTS/CTS: RTS is the handshake's", with([](auto& s) { s.flow = config::FlowControl::rts_cts; }),
       plan([](auto& p) { p.line.flow_control = bt::FlowControl::Hardware; p.rts.reset(); })},
      {"XON/XOFF with both lines on", with([](auto& s) { s.flow = config::FlowControl::xon_xoff; }),
       plan([](auto& p) { p.line.flow_control = bt::FlowControl::Software; })},
      {"DTR/DSR cannot be set here", with([](auto& s) { s.flow = config::FlowControl::dtr_dsr; }),
       plan([](auto& p) { p.dtr.reset(); p.unsupported = {"flow"}; })},
      {"even parity, 7 bits, 2 stop bits",
       with([](auto& s) { s.parity = config::Parity::Even; s.data_bits = 7; s.stop_bits = config::StopBits::two; }),
       plan([](auto& p) { p.line.parity = bt::Parity::Even; p.line.data_bits = 7; p.line.stop_bits = 2; })},
      {"mark and space parity", with([](auto& s) { s.parity = config::Parity::Space; }),
       plan([](auto& p) { p.line.parity = bt::Parity::Space; })},
      {"1.5 stop bits cannot be set here", with([](auto& s) { s.stop_bits = config::StopBits::one_and_half; }),
       plan([](auto& p) { p.unsupported = {"stop_bits"}; })},
      {"other XON/XOFF characters and limits under XON/XOFF are copied",
       with([](auto& s) {
         // These four values are copied whatever the flow control is. The row after this one
         // leaves flow at its default and uses 0xFF, 0 and 65535, which must come through
         // unclamped.
         s.flow = config::FlowControl::xon_xoff;
         s.xon_char = 0x01;
         s.xoff_char = 0x02;
         s.xon_limit = 1024;
         s.xoff_limit = 64;
       }),
       plan([](auto& p) {
         // The flow control mode belongs to the nested line settings, but the characters and
         // limits sit on the plan itself.
         p.line.flow_control = bt::FlowControl::Software;
         p.xon_char = 0x01;
         p.xoff_char = 0x02;
         p.xon_limit = 1024;
         p.xoff_limit = 64;
       })},
      {"other XON/XOFF characters and limits without XON/XOFF flow are copied too",
       with([](auto& s) { s.xon_char = 0x01; s.xoff_char = 0xFF; s.xon_limit = 0; s.xoff_limit = 65535; }),
       plan([](auto& p) { p.xon_char = 0x01; p.xoff_char = 0xFF; p.xon_limit = 0; p.xoff_limit = 65535; })},
      {"the defaults: XON 0x11, XOFF 0x13, limits 2048 and 512", {},
       plan([](auto& p) { p.xon_char = 0x11; p.xoff_char = 0x13; p.xon_limit = 2048; p.xoff_limit = 512; })},
      {"baud and time-outs", with([](auto& s) { s.baud = 115200; s.write_timeout_ms = 0; s.read_timeout_ms = 9; }),
       plan([](auto& p) { p.line.baud_rate = 115200; p.write_timeout_ms = 1; })},
      {"1.5 stop bits with DTR/DSR",
       with([](auto& s) { s.stop_bits = config::StopBits::one_and_half; s.flow = config::FlowControl::dtr_dsr; }),
       plan([](auto& p) { p.dtr.reset(); p.unsupported = {"stop_bits", "flow"}; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(line_plan(c.serial), c.expected);
  }
}

}  // namespace
}  // namespace scale::settings
