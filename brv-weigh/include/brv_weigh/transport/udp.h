// File: brv_weigh/transport/udp.h
//
// The UDP link: the library binds a local socket (`bind`) and receives the scale's datagrams on
// it; `peer` is the scale's own address. With a peer, only datagrams whose sender is one of the
// peer's resolved addresses are delivered; every other datagram is dropped and counted. Without
// a peer any host that can reach the port could inject weights, and nothing can be written: a
// scale's link is therefore built with the indicator's address as `peer` and a local `bind`
// address of its own (they are never the same setting).
//
// A datagram longer than the caller's buffer is delivered over several reads from the transport's
// 65,535-byte receive buffer, and no new datagram is received until it is used up. A UDP read
// never reports a lost connection.
//
// Thread-safety: see transport.h (one user at a time). Units: milliseconds.
//
//   UdpConfig config("0.0.0.0:5001", "192.168.1.40:5001");   // bind, indicator
//   auto transport = UdpTransport::create(config);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "brv_weigh/transport/context.h"
#include "brv_weigh/transport/transport.h"

namespace brv_weigh::transport {

struct UdpConfig {
  std::string bind;                 // the local "host:port" to bind to
  std::optional<std::string> peer;  // the scale's "host:port": the only accepted sender, and where writes go
  std::uint64_t read_timeout_ms = 100;  // the device worker's read slice; 0..3,600,000

  UdpConfig(std::string bind_text, std::optional<std::string> peer_text)
      : bind(std::move(bind_text)), peer(std::move(peer_text)) {}

  // The first failed check as InvalidConfig: `bind` as host:port (name "bind"), `peer` when
  // present (name "peer"), read_timeout_ms (minimum 0).
  [[nodiscard]] TransportResult<void> validate() const;
  friend bool operator==(const UdpConfig&, const UdpConfig&) = default;
};

class UdpTransport final : public Transport {
 public:
  // A closed transport over `config` with no datagram dropped, or the validation error.
  [[nodiscard]] static TransportResult<UdpTransport> create(UdpConfig config, TransportContext context = {});

  UdpTransport(UdpTransport&&) noexcept;
  UdpTransport& operator=(UdpTransport&&) noexcept;
  ~UdpTransport() override;

  // Errors: Open {bind or peer text, resolver reason}, Open {bind, the last bind failure}.
  TransportResult<void> open() override;
  // Serves the rest of the last datagram at once; otherwise waits until `timeout` has passed on
  // the context's clock (a zero timeout makes one attempt of 1 ms). Foreign datagrams are dropped.
  TransportResult<std::size_t> read(std::span<std::uint8_t> buffer, Instant::duration timeout) override;
  // Sends `bytes` as one datagram to the peer's first address. Errors: NotOpen; InvalidConfig
  // "writing over UDP needs a `peer` address"; Io (including "sent {} of {} bytes in one datagram").
  TransportResult<void> write(bytes::ByteView bytes) override;
  TransportResult<void> flush() override;
  // Releases the socket and the receive buffer; the dropped count stays.
  void close() noexcept override;
  TransportStatus status() const override;
  void set_cancel_signal(std::shared_ptr<const CancelSignal> signal) override;
  // Endpoint "{bind} <-> {peer}", or without a peer the bound local address while open (else
  // `bind`); settings "{peer only | any sender}, {dropped} datagrams dropped".
  TransportInfo info() const override;

  // Datagrams dropped because another sender sent them, since the transport was built
  // (saturating; never reset by close or open).
  std::uint64_t dropped_datagrams() const;

 private:
  struct State;
  explicit UdpTransport(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace brv_weigh::transport
