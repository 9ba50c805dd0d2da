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
  const std::string not_found = "ttyUSB0 was not found. Check the cable and that the adapter is plugged in.";
  const std::string lost = "ttyUSB0 stopped responding. The adapter may have been unplugged or reset.";
  const std::string permission =
      "ttyUSB0 may not be opened by this user (permission denied). Add the user to the dialout group, sign out and "
      "in again, then connect again.";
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
    SCOPED_TRACE(c.code);
    EXPECT_EQ(from_errno(c.code, "ttyUSB0"), (TransportError{c.kind, c.message}));
  }
}

TEST(FromErrno, KeepsThePortNameAsGiven) {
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
