// File: brv_weigh/detection/port_stream.h
//
// `PortStream`: settings detection's hold on one serial port. It is made from a port name with
// nothing open; detection opens the port at the first setting it tries and then switches it from
// setting to setting, on the open port where the transport allows it (switched in place) or by
// closing and opening it again (reopened). The first time the transport refuses a change while
// open, switching in place is given up for the rest of the stream's life.
//
// The transport is a `SerialTransport` unless the maker passes its own opener (tests, or a
// console that reaches the port another way); the stream's context supplies the monotonic clock
// that detection measures its time with.
//
// Thread-safety: one user at a time; may move between threads. Units: durations; baud rates in
// bits per second.
//
//   PortStream stream("/dev/ttyUSB0");
//   auto report = detect_settings(registry, candidates, options, stream);   // engine.h
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "brv_weigh/instant.h"
#include "brv_weigh/protocol/comm.h"
#include "brv_weigh/transport/context.h"
#include "brv_weigh/transport/serial.h"
#include "brv_weigh/transport/transport.h"

namespace brv_weigh::detection {

class PortStream {
 public:
  // Makes a closed transport for a port configuration; the stream opens it.
  using Opener =
      std::function<transport::TransportResult<std::unique_ptr<transport::Transport>>(const transport::SerialConfig&)>;

  enum class Switched : std::uint8_t { InPlace, Reopened };

  // A stream on `port` with nothing open. An empty `opener` makes a `SerialTransport` with
  // `context`; empty members of `context` are the real ones.
  explicit PortStream(std::string port, transport::TransportContext context = {}, Opener opener = {});
  PortStream(PortStream&&) noexcept = default;
  PortStream& operator=(PortStream&&) noexcept = default;
  // Closes and releases the transport.
  ~PortStream();

  // Puts the port on `settings`. With switching in place allowed and a transport open: applies
  // the settings, reads and throws away what arrives for `settle` (each read waiting at most
  // `read_cap`, an empty read ending it early), then clears the input; a refusal as Unsupported
  // gives up switching in place and reopens; another failure closes the transport and is
  // returned. Otherwise: closes any transport, makes one for the port at `settings` (read timeout
  // 100 ms, write timeout 1000 ms, settle 250 ms) and opens it; a failure is returned.
  [[nodiscard]] transport::TransportResult<Switched> switch_settings(const protocol::SerialSettings& settings,
                                                                     Instant::duration read_cap,
                                                                     Instant::duration settle);

  // Closes and releases the transport, if any. The stream stays usable.
  void close() noexcept;

  // The open transport, or null.
  transport::Transport* transport() noexcept { return transport_.get(); }
  const std::string& port() const noexcept { return port_; }
  bool switch_in_place() const noexcept { return switch_in_place_; }
  // The clock detection measures time with.
  const transport::MonotonicClock& clock() const noexcept { return *context_.clock; }

 private:
  [[nodiscard]] transport::TransportResult<Switched> reopen(const protocol::SerialSettings& settings);

  std::string port_;
  transport::TransportContext context_;  // resolved: every member set
  Opener opener_;
  std::unique_ptr<transport::Transport> transport_;
  bool switch_in_place_ = true;
};

// The transport's form of a profile's serial settings.
transport::SerialSettings to_transport(const protocol::SerialSettings& settings);

}  // namespace brv_weigh::detection
