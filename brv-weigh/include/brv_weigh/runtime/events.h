// File: brv_weigh/runtime/events.h
//
// What a device runtime reports about a device: its `DeviceState`, the `DeviceEvent`s that
// subscribers receive (a decoded reading, a change of state, a refused frame, a failed open with
// the time of the next attempt), and a copy of its `DeviceCounters`.
//
// Thread-safety: plain values; every subscriber receives its own copy of an event.
// Units: `retry_in_ms` in milliseconds; counters in bytes, frames or events as named.
//
//   if (const auto* state = event.get_if<DeviceEvent::State>()) show(state->device, state->state);
//   if (const auto* failed = event.get_if<DeviceEvent::OpenFailed>()) retry_after(failed->retry_in_ms);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "brv_weigh/error.h"
#include "brv_weigh/reading.h"

namespace brv_weigh::runtime {

// Where a device is in its life. A device added but never started is Stopped. Two states are
// equal when they have the same kind and, for Error, the same text.
struct DeviceState {
  enum class Kind : std::uint8_t { Disconnected, Connecting, Connected, Receiving, Stale, Reconnecting, Error, Stopped };

  Kind kind = Kind::Stopped;
  std::string error;  // only with Error: why the worker ended

  DeviceState() = default;
  DeviceState(Kind state_kind) : kind(state_kind) {}  // NOLINT: a kind is a state
  static DeviceState failed(std::string text) { return DeviceState(Kind::Error, std::move(text)); }

  friend bool operator==(const DeviceState&, const DeviceState&) = default;

 private:
  DeviceState(Kind state_kind, std::string text) : kind(state_kind), error(std::move(text)) {}
};

// "Disconnected", "Connecting", "Connected", "Receiving", "Stale", "Reconnecting", "Error",
// "Stopped".
std::string_view name(DeviceState::Kind kind);

// One event of a device; every variant names its device.
class DeviceEvent {
 public:
  // A decoded reading; `reading.device` is the device's id.
  struct Reading {
    reading::Reading reading;
  };
  // The device's state changed to `state`.
  struct State {
    std::string device;
    DeviceState state;
    friend bool operator==(const State&, const State&) = default;
  };
  // A frame was refused; `reason` is the error's text.
  struct Rejected {
    std::string device;
    std::string reason;
    friend bool operator==(const Rejected&, const Rejected&) = default;
  };
  // Opening the transport failed for the `attempt`-th time in a row; the next attempt comes in
  // `retry_in_ms`. `reason` is the TransportError's text.
  struct OpenFailed {
    std::string device;
    std::string reason;
    std::uint32_t attempt = 0;
    std::uint64_t retry_in_ms = 0;
    friend bool operator==(const OpenFailed&, const OpenFailed&) = default;
  };

  using Variant = std::variant<Reading, State, Rejected, OpenFailed>;
  enum class Kind : std::uint8_t { Reading, State, Rejected, OpenFailed };

  template <error::internal::Alternative<Variant> T>
  DeviceEvent(T&& event) : value_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(event)) {}  // NOLINT: wraps implicitly

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  const Variant& value() const noexcept { return value_; }
  template <class T>
  const T* get_if() const noexcept { return std::get_if<T>(&value_); }
  // The id of the device the event is about.
  const std::string& device() const noexcept;

 private:
  Variant value_;
};

// A copy of a device's counters. Each only grows while its runtime lives; a copy reads them one
// by one, so they need not all belong to one instant.
struct DeviceCounters {
  std::uint64_t bytes_rx = 0;           // bytes of every successful read
  std::uint64_t bytes_tx = 0;           // bytes written and flushed (poll requests and commands)
  std::uint64_t frames_valid = 0;       // frames passed on to decoding, whatever its outcome
  std::uint64_t frames_invalid = 0;     // runs of framer discards of one reason, and dropped first frames
  std::uint64_t checksum_failures = 0;  // refused frames with a checksum error
  std::uint64_t parse_failures = 0;     // refused frames with any other error
  std::uint64_t timeouts = 0;           // polls without a reading after all their retries
  std::uint64_t reconnects = 0;         // open attempts after a worker's first
  std::uint64_t events_dropped = 0;     // events a full subscriber queue dropped
  std::uint64_t readings = 0;           // frames that decoded to a reading
  friend bool operator==(const DeviceCounters&, const DeviceCounters&) = default;
};

}  // namespace brv_weigh::runtime
