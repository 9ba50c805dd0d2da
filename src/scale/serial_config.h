// File: scale/serial_config.h
//
// `SerialConfig`: how the console sets up a device's serial line (port and adapter identity,
// speed and framing, flow control with its characters and buffer limits, DTR and RTS levels,
// time-outs, and RS-485 settings kept for later use). Part of a device record (scale/config.h);
// reading and writing are in scale/config_json.h, the checks of combinations in scale/settings.h.
//
// Thread-safety: plain values. Units: `baud` in bits per second, times in milliseconds,
// `xon_limit` and `xoff_limit` in bytes.
//
//   scale::config::SerialConfig serial;   // 9600 8N1, no flow control, DTR and RTS on
//   serial.port = "COM4";
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brv_weigh/protocol/comm.h"
#include "scale/fingerprint.h"

namespace scale::config {

// The parity of the protocol profiles, so one writer (brv_weigh::protocol::name) gives the same
// texts for a profile's serial settings and for the console's own: "none", "odd", "even",
// "mark", "space".
using Parity = brv_weigh::protocol::Parity;
using brv_weigh::protocol::name;
enum class StopBits : std::uint8_t { one, one_and_half, two };
enum class FlowControl : std::uint8_t { none, rts_cts, xon_xoff, dtr_dsr };

// "1", "1.5", "2".
std::string_view name(StopBits stop_bits);
// "none", "rts_cts", "xon_xoff", "dtr_dsr".
std::string_view name(FlowControl flow);

// RS-485 settings: read, written back and carried with the device; nothing applies them yet.
struct Rs485Config {
  bool discard_echo = false;  // discard the echo of the console's own transmission
  std::uint32_t turnaround_ms = 0;
  bool rts_direction = false;  // RTS switches the direction of the line
  std::optional<std::uint8_t> address;  // the device's address on the bus
};

struct SerialConfig {
  std::string port;  // as last seen, such as "COM4"
  std::optional<discovery::Fingerprint> fingerprint;
  std::uint32_t baud = 9600;
  std::uint8_t data_bits = 8;
  Parity parity = Parity::None;
  StopBits stop_bits = StopBits::one;
  FlowControl flow = FlowControl::none;
  std::uint8_t xon_char = 0x11;
  std::uint8_t xoff_char = 0x13;
  std::uint16_t xon_limit = 2048;  // XON is sent when the receive buffer has dropped to this
  std::uint16_t xoff_limit = 512;  // XOFF is sent when only this much of the buffer is free
  bool dtr_on = true;              // DTR level when flow control does not drive it
  bool rts_on = true;              // RTS level when flow control does not drive it
  std::uint32_t read_timeout_ms = 200;
  std::uint32_t write_timeout_ms = 1000;
  std::optional<Rs485Config> rs485;
};

}  // namespace scale::config
