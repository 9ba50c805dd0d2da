// File: scale/runner.h
//
// The console's own device types, shared by every scale device whatever reads it: the reading the
// screens and weighing flows get (`Reading`), the connection state, counters and recent failures,
// the raw monitor (`Monitor`) and the status the hardware list and the diagnostics panel show
// (`DeviceStatus`), with the exact JSON of the front-end events `device-reading` (a Reading) and
// `device-status` (a DeviceStatus) and of a monitor entry. The value and unit a reading carries are
// the legal value; the kilogram figure beside them is secondary and never replaces them.
//
// Thread-safety: plain values, and a Monitor that is not locked itself: the driver keeps each
// device's status and monitor behind a lock of its own, and every event carries a copy. A Listener
// may be called from any thread and must be safe to call from several at once. Units: times are
// epoch milliseconds; `value` is in `unit`, `kg` in kilograms.
//
//   scale::runner::Monitor monitor(clock);
//   monitor.push("rx", frame);                    // cut into entries of at most 256 bytes
//   for (const auto& entry : monitor.since(last_seen)) show(entry.ascii, entry.hex);
//   hub.emit("device-reading", scale::runner::to_json(reading));
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "brv_weigh/decimal.h"
#include "scale/config.h"
#include "scale/line_records.h"
#include "scale/normalize.h"
#include "scale/parser.h"
#include "util/clock.h"

namespace scale::runner {

// The most entries a monitor holds (the oldest go first) and the most bytes in one entry.
inline constexpr std::size_t MONITOR_LIMIT = 2000;
inline constexpr std::size_t MONITOR_CHUNK = 256;

// Milliseconds since 1970-01-01 00:00 UTC by `clock`; 0 for a clock before 1970.
std::uint64_t epoch_ms(const util::Clock& clock);

struct Reading {
  std::string device_id;
  parser::ReadingState state = parser::ReadingState::weight;
  std::optional<brv_weigh::Decimal> value;    // the legal value as received, implied decimals applied
  std::optional<normalize::Unit> unit;        // the legal value's unit as received
  std::optional<brv_weigh::Decimal> kg;       // the same weight in kilograms (secondary)
  std::optional<brv_weigh::Decimal> display;  // the figure the screen shows
  parser::WeightMode mode = parser::WeightMode::unknown;
  bool stable = false;
  bool software_stable = false;  // `stable` came from the console's own judgement
  std::vector<parser::Flag> flags;
  std::vector<std::pair<std::string, bool>> custom;  // named custom flags
  std::optional<std::uint8_t> status_byte;
  std::vector<parser::BitState> bits;
  std::optional<std::string> error_code;
  std::string raw;      // the frame as UTF-8, invalid sequences replaced by U+FFFD
  std::string raw_hex;  // the frame as upper-case hex pairs joined by one space
  std::uint64_t at_ms = 0;  // when the library decoded the frame
  bool legal_for_trade = false;

  // `kg` as a 64-bit float, or none when absent.
  std::optional<double> kg_f64() const;
};

enum class ConnState : std::uint8_t { disconnected, connecting, connected, receiving, stale, error, reconnecting };

std::string_view name(ConnState state);

struct Counters {
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
  std::uint64_t frames = 0;
  std::uint64_t invalid_frames = 0;
  std::uint64_t checksum_failures = 0;
  std::uint64_t parse_failures = 0;
  std::uint64_t dropped_bytes = 0;
  std::uint64_t poll_timeouts = 0;
  transport::LineErrors line;
};

// One recent failure of a device.
struct Failure {
  std::uint64_t at_ms = 0;
  std::string kind;  // "rejected"
  std::string raw;
  std::string raw_hex;
  std::string reason;
};

// One line of the raw monitor.
struct MonitorEntry {
  std::uint64_t seq = 0;    // unique and increasing within one monitor
  std::uint64_t at_ms = 0;  // when the entry was added
  std::string direction;    // "rx" for received bytes, "info" for a note
  std::string ascii;        // scale::bytes::printable of the bytes, or the note
  std::string hex;          // scale::bytes::hex of the bytes; empty for a note
};

// The raw monitor's history of one running device, oldest first, at most MONITOR_LIMIT entries.
// Not locked: its owner serialises use.
class Monitor {
 public:
  // REQUIRES: `clock` outlives the monitor.
  explicit Monitor(const util::Clock& clock = util::system_clock()) : clock_(&clock) {}

  // Adds `bytes` under `direction`, cut into consecutive entries of at most MONITOR_CHUNK bytes;
  // no bytes add nothing.
  void push(std::string_view direction, std::span<const std::uint8_t> bytes);
  // Adds a note (direction "info").
  void note(std::string_view text);
  // Copies of the entries whose seq is above `seq`, oldest first; since(0) gives every entry.
  std::vector<MonitorEntry> since(std::uint64_t seq) const;
  // Drops every entry; later entries keep counting up from the last seq given out.
  void clear();
  std::size_t len() const { return entries_.size(); }
  bool is_empty() const { return entries_.empty(); }

 private:
  void append(std::string_view direction, std::string ascii, std::string hex);

  const util::Clock* clock_;
  std::deque<MonitorEntry> entries_;
  std::uint64_t last_seq_ = 0;
};

// What the window shows for one running device.
struct DeviceStatus {
  std::string device_id;
  std::string name;
  ConnState state = ConnState::disconnected;
  std::optional<std::string> message;  // what to tell the technician now
  std::optional<std::string> path;     // the serial port, "host:port", or the simulator's port
  std::optional<transport::Applied> applied;  // only for a real serial device
  Counters counters;
  std::optional<transport::ModemLines> modem;  // always none in this system
  std::optional<std::uint64_t> last_rx_ms;
  std::optional<Reading> last_reading;  // the last reading received, whatever its state
  std::optional<Reading> last_weight;   // the last reading that had a kilogram figure
  std::optional<std::uint64_t> last_valid_ms;  // when `last_weight` came
  std::uint32_t attempts = 0;  // failed opens in a row; 0 again after a reading
  bool legal_for_trade = false;
  bool simulator = false;  // connected to the built-in simulator
  std::vector<std::string> notes;
  std::vector<Failure> failures;  // recent failures, oldest first

  DeviceStatus() = default;
  // The first status of a device: disconnected, nothing received, every count 0.
  explicit DeviceStatus(const config::DeviceConfig& device);

  // Whether the last weight may still be shown as live: a last valid time no more than
  // `stale_ms` ago (a clock earlier than it counts as 0 ms ago) in the state receiving or connected.
  bool is_fresh(std::uint64_t stale_ms, const util::Clock& clock = util::system_clock()) const;
};

// What a running device reports to its listener; each carries its own copy.
using DeviceEvent = std::variant<Reading, DeviceStatus>;

// A shared callable taking each event; callable from any thread, several at once.
using Listener = std::shared_ptr<const std::function<void(const DeviceEvent&)>>;

// The event payloads and the monitor answer, keys in field order; write them with json::compact.
nlohmann::ordered_json to_json(const Reading& reading);
nlohmann::ordered_json to_json(const DeviceStatus& status);
nlohmann::ordered_json to_json(const Counters& counters);
nlohmann::ordered_json to_json(const MonitorEntry& entry);

}  // namespace scale::runner
