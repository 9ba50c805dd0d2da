/*
 * Holds the config checks and the error mapping that transports share. The checks turn a bad
 * host:port or timeout into an InvalidConfig error. The mappings sort a system error into nothing
 * read, a write timeout, a lost connection or a plain I/O error, and test for the harmless
 * outcomes before the lost connection.
 */
#include "brv_weigh/transport/checks.h"

#include <fmt/format.h>

#include <array>
#include <system_error>

#include "transport/socket_address.h"

namespace brv_weigh::transport {
namespace {

TransportResult<void> refuse(std::string message) {
  return std::unexpected(TransportError(TransportError::InvalidConfig{std::move(message)}));
}

}  // namespace

TransportResult<void> check_host_port(std::string_view name, std::string_view text) {
  if (!internal::split_host_port(text)) return refuse(fmt::format("{} `{}` is not host:port", name, text));
  return {};
}

// Both limits are inclusive. The serial transport passes a minimum of 0 for reading and settling
// but 1 for writing.
TransportResult<void> check_timeout_ms(std::string_view name, std::uint64_t value, std::uint64_t minimum) {
  if (value < minimum || value > kMaxTimeoutMs) {
    return refuse(fmt::format("{} must be between {} and {} ms, got {}", name, minimum, kMaxTimeoutMs, value));
  }
  return {};
}

bool is_lost_connection(const error::IoError& error) {
  static constexpr std::array kLost = {
      std::errc::connection_reset,  std::errc::host_unreachable, std::errc::network_unreachable,
      std::errc::connection_aborted, std::errc::not_connected,   std::errc::network_down,
      std::errc::broken_pipe,       std::errc::no_such_device_or_address, std::errc::no_such_device,
      std::errc::io_error,
  };
  // A code decides alone; the message is compared only for errors that carry none.
  if (error.code) {
    for (const auto lost : kLost) {
      if (error.code == lost) return true;
    }
    return false;
  }
  return error.message == "No such device or address" || error.message == "No such device" ||
         error.message == "I/O error";
}

namespace {

// Unlike is_timeout, this includes an interrupted call: a read cut short by a signal has simply
// brought no data, while a write cut short has not timed out.
bool is_quiet(const error::IoError& error) {
  return error.code == std::errc::resource_unavailable_try_again || error.code == std::errc::operation_would_block ||
         error.code == std::errc::timed_out || error.code == std::errc::interrupted;
}

bool is_timeout(const error::IoError& error) {
  return error.code == std::errc::resource_unavailable_try_again || error.code == std::errc::operation_would_block ||
         error.code == std::errc::timed_out;
}

}  // namespace

// Answers 0 bytes for a quiet error, so the caller can just read again.
TransportResult<std::size_t> map_read_error(const error::IoError& error) {
  if (error.code && is_quiet(error)) return 0;
  if (is_lost_connection(error)) return std::unexpected(TransportError(TransportError::Disconnected{error.message}));
  return std::unexpected(TransportError(error));
}

// The error carries the configured timeout, not the time that really passed.
TransportError map_write_error(const error::IoError& error, std::chrono::milliseconds write_timeout) {
  if (error.code && is_timeout(error)) return TransportError::WriteTimeout{write_timeout};
  if (is_lost_connection(error)) return TransportError::Disconnected{error.message};
  return error;
}

}  // namespace brv_weigh::transport
