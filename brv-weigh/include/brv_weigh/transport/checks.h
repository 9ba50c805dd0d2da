// File: brv_weigh/transport/checks.h
//
// The rules that transport configurations are checked by, and the classification of operating
// system I/O errors that every transport shares: which errors mean the link is gone, which are
// only a quiet line, and which a write that timed out.
//
// Thread-safety: pure functions. Units: timeouts in milliseconds.
//
//   check_host_port("address", "10.0.0.5:4001");   // success
//   check_timeout_ms("connect_timeout_ms", 0, 1);   // "connect_timeout_ms must be between 1 and 3600000 ms, got 0"
//   map_read_error(IoError(std::make_error_code(std::errc::timed_out)));   // 0 bytes, no error
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "brv_weigh/error.h"
#include "brv_weigh/transport/transport.h"

namespace brv_weigh::transport {

// The largest configurable timeout, in milliseconds (one hour).
inline constexpr std::uint64_t kMaxTimeoutMs = 3'600'000;

// `text` split at its last ":" must have a non-empty host before it and a decimal port from 0 to
// 65535 after it (one leading "+" allowed). The host is not examined further ("[::1]:502"
// passes). Refusal: InvalidConfig "{name} `{text}` is not host:port".
[[nodiscard]] TransportResult<void> check_host_port(std::string_view name, std::string_view text);

// `value` must lie between `minimum` (0 or 1) and 3,600,000 inclusive. Refusal: InvalidConfig
// "{name} must be between {minimum} and 3600000 ms, got {value}".
[[nodiscard]] TransportResult<void> check_timeout_ms(std::string_view name, std::uint64_t value,
                                                     std::uint64_t minimum);

// Whether an I/O error means the link is gone: connection reset or aborted, host or network
// unreachable, not connected, network down, broken pipe, no such device (or address), I/O error
// (an unplugged adapter or a hung-up line); also a general error (no OS code) whose message is
// exactly "No such device or address", "No such device" or "I/O error".
bool is_lost_connection(const error::IoError& error);

// A read error as the read's answer: would-block, timed out and interrupted give 0 bytes; a lost
// connection gives Disconnected with the error's message; anything else Io.
[[nodiscard]] TransportResult<std::size_t> map_read_error(const error::IoError& error);

// A write error as the write's failure: would-block and timed out give WriteTimeout carrying
// `write_timeout`; a lost connection gives Disconnected with the error's message; else Io.
TransportError map_write_error(const error::IoError& error, std::chrono::milliseconds write_timeout);

}  // namespace brv_weigh::transport
