// File: brv_weigh/transport/transport.h
//
// `Transport`: the one interface through which the weighing library reaches a scale, whatever
// the link (serial line, TCP, UDP, or the console's own simulator), with the records it reports:
// `TransportStatus`, `TransportKind`, `TransportInfo`, `LineErrorCounts`, and the serial line
// settings `SerialSettings` (with `Parity` and `FlowControl`) that a serial transport can switch
// to while open.
//
// Every fallible operation answers `TransportResult<T>`: a value or a `TransportError`. What the
// device worker does with them: `WriteTimeout` leaves the connection usable; any other read or
// write error counts as a lost connection.
//
// Thread-safety: a transport has one user at a time and no lock of its own. It is built on one
// thread, moved whole to the device worker while the device runs, handed back, and may be
// destroyed on any thread. Units: read timeouts are durations, configured times milliseconds,
// baud rates bits per second.
//
//   auto transport = config.build();                       // TransportConfig, config.h
//   if (auto opened = (*transport)->open(); !opened) log(opened.error().text());
//   std::array<std::uint8_t, 1024> buffer;
//   auto count = (*transport)->read(buffer, std::chrono::milliseconds(100));  // 0: nothing yet
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "brv_weigh/bytes.h"
#include "brv_weigh/error.h"
#include "brv_weigh/instant.h"

namespace brv_weigh::transport {

using error::TransportError;

class CancelSignal;  // cancel.h

template <class T>
using TransportResult = std::expected<T, TransportError>;

// Parity of a serial line; messages name them None, Odd, Even, Mark, Space and the settings text
// uses the letters N, O, E, M, S.
enum class Parity : std::uint8_t { None, Odd, Even, Mark, Space };

// Flow control of a serial line: Hardware is RTS/CTS, Software is XON/XOFF (0x11/0x13 unless the
// serial link names other characters: serial.h).
enum class FlowControl : std::uint8_t { None, Hardware, Software };

// Serial line settings, as a protocol profile names them and as settings detection tries them.
struct SerialSettings {
  std::uint32_t baud_rate = 0;  // bits per second
  std::uint8_t data_bits = 8;
  Parity parity = Parity::None;
  std::uint8_t stop_bits = 1;
  FlowControl flow_control = FlowControl::None;
  friend bool operator==(const SerialSettings&, const SerialSettings&) = default;
};

// The letter of a parity in a settings text: N, O, E, M or S.
char parity_letter(Parity parity);
// The name of a parity in messages: "None", "Odd", "Even", "Mark" or "Space".
const char* parity_name(Parity parity);
// The word of a flow control in a settings text: "none", "hardware" or "software".
const char* flow_control_word(FlowControl flow);

// What a transport says of itself. `failure` is set only with Failed: the whole display text of
// the error that ended the last attempt to open or the last connection.
struct TransportStatus {
  enum class Kind : std::uint8_t { Closed, Open, Failed };

  Kind kind = Kind::Closed;
  std::string failure;

  static TransportStatus closed() { return {}; }
  static TransportStatus open() { return {Kind::Open, {}}; }
  static TransportStatus failed(std::string text) { return {Kind::Failed, std::move(text)}; }
  bool is_open() const noexcept { return kind == Kind::Open; }
  friend bool operator==(const TransportStatus&, const TransportStatus&) = default;
};

// Mock is what the console's simulator reports.
enum class TransportKind : std::uint8_t { Serial, Tcp, Udp, Mock };

// A description for diagnostics: where the transport goes and a one-line summary of its settings.
struct TransportInfo {
  TransportKind kind = TransportKind::Mock;
  std::string endpoint;
  std::string settings;
  friend bool operator==(const TransportInfo&, const TransportInfo&) = default;
};

// Running totals of line errors kept by a port; callers compare two snapshots. No transport of
// the library reports them.
struct LineErrorCounts {
  std::uint64_t parity = 0;
  std::uint64_t framing = 0;
  std::uint64_t overrun = 0;
  friend bool operator==(const LineErrorCounts&, const LineErrorCounts&) = default;
};

// The interface of every link. Implementations replace the last three operations only where the
// link can do them.
class Transport {
 public:
  virtual ~Transport() = default;

  // Connects, binds or opens the link; succeeds at once when already open. On failure the status
  // becomes Failed with the error's text.
  [[nodiscard]] virtual TransportResult<void> open() = 0;

  // Waits at most about `timeout` for data and places what came into `buffer`. Answers the count
  // placed: 0 when nothing arrived in time or `buffer` is empty. Errors: NotOpen when closed;
  // Disconnected when the link is gone (the transport is then closed and Failed); Io otherwise.
  [[nodiscard]] virtual TransportResult<std::size_t> read(std::span<std::uint8_t> buffer,
                                                          Instant::duration timeout) = 0;

  // Sends all of `bytes` or fails. Errors: NotOpen; WriteTimeout (the link stays open);
  // Disconnected (closed and Failed); Io; InvalidConfig where the link has nowhere to send.
  [[nodiscard]] virtual TransportResult<void> write(bytes::ByteView bytes) = 0;

  // Pushes out what was written. Errors: NotOpen, and those of write.
  [[nodiscard]] virtual TransportResult<void> flush() = 0;

  // Drops the link; never fails; status becomes Closed.
  virtual void close() noexcept = 0;

  // A copy of the current status.
  virtual TransportStatus status() const = 0;

  virtual TransportInfo info() const = 0;

  // Changes the line settings of an open serial port. The default refuses with Unsupported
  // "this transport cannot change serial line settings while open".
  [[nodiscard]] virtual TransportResult<void> apply_line_settings(const SerialSettings& settings);

  // Discards input waiting in the port. The default succeeds without doing anything.
  [[nodiscard]] virtual TransportResult<void> clear_input();

  // Line error totals; the default reports none.
  virtual std::optional<LineErrorCounts> line_errors() const;

  // Makes every later wait of the transport end at once while `signal` is raised (cancel.h says
  // how each operation answers then); an empty pointer stops the watching. The runtime sets it
  // before the transport moves to its worker and clears it when the worker hands it back. The
  // default ignores the signal: such a transport's waits end on their own timeouts.
  virtual void set_cancel_signal(std::shared_ptr<const CancelSignal> signal);
};

}  // namespace brv_weigh::transport
