// File: brv_weigh/reading.h
//
// `Reading`: the record the weighing library hands out for every frame it decodes, with its
// small enumerations: `ReadingStatus` (what the indicator reports), `WeightMode` (which weight
// `value` is), `Unit` (with its exact factor to kilograms), `Stability` and `StabilitySource`
// (whether the weight is steady, and who judged it).
//
// Invariant of a Reading: `stability_source` is Unknown exactly when `stability` is Unknown, and
// Device only with Stable or Unstable.
//
// Thread-safety: plain values, owned by whoever holds them and copied for every subscriber.
// Units: weights are exact decimals in `unit`; `normalized_kg` in kilograms.
//
//   brv_weigh::reading::Reading reading;
//   reading.value = *Decimal::parse("12.650"); reading.unit = Unit::Lb;
//   reading.normalized_kg = to_kg(*reading.value, Unit::Lb);   // 5.7379434805
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "brv_weigh/bytes.h"
#include "brv_weigh/decimal.h"
#include "brv_weigh/instant.h"

namespace brv_weigh::reading {

// What the indicator reports. A DeviceError may carry the indicator's error code.
struct ReadingStatus {
  enum class Kind : std::uint8_t { Normal, Overload, Underload, DeviceError };

  Kind kind = Kind::Normal;
  std::optional<std::string> code;  // only with DeviceError

  static ReadingStatus normal() { return {}; }
  static ReadingStatus overload() { return {Kind::Overload, std::nullopt}; }
  static ReadingStatus underload() { return {Kind::Underload, std::nullopt}; }
  static ReadingStatus device_error(std::optional<std::string> code) { return {Kind::DeviceError, std::move(code)}; }

  bool is_normal() const noexcept { return kind == Kind::Normal; }
  friend bool operator==(const ReadingStatus&, const ReadingStatus&) = default;
};

enum class WeightMode : std::uint8_t { Gross, Net, Tare, Unknown };

enum class Unit : std::uint8_t { Mg, G, Kg, Tonne, Lb, Oz };

enum class Stability : std::uint8_t { Stable, Unstable, Unknown };

enum class StabilitySource : std::uint8_t { Device, Software, Unknown };

// A weight the frame carried in one role, paired with the reading's unit.
struct Weight {
  Decimal value;
  std::optional<Unit> unit;
  friend bool operator==(const Weight&, const Weight&) = default;
};

struct ReadingFlags {
  bool zero = false;      // the indicator shows zero
  bool negative = false;  // the weight is below zero
  friend bool operator==(const ReadingFlags&, const ReadingFlags&) = default;
};

// One decoded frame.
struct Reading {
  std::string device;                 // device id; "self-test" or "detection" outside a device
  std::string profile_id;             // the profile whose pipeline decoded the frame
  std::uint32_t profile_version = 0;
  WallTime timestamp;                 // system time read just before the frame was decoded
  bytes::Bytes raw;                   // the frame exactly as the framer delivered it
  ReadingStatus status;
  std::optional<Decimal> value;       // as the indicator sent it, in `unit`
  std::optional<Unit> unit;
  std::optional<std::string> unit_text;   // the unit as written, trimmed; none when blank
  std::optional<Decimal> normalized_kg;   // `value` in kg, trailing zeros removed
  std::optional<Weight> gross;
  std::optional<Weight> net;
  std::optional<Weight> tare;
  WeightMode mode = WeightMode::Unknown;
  ReadingFlags flags;
  Stability stability = Stability::Unknown;
  StabilitySource stability_source = StabilitySource::Unknown;
};

// Names as profile documents write them, and the text forms of monitor notes.
std::string_view name(Unit unit);                  // "mg", "g", "kg", "t", "lb", "oz"
std::string_view name(WeightMode mode);            // "gross", "net", "tare", "unknown"
std::string_view name(ReadingStatus::Kind kind);   // "normal", "overload", "underload", "device_error"
std::optional<Unit> unit_from_name(std::string_view name);              // exact match only
std::optional<WeightMode> weight_mode_from_name(std::string_view name);
std::optional<ReadingStatus::Kind> status_kind_from_name(std::string_view name);

// "Normal", "Overload", "Underload", "DeviceError(None)" or, with a code,
// "DeviceError(Some(\"E1\"))": the code double-quoted with backslash escapes.
std::string to_string(const ReadingStatus& status);

// The exact factor from `unit` to kilograms: mg 0.000001, g 0.001, kg 1, t 1000,
// lb 0.45359237, oz 0.028349523125.
Decimal factor_to_kg(Unit unit);

// `value` in kilograms: the product with the unit's factor (rounded half to even to 28 digits
// after the point when it has more), trailing zeros after the point removed; none when the
// product's mantissa would reach 2^96. 12.650 lb gives 5.7379434805; 2 t gives 2000.
std::optional<Decimal> to_kg(const Decimal& value, Unit unit);

}  // namespace brv_weigh::reading
