// File: testweight/gate.h
//
// The daily test-weight gate: the test weights of the cached Weighbridge setup, today's latest
// test-weight check and the local date a check is filed under. The weighing checks read them to
// flag a weighing made on a day whose test-weight check is missing or failed; the test-weight
// commands read them too.
//
// Thread-safety: pure reads over a connection; REQUIRES: the caller holds the vehicle::Store lock
// (none of these takes it). Units: kg.
//
//   auto weights = testweight::test_weights(db);
//   auto today = testweight::todays_test_check(db, testweight::local_today(zone, clock.now()));
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/connection.h"
#include "operators/local_zone.h"
#include "util/clock.h"

namespace testweight {

// The `cache` key of the Weighbridge setup, whose `test_weights` array lists the test weights.
inline constexpr std::string_view WEIGHBRIDGE_SETUP_KEY = "weighbridge-setup";

// One stored test-weight check, as the screens read it.
struct TestCheck {
  std::string test_weight_name;
  double expected = 0;  // kg
  double read = 0;      // kg
  double allowed = 0;   // kg
  bool passed = false;
  std::optional<std::string> operator_name;
  std::string checked_at;
  std::string state;  // upload state

  friend bool operator==(const TestCheck&, const TestCheck&) = default;
};

// The check's JSON: keys in field order, a none as null.
nlohmann::ordered_json to_json(const TestCheck& check);

// The `test_weights` array of the cached Weighbridge setup, its elements as stored. No row, a value
// that is not a JSON object, or one without that array gives an empty array. Never fails.
nlohmann::json test_weights(core::Connection& db);

// The latest check filed under `local_date` ("YYYY-MM-DD"); none when there is none or the table
// or row cannot be read.
std::optional<TestCheck> todays_test_check(core::Connection& db, const std::string& local_date);

// The date of `now` in `zone`, "YYYY-MM-DD".
std::string local_today(const operators::LocalZone& zone, util::WallTime now);

}  // namespace testweight
