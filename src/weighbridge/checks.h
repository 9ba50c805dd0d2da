// File: weighbridge/checks.h
//
// The weighing checks: the record every weighbridge weighing carries of how it went. One JSON
// object (keys in ascending order) with the empty platform's zero, a sample of the platform's
// readings while the vehicle stood on it, the four platform checks the operator ticked, what the
// operator saw on the vehicle, who locked the weight, when it was locked, and a list of flags (a
// code and a sentence each) for the person reviewing the weighment. The checks never refuse a
// weighing: they only report.
//
// Thread-safety: pure functions of their arguments. Units: kg, ms since the vehicle came on.
//
//   TestCheckAnswer gate = test_check_flag(...);                 // weighbridge/test_check_flag.h
//   nlohmann::json checks = weighing_checks({.camera_spots = 2, .snapshot = reader.snapshot(),
//                                            .lock = lock, .checklist = checklist, .photos_saved = 2,
//                                            .test_check = gate});
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "serial/bridge.h"
#include "serial/locked_weight.h"
#include "testweight/gate.h"

namespace weighbridge {

// A stable run of one weight lasting at least this long has settled, ms.
inline constexpr std::uint64_t SETTLED_MS = 1500;
// Changes between stable readings above this weight count toward creep, kg.
inline constexpr double CREEP_ABOVE_KG = 200.0;
// At least this many changes in a row are a creep.
inline constexpr std::size_t CREEP_CHANGES = 3;
// The sampled trace holds about this many points.
inline constexpr std::size_t TRACE_SAMPLE_POINTS = 600;
inline constexpr std::size_t MAX_OBSERVATIONS = 10;
inline constexpr std::size_t OBSERVATION_CHARS = 150;

// The flags' sentences ("{}" stands for an inserted number or text).
inline constexpr std::string_view TEST_CHECK_MISSING =
    "No test-weight check was passed on this weighbridge today, so its accuracy wasn't confirmed.";
inline constexpr std::string_view TEST_CHECK_FAILED = "Today's test-weight check failed: {} read {} kg against {} kg.";
inline constexpr std::string_view ZERO_OFF =
    "The empty platform read {} kg before this vehicle came on; it must read 0 kg. Something may be on or under the "
    "deck.";
inline constexpr std::string_view ZERO_MISSING =
    "There was no steady empty-platform reading before this vehicle came on, so the scale's zero could not be "
    "checked.";
inline constexpr std::string_view WEIGHT_SHIFT =
    "While the vehicle was on the bridge the weight also settled at {} kg, {} kg from the locked {} kg. Someone may "
    "have stepped on or off.";
inline constexpr std::string_view WEIGHT_CREEP =
    "The scale said stable while the weight kept changing, from {} kg to {} kg. The indicator may be tampered with.";
inline constexpr std::string_view CHECKLIST_NOT_TICKED = "Not every check was ticked before the weight was locked.";
inline constexpr std::string_view OBSERVED = "Seen on the vehicle: {}.";
inline constexpr std::string_view PHOTO_FAILED = "Photos at lock are missing: {}";
inline constexpr std::string_view NO_PHOTOS = "No weighbridge camera is set, so no photos were taken at lock.";

// {"code": code, "message": message}.
nlohmann::json check_flag(std::string_view code, std::string_view message);

// The operator and today's test-weight verdict for one weighing.
struct TestCheckAnswer {
  nlohmann::json operator_info = {{"id", nullptr}, {"name", nullptr}};  // {"id", "name"}
  std::optional<nlohmann::json> flag;                                  // at most one
};

// The test-weight verdict alone: no flag without test weights; `test_check_missing` without a
// check today; `test_check_failed` when today's latest check did not pass.
std::optional<nlohmann::json> test_verdict(bool has_test_weights, const std::optional<testweight::TestCheck>& today);

// The platform checks and what the operator saw, as read from the screen's checklist.
struct Checklist {
  bool no_person = false;
  bool driver_out = false;
  bool fully_on = false;
  bool nothing_under = false;
  std::vector<std::string> seen;  // at most MAX_OBSERVATIONS, each one line of at most OBSERVATION_CHARS

  bool all_ticked() const { return no_person && driver_out && fully_on && nothing_under; }
};

// Any JSON value: an object's four keys count only when JSON true; `seen`, when an array, gives its
// non-blank texts with white space runs made single blanks. Anything else reads as nothing.
Checklist read_checklist(const nlohmann::json& checklist);

struct WeighingInput {
  std::size_t camera_spots = 0;  // weighbridge camera spots set up
  serial::BridgeSnapshot snapshot;
  serial::LockedWeight lock;
  nlohmann::json checklist;
  std::vector<std::string> failed;  // "spot: sentence" per camera spot whose photo failed
  std::size_t photos_saved = 0;
  TestCheckAnswer test_check;
};

// The checks object. Never fails.
nlohmann::json weighing_checks(const WeighingInput& input);

// The trace points kept in the checks: with n points every ceil(n / TRACE_SAMPLE_POINTS)-th one
// (from the first), the last one and the one at `locked_ms`.
std::vector<serial::TracePoint> sample_trace(const std::vector<serial::TracePoint>& trace, std::uint64_t locked_ms);

}  // namespace weighbridge
