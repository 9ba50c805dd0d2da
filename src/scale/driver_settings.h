// File: scale/driver_settings.h
//
// A console device's settings as the weighing library's device settings: which link to open and
// how, which protocol profile to read with, how to reconnect and when the device counts as stale
// (`weigh_device`, with `serial` for the serial line), and the two short texts of a device's first
// status (`line_summary`, `endpoint`). A refusal is a sentence for the technician, shown as the
// device's status message; what the library itself refuses it says when the device is added.
//
// Thread-safety: pure functions of the device; no state. Units: milliseconds, baud.
//
//   auto settings = scale::driver::weigh_device(device, "dravenley-simulator");
//   if (!settings) status.message = settings.error();   // "A printer is not a scale."
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "brv_weigh/runtime/device_config.h"
#include "brv_weigh/transport/serial.h"
#include "scale/config.h"

namespace scale::driver {

inline constexpr std::string_view NO_PROFILE = "Choose the scale's protocol profile in Settings \u203a Hardware & Legal.";
inline constexpr std::string_view NOT_A_SCALE = "A printer is not a scale.";
inline constexpr std::string_view NO_MARK_SPACE = "Mark and space parity are not supported. Choose none, odd or even.";
inline constexpr std::string_view NO_ONE_AND_HALF = "1.5 stop bits are not supported. Choose 1 or 2.";
inline constexpr std::string_view NO_DTR_DSR =
    "DTR/DSR flow control is not supported. Choose none, RTS/CTS or XON/XOFF.";

// The library's settings for `device` read with `profile_id`, in this order: an empty profile id
// is refused (NO_PROFILE); the link by the connection (serial: `serial`; tcp: TCP to "host:port"
// with the device's connect and read time-outs where above 0, or UDP receiving on that address
// from any sender; simulator: a TCP label "127.0.0.1:9" that is never opened; a printer is
// refused, NOT_A_SCALE); reconnection doubling from `reconnect.initial_ms` (at least 1) up to
// `reconnect.max_ms` (at least the first wait), giving up after `reconnect.max_attempts`; stale
// after `normalize.stale_ms`.
[[nodiscard]] std::expected<brv_weigh::runtime::DeviceConfig, std::string> weigh_device(
    const config::DeviceConfig& device, std::string_view profile_id);

// The library's serial settings for the device's serial line; the first refusal of: mark or space
// parity, 1.5 stop bits, DTR/DSR flow control. The port opens at scale::settings::device_path of
// the saved port; DTR is always driven, RTS unless RTS/CTS flow drives it; the write time-out is at
// least 1 ms; the port is locked; a fingerprint with both USB ids goes along (ids, serial number,
// location). The read time-out, the XON and XOFF characters and limits and the RS-485 settings
// are not passed: the library's own stand (XON 0x11, XOFF 0x13 under XON/XOFF flow).
[[nodiscard]] std::expected<brv_weigh::transport::SerialConfig, std::string> serial(const config::DeviceConfig& device);

// The line as asked for: "{baud} {data bits}{N|O|E|M|S}{1|1.5|2}", such as "9600 8N1".
std::string line_summary(const config::DeviceConfig& device);

// Where the device is read: "host:port" of a tcp device ("" without tcp settings), else the
// serial port.
std::string endpoint(const config::DeviceConfig& device);

}  // namespace scale::driver
