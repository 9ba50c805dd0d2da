// File: scale/os_linux.h
//
// The console's own serial port (`SerialPort`), through which the serial ticket printers print
// and report their status. It stands on the weighing library's serial transport: the port is
// opened for this process alone (exclusive mode and an exclusive lock, so a second opener, here
// or in another program, is refused as busy), the line is set with termios2, the DTR and RTS
// levels of the plan are driven, and input waiting at the open is dropped. Scale indicators are
// not read through this port but by the weighing library's runtime (scale/driver.h).
//
// A read waits at most READ_SLICE_MS whatever time-out the caller passes and answers as soon as
// a byte is there. A write goes out in pieces, each of which must be taken within the plan's
// write time-out, so a long write on a slow line takes as long as it needs while the line moves.
// Every failure is a scale::transport::TransportError whose sentence names the port as the caller
// gave it; an error of `read` or `write` leaves the port held until it is released.
//
// Thread-safety: no lock; one thread uses a port at a time and may hand it to another.
// Releasing a SerialPort closes the port. Units: milliseconds.
//
//   auto port = scale::os_linux::SerialPort::open("/dev/ttyUSB0", plan);
//   if (!port) return port.error().message;
//   if (auto sent = port->write(ticket); !sent) return sent.error().message;
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "brv_weigh/transport/serial.h"
#include "scale/line_plan.h"
#include "scale/transport.h"

namespace scale::os_linux {

// The longest time one read waits when no byte comes.
inline constexpr std::chrono::milliseconds READ_SLICE_MS{50};

class SerialPort final : public transport::Transport {
 public:
  // Opens `port` (a path, or a bare name under /dev: scale::settings::device_path) with `plan`.
  // Errors, in this order: transport::from_errno of the system's error at the open, so a missing
  // port is NotFound, a port held by another opener Busy, and a port this user may not open names
  // the dialout group; then InvalidConfig with the refused-settings sentence for a plan naming
  // settings this port cannot take or holding values out of range (baud 0 or above 4,000,000,
  // data bits outside 5 to 8), the port being closed again. A write time-out above an hour
  // waits an hour.
  [[nodiscard]] static transport::Result<SerialPort> open(std::string_view port, const settings::LinePlan& plan);

  SerialPort(SerialPort&&) noexcept;
  SerialPort& operator=(SerialPort&&) noexcept;
  ~SerialPort() override;

  // What has arrived, waiting at most READ_SLICE_MS (`timeout` is not used). Errors:
  // Disconnected when the line hung up; from_errno for other system errors.
  [[nodiscard]] transport::Result<std::size_t> read(std::span<std::uint8_t> buffer,
                                                    std::chrono::milliseconds timeout) override;
  // Every byte, or: Timeout with the flow-control sentence when a piece was not taken within the
  // write time-out; Disconnected when the line hung up; from_errno for other system errors.
  // No bytes succeed at once.
  [[nodiscard]] transport::Result<void> write(std::span<const std::uint8_t> bytes) override;

  // The port's name as the caller gave it.
  const std::string& name() const { return name_; }

 private:
  SerialPort(std::string name, std::size_t piece_bytes, brv_weigh::transport::SerialTransport link);

  // A library error of this port as the technician's sentence.
  transport::TransportError sentence(const brv_weigh::transport::TransportError& error) const;

  std::string name_;
  std::size_t piece_bytes_;  // the most bytes one piece of a write carries
  brv_weigh::transport::SerialTransport link_;
};

// How many bytes one piece of a write carries: what the line moves in half the write time-out at
// the baud rate (10 bits a byte), at least 1 and at most 4096.
std::size_t write_piece_bytes(std::uint32_t baud_rate, std::uint32_t write_timeout_ms);

}  // namespace scale::os_linux
