// File: scale/transport.h
//
// The console's own link to a serial device (the serial ticket printers use it): `Transport`
// moves bytes and knows nothing about weights; `TransportError` says what went wrong as one whole
// sentence for the technician that names the port and says what to do, with its `ErrorKind` for
// callers that act on the kind. `from_errno` turns a system error code of a port into that sentence.
//
// Thread-safety: a Transport is used by one thread at a time and may be handed to another; the
// functions keep no state. Units: milliseconds.
//
//   auto port = scale::os_linux::SerialPort::open("/dev/ttyUSB0", plan);
//   if (!port) show(port.error().message);   // "/dev/ttyUSB0 was not found. Check the cable ..."
//   auto count = port->read(buffer, std::chrono::milliseconds(200));   // 0: nothing came
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace scale::transport {

// What went wrong with a transport.
enum class ErrorKind : std::uint8_t { NotFound, Busy, InvalidConfig, Timeout, Disconnected, Other };

struct TransportError {
  ErrorKind kind = ErrorKind::Other;
  std::string message;  // one whole sentence naming the port as the caller gave it
  friend bool operator==(const TransportError&, const TransportError&) = default;
};

template <class T>
using Result = std::expected<T, TransportError>;

// The link to one device.
class Transport {
 public:
  virtual ~Transport() = default;

  // Places what has arrived into `buffer`, waiting at most about `timeout` when nothing is there
  // yet. Answers the count placed; 0 means nothing came.
  [[nodiscard]] virtual Result<std::size_t> read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) = 0;

  // Succeeds once every byte was taken.
  [[nodiscard]] virtual Result<void> write(std::span<const std::uint8_t> bytes) = 0;
};

// The sentences, {} standing for the port's name.
inline constexpr std::string_view NOT_FOUND = "{} was not found. Check the cable and that the adapter is plugged in.";
inline constexpr std::string_view BUSY = "{} is in use by another program (access denied). Close it there, then connect again.";
inline constexpr std::string_view NOT_PERMITTED =
    "{} may not be opened by this user (permission denied). Add the user to the dialout group, sign out and in "
    "again, then connect again.";
inline constexpr std::string_view STOPPED_RESPONDING =
    "{} stopped responding. The adapter may have been unplugged or reset.";
inline constexpr std::string_view REFUSED_SETTINGS =
    "{} refused these serial settings. Check the baud rate, data bits, parity and stop bits.";
inline constexpr std::string_view NO_ANSWER = "{} did not answer in time.";
inline constexpr std::string_view WRITE_HELD = "{} did not take the bytes in time (flow control may be holding them).";

// A system error code (errno) of the port `path` as the technician's sentence:
//   ENOENT, ENOTDIR, ENODEV, ENXIO            NotFound
//   EBUSY                                     Busy
//   EACCES, EPERM                             Other, the sentence naming the dialout group
//   EIO, EPIPE, ECANCELED, ESHUTDOWN          Disconnected
//   EINVAL                                    InvalidConfig
//   ETIMEDOUT                                 Timeout
//   any other                                 Other: "{path} reported error {code}."
// `path` is the port's name as the caller gave it.
TransportError from_errno(int code, std::string_view path);

// A TransportError of `kind` with `sentence` (one of those above) filled with `path`.
TransportError error_of(ErrorKind kind, std::string_view sentence, std::string_view path);

}  // namespace scale::transport
