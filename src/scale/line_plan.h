// File: scale/line_plan.h
//
// The exact line a console serial port is opened with, decided as a plain record before any port
// is touched (`LinePlan`), so that every setting can be computed and examined on any machine, and
// the path a port name opens (`device_path`). The port itself is scale/os_linux.h.
//
// Linux sets what termios can: any baud rate, 5 to 8 data bits, the five parities, 1 or 2 stop
// bits, RTS/CTS or XON/XOFF flow control, DTR and RTS levels. A plan that asks for more (1.5 stop
// bits, DTR/DSR flow control) names those settings in `unsupported`, and the port refuses it as
// settings the port cannot take.
//
// The XON and XOFF characters and limits are copied whatever the flow control. The characters
// become the terminal's start and stop characters (termios VSTART and VSTOP), which act only
// under XON/XOFF flow. The limits have no place in termios: the kernel's line discipline sends
// XOFF and XON at thresholds of its own receive buffer that no program can set, so the port
// carries them in the plan and applies nothing.
//
// Thread-safety: plain values and pure functions. Units: baud in bits per second, milliseconds.
//
//   LinePlan plan = line_plan(printer.serial);   // 9600 8N1, no flow control, DTR and RTS on
//   auto port = scale::os_linux::SerialPort::open(printer.serial.port, plan);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brv_weigh/transport/transport.h"
#include "scale/serial_config.h"

namespace scale::settings {

struct LinePlan {
  // Baud rate, data bits, parity, stop bits (1 or 2) and flow control.
  brv_weigh::transport::SerialSettings line{9600, 8, brv_weigh::transport::Parity::None, 1,
                                           brv_weigh::transport::FlowControl::None};
  std::uint8_t xon_char = 0x11;    // the start character (VSTART)
  std::uint8_t xoff_char = 0x13;   // the stop character (VSTOP)
  std::uint16_t xon_limit = 2048;  // bytes; no place on Linux (see above)
  std::uint16_t xoff_limit = 512;  // bytes; no place on Linux (see above)
  std::optional<bool> dtr = true;  // DTR level after opening; none: the handshake drives it
  std::optional<bool> rts = true;  // RTS level after opening; none: RTS/CTS flow control drives it
  std::uint32_t write_timeout_ms = 1000;  // what one piece of a write may take; at least 1
  // The keys of the settings the port cannot take ("stop_bits", "flow"), in that order; empty
  // when the plan can be opened.
  std::vector<std::string> unsupported;
  friend bool operator==(const LinePlan&, const LinePlan&) = default;
};

// The plan for a device's serial settings: baud, data bits, parity (all five) and flow control as
// set (none, RTS/CTS, XON/XOFF); 1 or 2 stop bits; the XON and XOFF characters and limits as they
// are, whatever the flow control; DTR at `dtr_on` and RTS at `rts_on` except where the handshake
// drives the line (no DTR level under DTR/DSR, no RTS level under RTS/CTS); the write time-out at
// least 1 ms. Named in `unsupported`: 1.5 stop bits ("stop_bits") and DTR/DSR flow ("flow"). The
// read time-out is not used by the port.
LinePlan line_plan(const config::SerialConfig& serial);

// The path to open for a port name: a name holding a "/" is a path and stays as it is; a bare
// name is a device under /dev ("ttyUSB0" opens "/dev/ttyUSB0", "COM4" opens "/dev/COM4").
std::string device_path(std::string_view port);

}  // namespace scale::settings
