// File: testweight/checks.h
//
// The daily test-weight check: the operator puts one of the server's test weights on the
// weighbridge, locks the scale's weight and saves the check. The console records what was
// expected, what was read, the error allowed and whether the check passed (`test_checks`, one row
// per check, `pending` until the upload run sends it: testweight/upload_queue.h).
//
// The pass rule works on the decimals the numbers were written as: a difference exactly equal to
// the allowed error passes (1000.1 read against 1000 with 0.1 allowed passes, where binary
// floating point would make the difference 0.10000000000002274 and fail it).
//
// The weight lock is used up with Reader::take_lock before anything else, so the check and the
// taking are one step and two saves racing with one lock cannot both store a check; a save refused
// after that gives the lock back (Reader::return_lock), so the weight can be saved once the cause is
// put right.
//
// Thread-safety: any thread. The Reader's lock list is taken and given back with no store lock
// held; the store lock is held for the one insert (and, for the status, for its two reads).
//
//   TestWeightDesk desk{store, reader, people, kick};
//   auto saved = save_test_check(desk, test_weight, lock);   // the check's JSON, state "pending"
#pragma once

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "operators/operators.h"
#include "serial/locked_weight.h"
#include "serial/reader.h"
#include "testweight/gate.h"
#include "util/result.h"
#include "vehicle/store.h"

namespace testweight {

inline constexpr std::string_view CHOOSE_TEST_WEIGHT = "Choose the test weight on the platform.";
inline constexpr std::string_view CHECK_NOT_SAVED = "The test-weight check could not be saved on this PC.";
// The name of a test weight that has none.
inline constexpr std::string_view UNNAMED_TEST_WEIGHT = "Test weight";

// What the commands work with. REQUIRES: every member outlives the call.
struct TestWeightDesk {
  vehicle::Store& store;
  serial::Reader& reader;
  const operators::Operators& people;  // the signed-in person, the clock and the local time zone
  std::function<void()> kick_upload;   // starts the upload run; may be empty
};

// Whether |read - expected| <= allowed, on the shortest decimals of the three numbers; with a
// number that has no such decimal, in double precision with the machine epsilon added to `allowed`.
bool check_passes(double expected, double read, double allowed);

// {"today": the latest check of today's local date or null, "test_weights": the cached test
// weights}. Never fails.
nlohmann::ordered_json test_weight_status(const TestWeightDesk& desk);

// Records one check of `test_weight` (the chosen element of the setup's `test_weights`) against
// the locked weight and starts the upload run. Answers the saved check's JSON. Refusals: the
// Reader's LOCK_GONE (checked first), CHOOSE_TEST_WEIGHT (no object with a number `weight_kg` above
// 0), CHECK_NOT_SAVED.
[[nodiscard]] util::Result<nlohmann::ordered_json> save_test_check(const TestWeightDesk& desk,
                                                                   const nlohmann::json& test_weight,
                                                                   const serial::LockedWeight& lock);

}  // namespace testweight
