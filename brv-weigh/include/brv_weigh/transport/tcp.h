// File: brv_weigh/transport/tcp.h
//
// The TCP client link: the scale is a TCP server and the library connects to it. `TcpConfig` is
// its configuration and `TcpTransport` the transport.
//
// Open resolves `address` and tries each address in the resolver's order with a non-blocking
// connection attempt limited to `connect_timeout_ms`; reads wait with poll and answer whatever
// one receive gives; a write sends every byte within `write_timeout_ms` in all (never raising
// SIGPIPE). A peer that closes, resets or becomes unreachable is a lost connection: the
// transport closes itself and reports Failed until opened again.
//
// Thread-safety: see transport.h (one user at a time). Units: milliseconds.
//
//   TcpConfig config("10.0.0.5:4001");
//   config.connect_timeout_ms = 2000;
//   auto transport = TcpTransport::create(config);     // validated, not connected
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "brv_weigh/transport/context.h"
#include "brv_weigh/transport/transport.h"

namespace brv_weigh::transport {

struct TcpConfig {
  std::string address;                    // the scale's "host:port"; a name or an IP literal
  std::uint64_t connect_timeout_ms = 3000;  // each connection attempt; 1..3,600,000
  std::uint64_t read_timeout_ms = 100;      // the device worker's read slice; 0..3,600,000
  std::uint64_t write_timeout_ms = 1000;    // a whole write; 1..3,600,000
  bool nodelay = true;                      // small writes go out at once (TCP_NODELAY)

  explicit TcpConfig(std::string address_text) : address(std::move(address_text)) {}

  // The first failed check as InvalidConfig: `address` as host:port (name "address"), then
  // connect_timeout_ms (minimum 1), read_timeout_ms (minimum 0), write_timeout_ms (minimum 1).
  [[nodiscard]] TransportResult<void> validate() const;
  friend bool operator==(const TcpConfig&, const TcpConfig&) = default;
};

class TcpTransport final : public Transport {
 public:
  // A closed transport over `config`, or the validation error. Nothing is resolved or connected.
  [[nodiscard]] static TransportResult<TcpTransport> create(TcpConfig config, TransportContext context = {});

  TcpTransport(TcpTransport&&) noexcept;
  TcpTransport& operator=(TcpTransport&&) noexcept;
  ~TcpTransport() override;  // releases the connection without a shutdown

  // Errors: Open {address, "cannot resolve: ..."}, {address, "the name resolved to no address"},
  // {address, "{socket address}: {message}" for every attempt joined by "; "}, or {the connected
  // socket address, message} when the no-delay option cannot be set.
  TransportResult<void> open() override;
  // The peer closing gives Disconnected "the peer closed the connection".
  TransportResult<std::size_t> read(std::span<std::uint8_t> buffer, Instant::duration timeout) override;
  TransportResult<void> write(bytes::ByteView bytes) override;
  TransportResult<void> flush() override;
  // Shuts the connection down both ways and releases it; the last connected address stays.
  void close() noexcept override;
  TransportStatus status() const override;
  void set_cancel_signal(std::shared_ptr<const CancelSignal> signal) override;
  // Endpoint `address`, or "{address} ({socket address})" once a connection went to an address
  // written differently; settings "connect timeout {} ms, write timeout {} ms, nodelay {}".
  TransportInfo info() const override;

 private:
  struct State;
  explicit TcpTransport(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace brv_weigh::transport
