// File: serial/locked_weight.h
//
// `LockedWeight`: a weight taken from a scale for a record, with the legal value and unit exactly
// as the indicator sent them beside the kilogram figure, and the issued-locks list the Reader keeps
// so a saved weight can be checked against what was really locked (serial/reader.h).
//
// JSON: one compact object with the keys in field order, absent optionals written as null, numbers
// as JSON numbers, doubles with enough digits to read back exactly. Read from such an object (keys
// not listed are ignored; `weight`, `unit` and `at` required, the rest default) or from an array of
// the 15 values in field order. Two locks are equal when all 15 fields are equal (doubles by value).
//
// Thread-safety: plain values and pure functions. Units: kg, epoch seconds (`at`), ms.
//
//   nlohmann::ordered_json answer = serial::to_json(lock);
//   auto back = serial::locked_weight_from_json(answer);   // equal to `lock`
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace serial {

// A lock must be saved within this time; older locks are forgotten.
inline constexpr std::uint64_t LOCK_KEPT_MS = 86'400'000;

// The refusal of check_lock and take_lock.
inline constexpr std::string_view LOCK_GONE =
    "This weight was not locked from the scale on this console, or it was already saved. Lock it again.";

struct LockedWeight {
  double weight = 0;         // kg
  std::string unit;          // "kg"
  std::uint64_t at = 0;      // the reading's time, epoch seconds
  std::uint64_t offset_ms = 0;  // since the vehicle came onto the weighbridge platform
  std::string lock_id;       // UUID v4
  std::string value;         // the legal value as the indicator sent it
  std::string value_unit;    // its unit's symbol
  std::string mode;          // "G", "N", "T" or ""
  std::string raw;           // the frame(s) as received
  std::string device_id;
  std::string config_hash;
  bool legal_for_trade = false;
  std::optional<std::string> operator_id;
  std::optional<double> indicator_tare;   // kg
  std::optional<double> indicator_gross;  // kg

  friend bool operator==(const LockedWeight&, const LockedWeight&) = default;
};

nlohmann::ordered_json to_json(const LockedWeight& lock);

// From an object or an array of the 15 values; refuses with a short cause.
[[nodiscard]] util::Result<LockedWeight> locked_weight_from_json(const nlohmann::json& value);

// One issued lock: its issue time (epoch ms) and the lock.
using IssuedLock = std::pair<std::uint64_t, LockedWeight>;

// The list as stored: one compact array of [issue time, lock] pairs; "[]" if it cannot be written.
std::string issued_locks_text(const std::vector<IssuedLock>& locks);

// The list from stored text; none, text that is not such a list, or any bad element gives an
// empty list.
std::vector<IssuedLock> issued_locks_from_text(const std::optional<std::string>& text);

// One change of the list as a journal entry kept after the stored list, so a change costs one
// lock's text however many are issued: ["issue", issue time, lock] appends the pair,
// ["take", issue time, lock] removes that pair.
std::string issued_lock_entry(const IssuedLock& issued);
std::string taken_lock_entry(const IssuedLock& taken);

// The stored list with the journal's entries applied in order. A list or any entry that cannot be
// read gives an empty list: a lock wrongly forgotten is locked again, a used one must never come back.
std::vector<IssuedLock> issued_locks_replayed(const std::optional<std::string>& list,
                                              const std::vector<std::string>& entries);

}  // namespace serial
