// File: scale/simulator_transport.h
//
// The built-in simulator's byte source: `SimTransport` is a brv-weigh `Transport` that sends the
// frames of scale/simulator.h the way a serial indicator would, so the library reads, frames and
// decodes them with the built-in profile like any scale's bytes. `SimConnector` opens one over a
// device's shared `Controls` and `Live`, so changes from the screen reach a running transport.
//
// A transport sends only while it is read: every read runs a send when one is due (at most one per
// interval, never more often than every 10 ms), queues its frames and hands them out oldest first,
// a frame longer than the buffer split over several reads. Until the first scenario starts the
// platform is empty (moving for SETTLE_MS after it last changed, then stable); afterwards the
// scenario's steps move the weight.
//
// The transport never fails a read or a write: a read with nothing due answers 0 at its time-out;
// a write is accepted and ignored. Only a read or write while closed answers NotOpen.
//
// Time: the clock and the pause between polls are injected (`Pacing`), so tests move a
// util::ManualClock instead of sleeping. Units: milliseconds.
//
// Thread-safety: a transport has one user at a time (brv-weigh's worker of its device). Each send
// copies `Controls` under its lock and lets it go, then holds `Live`'s lock for the whole send.
// A connector may be shared between threads.
//
//   SimConnector connector(pair);                              // pair: the device's Controls and Live
//   auto transport = connector.open(device.simulator, "sim://SIM-1");   // open, never fails
//   std::array<std::uint8_t, 64> buffer;
//   auto count = transport->read(buffer, std::chrono::milliseconds(200));  // "D+000000\r\n"
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brv_weigh/transport/transport.h"
#include "scale/simulator.h"
#include "scale/simulator_scenarios.h"
#include "util/clock.h"

namespace scale::simulator {

// The weight while no scenario is running.
struct Weight {
  Decimal current;                  // kg
  std::uint64_t settled_at_ms = 0;  // ms since the transport opened at which the platform last changed

  // The empty platform at `now_ms`: a weight that is not 0 drops to 0 at once and the platform
  // changed now. Gives whether it is stable: SETTLE_MS or more since it last changed.
  bool advance(std::uint64_t now_ms);
};

// How a transport reads the time and waits between polls.
struct Pacing {
  const util::Clock* clock = &util::system_clock();  // its monotonic reading; must outlive the transport
  std::function<void(std::chrono::milliseconds)> pause;  // empty: the calling thread sleeps
};

// How long a read waits before it polls again.
inline constexpr std::chrono::milliseconds POLL_PAUSE{5};
// The shortest time between two sends.
inline constexpr std::uint64_t MIN_INTERVAL_MS = 10;

class SimTransport final : public brv_weigh::transport::Transport {
 public:
  using TransportError = brv_weigh::transport::TransportError;
  template <class T>
  using TransportResult = brv_weigh::transport::TransportResult<T>;

  // A closed transport over the device's pair with its settings; `path` is the endpoint `info`
  // reports.
  SimTransport(Pair pair, SimulatorConfig settings, std::string path, Pacing pacing = {});
  ~SimTransport() override;
  SimTransport(const SimTransport&) = delete;
  SimTransport& operator=(const SimTransport&) = delete;

  // Starts a line when none is open: the weight carries on from live.platform, the generator starts
  // at the seed, the queue is empty and the first send is due at once. Never fails.
  [[nodiscard]] TransportResult<void> open() override;
  // Runs sends until bytes are queued or `timeout` has passed, pausing POLL_PAUSE between polls;
  // answers the bytes placed (0: nothing before the time-out). Error: NotOpen while closed.
  [[nodiscard]] TransportResult<std::size_t> read(std::span<std::uint8_t> buffer,
                                                  brv_weigh::Instant::duration timeout) override;
  // Accepts and ignores any bytes. Error: NotOpen while closed.
  [[nodiscard]] TransportResult<void> write(brv_weigh::bytes::ByteView bytes) override;
  // Succeeds; nothing is ever held back.
  [[nodiscard]] TransportResult<void> flush() override;
  // Drops the line and clears live.running.
  void close() noexcept override;
  brv_weigh::transport::TransportStatus status() const override;
  // Kind Mock, endpoint the path, settings "simulator".
  brv_weigh::transport::TransportInfo info() const override;

  // One send at `now_ms` milliseconds after the line opened: skipped while the next send is not due;
  // otherwise moves the weight one frame on, updates Live and queues the send's frames. Sets
  // live.running on every call. REQUIRES: open.
  void produce(std::uint64_t now_ms);

 private:
  struct Line {
    util::MonoTime opened_at;
    Weight weight;
    std::deque<std::uint8_t> queue;
    std::uint64_t next_send_ms = 0;
    Rng rng;
  };

  std::optional<Step> step(Line& line, Live& live, const Controls& controls, std::uint64_t now_ms);
  std::uint64_t ms_since_open(util::MonoTime now) const;

  // Constant after construction.
  Pair pair_;
  SimulatorConfig settings_;
  std::string path_;
  Pacing pacing_;
  // The open line; none while closed.
  std::optional<Line> line_;
};

// Opens simulator transports over one device's shared pair.
class SimConnector {
 public:
  explicit SimConnector(Pair pair, Pacing pacing = {});

  // An open transport for a device with these `simulator` settings (defaults when none); never
  // fails. `path` is the simulator port's path, reported as the transport's endpoint.
  std::unique_ptr<SimTransport> open(const std::optional<SimulatorConfig>& settings, std::string_view path) const;

  const Pair& pair() const { return pair_; }

 private:
  Pair pair_;
  Pacing pacing_;
};

}  // namespace scale::simulator
