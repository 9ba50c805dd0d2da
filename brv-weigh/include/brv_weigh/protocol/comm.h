// File: brv_weigh/protocol/comm.h
//
// How the console talks with an indicator, as a protocol profile states it: the communication
// mode (`CommMode`: the indicator sends by itself, or is polled, or is asked on demand), the
// commands that may be written to it (`Command`), and the serial line settings its author knows
// (`SerialSettings`). These are records as read from a profile document (`Profile::from_json`);
// the rules between them (a mode's command must exist and be read-only, timeouts above zero,
// line settings the port can take) are checked when a profile is validated, not here.
//
// Thread-safety: plain values; once read they never change and may be shared read-only.
// Units: times in milliseconds, the line speed in bits per second.
//
//   const auto* poll = profile.mode.get_if<CommMode::Poll>();
//   if (poll) schedule(poll->command, std::chrono::milliseconds(poll->interval_ms));
//   for (const Command& command : profile.commands) offer(command.name, command.read_only);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "brv_weigh/bytes.h"
#include "brv_weigh/error.h"

namespace brv_weigh::protocol {

// How readings are obtained from the indicator.
class CommMode {
 public:
  // The indicator sends frames by itself.
  struct Continuous {
    friend bool operator==(const Continuous&, const Continuous&) = default;
  };
  // The indicator sends frames by itself, only for stable weights.
  struct StableOnly {
    friend bool operator==(const StableOnly&, const StableOnly&) = default;
  };
  // The runtime writes `command` every `interval_ms` and waits up to `response_timeout_ms` for
  // the answer, repeating an unanswered request up to `retries` times.
  struct Poll {
    std::string command;  // the `name` of a profile command
    std::uint64_t interval_ms = 0;
    std::uint64_t response_timeout_ms = 0;
    std::uint8_t retries = 0;
    friend bool operator==(const Poll&, const Poll&) = default;
  };
  // `command` is written when a reading is asked for; the answer is awaited up to
  // `response_timeout_ms`.
  struct OnDemand {
    std::string command;  // the `name` of a profile command
    std::uint64_t response_timeout_ms = 0;
    friend bool operator==(const OnDemand&, const OnDemand&) = default;
  };

  using Variant = std::variant<Continuous, StableOnly, Poll, OnDemand>;
  enum class Kind : std::uint8_t { Continuous, StableOnly, Poll, OnDemand };

  // `Continuous` until set.
  CommMode() : value_(Continuous{}) {}
  template <error::internal::Alternative<Variant> T>
  CommMode(T&& mode) : value_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(mode)) {}  // NOLINT: wraps implicitly

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  const Variant& value() const noexcept { return value_; }
  template <class T>
  const T* get_if() const noexcept { return std::get_if<T>(&value_); }

  // The mode as a JSON object tagged by `kind` (protocol/profile_json.h): "continuous" and
  // "stable_only" alone; "poll" with `command`, `interval_ms`, `response_timeout_ms`, `retries`;
  // "on_demand" with `command` and `response_timeout_ms`.
  nlohmann::json serialize() const;

  friend bool operator==(const CommMode&, const CommMode&) = default;

 private:
  Variant value_;
};

// "continuous", "stable_only", "poll", "on_demand": the names profiles and the profile list use.
std::string_view name(CommMode::Kind kind);

// A byte sequence that may be written to the indicator.
struct Command {
  std::string name;                        // how a mode or a caller refers to it
  bytes::Bytes bytes;                      // written exactly as they are
  bool read_only = false;                  // only asks for data, changes nothing on the indicator
  std::optional<std::string> description;  // free text for people
  friend bool operator==(const Command&, const Command&) = default;
};

enum class Parity : std::uint8_t { None, Odd, Even, Mark, Space };
enum class FlowControl : std::uint8_t { None, Hardware, Software };

// "none", "odd", "even", "mark", "space".
std::string_view name(Parity parity);
// "none", "hardware" (RTS/CTS), "software" (XON/XOFF).
std::string_view name(FlowControl flow_control);

// The serial line the indicator expects, as the profile's author knows it. The console opens a
// device's port with the device's own settings, not with these.
struct SerialSettings {
  std::uint32_t baud_rate = 0;  // bits per second
  std::uint8_t data_bits = 8;
  Parity parity = Parity::None;
  std::uint8_t stop_bits = 1;
  FlowControl flow_control = FlowControl::None;
  friend bool operator==(const SerialSettings&, const SerialSettings&) = default;
};

}  // namespace brv_weigh::protocol
