// File: brv_weigh/transport/config.h
//
// `TransportConfig`: how a device is reached, one of a serial line, a TCP connection or a UDP
// endpoint, and `build`, which makes the transport object for it.
//
// Thread-safety: a plain value. Building validates only: nothing is resolved or opened.
//
//   TransportConfig config = TcpConfig("10.0.0.5:4001");
//   auto transport = config.build();    // std::unique_ptr<Transport>, closed
#pragma once

#include <memory>
#include <variant>

#include "brv_weigh/transport/context.h"
#include "brv_weigh/transport/serial.h"
#include "brv_weigh/transport/tcp.h"
#include "brv_weigh/transport/transport.h"
#include "brv_weigh/transport/udp.h"

namespace brv_weigh::transport {

struct TransportConfig {
  using Variant = std::variant<SerialConfig, TcpConfig, UdpConfig>;
  Variant value;

  TransportConfig(SerialConfig serial) : value(std::move(serial)) {}  // NOLINT: wraps implicitly
  TransportConfig(TcpConfig tcp) : value(std::move(tcp)) {}           // NOLINT: wraps implicitly
  TransportConfig(UdpConfig udp) : value(std::move(udp)) {}           // NOLINT: wraps implicitly

  template <class T>
  const T* get_if() const noexcept { return std::get_if<T>(&value); }

  // The chosen configuration's own `validate`.
  [[nodiscard]] TransportResult<void> validate() const;

  // A closed transport for the chosen configuration, or its validation error.
  [[nodiscard]] TransportResult<std::unique_ptr<Transport>> build(TransportContext context = {}) const;

  friend bool operator==(const TransportConfig&, const TransportConfig&) = default;
};

}  // namespace brv_weigh::transport
