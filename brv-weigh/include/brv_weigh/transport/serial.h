// File: brv_weigh/transport/serial.h
//
// The serial line link on Linux: `SerialConfig` (the port, its line settings, modem lines,
// timeouts and the USB identity of its adapter) and `SerialTransport`.
//
// The port is opened for this process alone (exclusive mode and an exclusive `flock`, so a second
// opener is refused) and must be a character device under /dev. Any baud rate from 1 to 4,000,000
// is set exactly; parity may be none, odd or even (mark and space are refused as Unsupported
// unless `mark_space_parity` lets them through); flow control none, RTS/CTS or XON/XOFF (with the
// configured XON and XOFF characters, 0x11 and 0x13 unless set otherwise); the line is raw (every
// byte passes through). DTR and RTS are driven to the configured levels, and held low when unset
// (RTS is left to the driver under RTS/CTS); a port without modem lines (a pseudo-terminal) is
// accepted. Reads wait with poll, so a quiet line answers 0 bytes and a hung-up line is a lost
// connection; writes and flushes are bounded by `write_timeout_ms`.
//
// When a USB adapter comes back under another name (ttyUSB0 becomes ttyUSB1), every `open` finds
// it again by its `fingerprint` among the listed ports.
//
// Thread-safety: see transport.h (one user at a time). Units: milliseconds, bits per second.
//
//   SerialConfig config("/dev/ttyUSB0", 9600);
//   config.dtr = true; config.rts = true;
//   auto port = SerialTransport::create(config);   // info().settings: "9600 baud, 8N1, flow none, dtr on, rts on"
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "brv_weigh/transport/context.h"
#include "brv_weigh/transport/ports.h"
#include "brv_weigh/transport/transport.h"

namespace brv_weigh::transport {

// How the port is guarded against a second opener. On Linux a port is always opened for this
// process alone (TIOCEXCL and an exclusive flock), so there is one variant.
enum class PortLock : std::uint8_t { Advisory };

// The USB identity of an adapter, used to find its port when the name has changed.
struct PortFingerprint {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::optional<std::string> serial_number;
  std::optional<std::string> location;       // where the adapter is plugged in: UsbIdentity::location
  std::optional<std::uint8_t> interface;     // interface of a multi-port adapter (not listed on Linux)
  friend bool operator==(const PortFingerprint&, const PortFingerprint&) = default;
};

// Direction switching of an RS-485 line by the driver (TIOCSRS485). Delays are 0..100 ms.
struct Rs485Config {
  std::uint32_t delay_before_send_ms = 0;  // RTS set this long before sending
  std::uint32_t delay_after_send_ms = 0;   // RTS held this long after sending
  bool rts_on_send = true;       // RTS level while sending: high (true) or low
  bool rts_after_send = false;   // RTS level after sending
  bool rx_during_tx = false;     // keep receiving while sending (hear the own echo)
  bool terminate_bus = false;    // switch the adapter's bus termination on, where it has one
  friend bool operator==(const Rs485Config&, const Rs485Config&) = default;
};

struct SerialConfig {
  std::string port;                 // "/dev/ttyUSB0": not empty or blank, no NUL
  std::uint32_t baud_rate = 0;      // 1..4,000,000
  std::uint8_t data_bits = 8;       // 5..8
  Parity parity = Parity::None;
  // Mark and space parity (the kernel's stick parity) are taken instead of refused. The console's
  // own serial port sets this; devices of the runtime and profiles keep to none, odd and even.
  bool mark_space_parity = false;
  std::uint8_t stop_bits = 1;       // 1 or 2
  FlowControl flow_control = FlowControl::None;
  std::uint8_t xon_char = 0x11;     // the XON (start) character of XON/XOFF flow control
  std::uint8_t xoff_char = 0x13;    // the XOFF (stop) character
  std::optional<bool> dtr;          // DTR level at open and after a change of settings; unset: low
  std::optional<bool> rts;          // RTS likewise; unset: low unless RTS/CTS flow control drives it
  std::uint64_t read_timeout_ms = 100;    // the device worker's read slice; 0..3,600,000
  std::uint64_t write_timeout_ms = 1000;  // a whole write, or a flush; 1..3,600,000
  std::uint64_t settle_ms = 250;          // after opening, input is read and thrown away this long
  std::optional<Rs485Config> rs485;
  PortLock lock = PortLock::Advisory;
  std::optional<PortFingerprint> fingerprint;

  SerialConfig(std::string port_name, std::uint32_t baud) : port(std::move(port_name)), baud_rate(baud) {}

  // The first failed check, as InvalidConfig:
  //   "serial port name `{}` is empty or contains NUL", "baud rate must be 1 to 4000000, got {}",
  //   "data bits must be 5 to 8, got {}", "stop bits must be 1 or 2, got {}", then for mark or
  //   space parity without `mark_space_parity` Unsupported "{Mark|Space} parity: the serial port
  //   library cannot set mark or space parity", then read_timeout_ms (minimum 0),
  //   write_timeout_ms (minimum 1), settle_ms (minimum 0) as in check_timeout_ms, then with rs485
  //   "rs485 {field} must be 0 to 100, got {}".
  [[nodiscard]] TransportResult<void> validate() const;
  // The five line settings.
  SerialSettings line_settings() const;
  friend bool operator==(const SerialConfig&, const SerialConfig&) = default;
};

// The path a fingerprinted port is opened at: of the listed USB ports that match the vendor and
// product id (and the interface, when the fingerprint names one), only those with the
// fingerprint's serial number when it names one, and of those, where more than one remains, only
// the ports at the fingerprint's location when it names one; the one port left, or `port` when
// none or several remain. Another adapter of the same model is never taken for a serial number.
std::string choose_port_path(const std::string& port, const PortFingerprint& fingerprint,
                             std::span<const ListedPort> listed);

class SerialTransport final : public Transport {
 public:
  // A closed transport owning `config`, or its validation error. Nothing is opened.
  [[nodiscard]] static TransportResult<SerialTransport> create(SerialConfig config, TransportContext context = {});

  SerialTransport(SerialTransport&&) noexcept;
  SerialTransport& operator=(SerialTransport&&) noexcept;
  ~SerialTransport() override;  // closes the port

  // Chooses the path (by fingerprint, a failed listing ignored), opens and configures the port,
  // drives RTS then DTR, lets the line settle for `settle_ms` and discards waiting input.
  // Error: Open {path, the system's message}; "not a character device under /dev" for a name
  // that is not one; "the port is already in use" when another opener holds it.
  TransportResult<void> open() override;
  // One poll for at most `timeout` (rounded up to whole milliseconds), then one read. A hang-up
  // gives Disconnected ("the serial port reported end of file" or the system's message).
  TransportResult<std::size_t> read(std::span<std::uint8_t> buffer, Instant::duration timeout) override;
  // Every byte within `write_timeout_ms`; WriteTimeout when the line does not take them in time.
  TransportResult<void> write(bytes::ByteView bytes) override;
  // Waits until the output queue is empty, at most `write_timeout_ms`. Errors are returned
  // without closing the port.
  TransportResult<void> flush() override;
  void close() noexcept override;
  TransportStatus status() const override;
  void set_cancel_signal(std::shared_ptr<const CancelSignal> signal) override;
  // Endpoint: the path; settings "{baud} baud, {bits}{parity letter}{stop}, flow {word}" and
  // ", dtr on|off", ", rts on|off" when set, ", rs485 driver control" with rs485.
  TransportInfo info() const override;
  // Validates the configuration with `settings` put in (a refusal keeps the old one), keeps it,
  // and sets it on the port when open (Io on failure; the port stays open). No settling.
  TransportResult<void> apply_line_settings(const SerialSettings& settings) override;
  // Discards input waiting in the port (the receive side only). Errors: NotOpen, Io.
  TransportResult<void> clear_input() override;

  const SerialConfig& config() const;

 private:
  struct State;
  explicit SerialTransport(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace brv_weigh::transport
