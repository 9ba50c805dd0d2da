/*
 * Converts a console device into the library's link, profile, reconnect and staleness settings,
 * and writes the short texts that describe its line and endpoint. The connection kind selects the
 * link builder, and the first refusal ends the conversion and travels back as text. The
 * descriptive texts read the saved settings directly, so they can describe a line that the
 * conversion refuses.
 */
#include "scale/driver_settings.h"

#include <algorithm>
#include <fmt/format.h>

#include "scale/line_plan.h"

namespace scale::driver {

namespace bt = brv_weigh::transport;

namespace {

// The address of a device's tcp settings, or of the defaults when it has none.
std::string tcp_address(const config::DeviceConfig& device) {
  const config::TcpConfig tcp = device.tcp.value_or(config::TcpConfig{});
  return fmt::format("{}:{}", tcp.host, tcp.port);
}

// UDP returns before the time-outs, which are applied to TCP alone. A saved time-out of 0 leaves
// the library's own value in place.
bt::TransportConfig network(const config::DeviceConfig& device) {
  const config::TcpConfig tcp = device.tcp.value_or(config::TcpConfig{});
  if (tcp.protocol == config::TcpProtocol::udp) return bt::UdpConfig(tcp_address(device), std::nullopt);
  bt::TcpConfig library(tcp_address(device));
  if (tcp.connect_timeout_ms > 0) library.connect_timeout_ms = tcp.connect_timeout_ms;
  if (tcp.read_timeout_ms > 0) library.read_timeout_ms = tcp.read_timeout_ms;
  return library;
}

// Mark and space have letters here although `serial` refuses them, so the summary can still show
// what was saved.
char parity_letter(config::Parity parity) {
  switch (parity) {
    case config::Parity::None: return 'N';
    case config::Parity::Odd: return 'O';
    case config::Parity::Even: return 'E';
    case config::Parity::Mark: return 'M';
    case config::Parity::Space: return 'S';
  }
  return '?';
}

}  // namespace

// Checks run in the order parity, stop bits, flow control, and stop at the first refusal: a line
// with mark parity and DTR/DSR flow reports only the parity.
std::expected<bt::SerialConfig, std::string> serial(const config::DeviceConfig& device) {
  const config::SerialConfig& line = device.serial;
  // A bare port name is expanded here, so "ttyUSB0" opens as "/dev/ttyUSB0".
  bt::SerialConfig library(settings::device_path(line.port), line.baud);
  library.data_bits = line.data_bits;
  switch (line.parity) {
    case config::Parity::None: library.parity = bt::Parity::None; break;
    case config::Parity::Odd: library.parity = bt::Parity::Odd; break;
    case config::Parity::Even: library.parity = bt::Parity::Even; break;
    case config::Parity::Mark:
    case config::Parity::Space: return std::unexpected(std::string(NO_MARK_SPACE));
  }
  switch (line.stop_bits) {
    case config::StopBits::one: library.stop_bits = 1; break;
    case config::StopBits::two: library.stop_bits = 2; break;
    case config::StopBits::one_and_half: return std::unexpected(std::string(NO_ONE_AND_HALF));
  }
  switch (line.flow) {
    case config::FlowControl::none: library.flow_control = bt::FlowControl::None; break;
    case config::FlowControl::rts_cts: library.flow_control = bt::FlowControl::Hardware; break;
    case config::FlowControl::xon_xoff: library.flow_control = bt::FlowControl::Software; break;
    case config::FlowControl::dtr_dsr: return std::unexpected(std::string(NO_DTR_DSR));
  }
  library.dtr = line.dtr_on;
  // Under RTS/CTS the flow control owns the RTS line, so the saved level is not passed and the
  // library's value stays.
  if (line.flow != config::FlowControl::rts_cts) library.rts = line.rts_on;
  library.write_timeout_ms = std::max<std::uint64_t>(line.write_timeout_ms, 1);
  library.lock = bt::PortLock::Advisory;
  // Both USB ids must be present, as they are dereferenced below; the serial number and location
  // may be missing and are passed on as they are.
  if (line.fingerprint && line.fingerprint->vid && line.fingerprint->pid) {
    library.fingerprint = bt::PortFingerprint{*line.fingerprint->vid, *line.fingerprint->pid,
                                              line.fingerprint->serial_number, line.fingerprint->location,
                                              std::nullopt};
  }
  return library;
}

std::expected<brv_weigh::runtime::DeviceConfig, std::string> weigh_device(const config::DeviceConfig& device,
                                                                          std::string_view profile_id) {
  if (profile_id.empty()) return std::unexpected(std::string(NO_PROFILE));
  // Empty until the connection is known; each case below either fills it or returns a refusal,
  // which the dereference after the switch relies on.
  std::optional<bt::TransportConfig> link;
  switch (device.connection) {
    case config::Connection::serial: {
      auto line = serial(device);
      if (!line) return std::unexpected(std::move(line).error());
      link.emplace(std::move(*line));
      break;
    }
    case config::Connection::tcp: link.emplace(network(device)); break;
    case config::Connection::simulator: link.emplace(bt::TcpConfig("127.0.0.1:9")); break;
    case config::Connection::usb_printer:
    case config::Connection::os_printer: return std::unexpected(std::string(NOT_A_SCALE));
  }
  brv_weigh::runtime::DeviceConfig settings(device.id, std::move(*link), std::string(profile_id));
  // The wait doubles, and 0 doubled stays 0, so the first wait is at least 1 ms. The limit is
  // raised to match it: an initial 500 with a maximum of 200 gives 500 and 500.
  const std::uint64_t initial_ms = std::max<std::uint64_t>(device.reconnect.initial_ms, 1);
  settings.reconnect = brv_weigh::runtime::ReconnectPolicy{
      initial_ms, std::max(device.reconnect.max_ms, initial_ms), 2, device.reconnect.max_attempts};
  settings.stale_after_ms = device.normalize.stale_ms;
  return settings;
}

// For example 19200 baud, 7 data bits, even parity and two stop bits give "19200 7E2".
std::string line_summary(const config::DeviceConfig& device) {
  const config::SerialConfig& line = device.serial;
  return fmt::format("{} {}{}{}", line.baud, line.data_bits, parity_letter(line.parity), config::name(line.stop_bits));
}

// A tcp device without settings gives an empty text here, while tcp_address falls back to the
// default host and port. Connections other than tcp, the simulator included, answer with the
// serial port.
std::string endpoint(const config::DeviceConfig& device) {
  if (device.connection == config::Connection::tcp) {
    if (!device.tcp) return "";
    return fmt::format("{}:{}", device.tcp->host, device.tcp->port);
  }
  return device.serial.port;
}

}  // namespace scale::driver
