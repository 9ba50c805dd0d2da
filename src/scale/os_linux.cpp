#include "scale/os_linux.h"

#include <algorithm>

#include "brv_weigh/transport/checks.h"
#include <cerrno>
#include <utility>

namespace scale::os_linux {

namespace {

namespace bt = brv_weigh::transport;
using transport::ErrorKind;

constexpr std::size_t kLargestPiece = 4096;

transport::TransportError refused_settings(std::string_view port) {
  return transport::error_of(ErrorKind::InvalidConfig, transport::REFUSED_SETTINGS, port);
}

bt::SerialConfig library_config(std::string_view port, const settings::LinePlan& plan) {
  bt::SerialConfig config(settings::device_path(port), plan.line.baud_rate);
  config.data_bits = plan.line.data_bits;
  config.parity = plan.line.parity;
  config.mark_space_parity = true;  // the library's devices refuse them; this port takes all five
  config.stop_bits = plan.line.stop_bits;
  config.flow_control = plan.line.flow_control;
  config.xon_char = plan.xon_char;
  config.xoff_char = plan.xoff_char;
  config.dtr = plan.dtr;
  config.rts = plan.rts;
  config.read_timeout_ms = READ_SLICE_MS.count();
  // The library waits at most an hour; a longer time-out waits that hour.
  config.write_timeout_ms = std::clamp<std::uint64_t>(plan.write_timeout_ms, 1, bt::kMaxTimeoutMs);
  config.settle_ms = 0;  // what waits at the open is dropped at once
  config.lock = bt::PortLock::Advisory;
  return config;
}

}  // namespace

std::size_t write_piece_bytes(std::uint32_t baud_rate, std::uint32_t write_timeout_ms) {
  const std::uint64_t bytes = std::uint64_t{baud_rate} * write_timeout_ms / 20'000;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(bytes, 1, kLargestPiece));
}

transport::Result<SerialPort> SerialPort::open(std::string_view port, const settings::LinePlan& plan) {
  // The port is opened before its settings are looked at, so a missing port or one held
  // elsewhere says so whatever line it was asked for; a line it cannot take is refused once
  // it is open, and releasing the link closes it again.
  const bt::SerialConfig asked = library_config(port, plan);
  const bool takes = plan.unsupported.empty() && asked.validate().has_value();
  bt::SerialConfig first = asked;
  if (!takes) {
    const bt::SerialConfig plain = library_config(port, settings::LinePlan{});
    first.baud_rate = plain.baud_rate;
    first.data_bits = plain.data_bits;
    first.stop_bits = plain.stop_bits;
  }
  auto link = bt::SerialTransport::create(first);
  if (!link) return std::unexpected(refused_settings(port));

  if (auto opened = link->open(); !opened) {
    const auto* failure = opened.error().get_if<bt::TransportError::Open>();
    const int code = failure != nullptr && failure->code ? failure->code.value() : EIO;
    return std::unexpected(transport::from_errno(code, port));
  }
  if (!takes) return std::unexpected(refused_settings(port));
  const std::size_t piece = write_piece_bytes(plan.line.baud_rate, link->config().write_timeout_ms);
  return SerialPort(std::string(port), piece, std::move(*link));
}

SerialPort::SerialPort(std::string name, std::size_t piece_bytes, bt::SerialTransport link)
    : name_(std::move(name)), piece_bytes_(piece_bytes), link_(std::move(link)) {}

SerialPort::SerialPort(SerialPort&&) noexcept = default;
SerialPort& SerialPort::operator=(SerialPort&&) noexcept = default;
SerialPort::~SerialPort() = default;  // the library's transport closes the port

transport::TransportError SerialPort::sentence(const bt::TransportError& error) const {
  switch (error.kind()) {
    case bt::TransportError::Kind::WriteTimeout:
      return transport::error_of(ErrorKind::Timeout, transport::WRITE_HELD, name_);
    case bt::TransportError::Kind::Io: {
      const auto* failure = error.get_if<bt::TransportError::Io>();
      if (failure != nullptr && failure->code) return transport::from_errno(failure->code.value(), name_);
      return transport::error_of(ErrorKind::Disconnected, transport::STOPPED_RESPONDING, name_);
    }
    case bt::TransportError::Kind::InvalidConfig:
    case bt::TransportError::Kind::Unsupported:
      return transport::error_of(ErrorKind::InvalidConfig, transport::REFUSED_SETTINGS, name_);
    default:  // a hang-up, or the port the library released after one
      return transport::error_of(ErrorKind::Disconnected, transport::STOPPED_RESPONDING, name_);
  }
}

transport::Result<std::size_t> SerialPort::read(std::span<std::uint8_t> buffer, std::chrono::milliseconds) {
  auto count = link_.read(buffer, READ_SLICE_MS);
  if (!count) return std::unexpected(sentence(count.error()));
  return *count;
}

transport::Result<void> SerialPort::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto piece = bytes.first(std::min(bytes.size(), piece_bytes_));
    if (auto sent = link_.write(piece); !sent) return std::unexpected(sentence(sent.error()));
    bytes = bytes.subspan(piece.size());
  }
  return {};
}

}  // namespace scale::os_linux
