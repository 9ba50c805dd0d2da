// The weighing checks: each flag's trigger and sentence, the checklist and observations, the
// trace sample, and the assembled object.
#include "weighbridge/checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace weighbridge {
namespace {

using nlohmann::json;
using serial::TracePoint;

// Points every `gap_ms`, all stable, with the given weights.
std::vector<TracePoint> stable_points(std::initializer_list<double> kgs, std::uint64_t gap_ms = 1000,
                                      std::uint64_t from_ms = 0) {
  std::vector<TracePoint> points;
  std::uint64_t ms = from_ms;
  for (double kg : kgs) {
    points.push_back({ms, kg, true});
    ms += gap_ms;
  }
  return points;
}

// A baseline weighing that raises no flag: one camera spot with one photo saved, a zero of exactly
// 0, a 940 kg lock, an empty trace and four ticks. Each test changes only the fields it is about,
// so a flag that appears comes from that change. Altering a value here shifts the expectations of
// the whole suite.
WeighingInput quiet_input() {
  WeighingInput input;
  input.camera_spots = 1;
  input.photos_saved = 1;
  input.snapshot.zero = 0.0;
  input.lock.weight = 940;
  // All four must be true. Leaving one out would add a "checklist" flag to every test that starts
  // from this input.
  input.checklist = {{"no_person", true}, {"driver_out", true}, {"fully_on", true}, {"nothing_under", true}};
  return input;
}

// The codes keep the order of the flags, so comparing against a vector checks the order as well as
// which flags are there.
std::vector<std::string> codes(const json& checks) {
  std::vector<std::string> out;
  for (const json& flag : checks["flags"]) out.push_back(flag["code"]);
  return out;
}

// When no flag has this code the answer is a marker such as "(no weight_shift)", so a table can
// expect an absent flag with the same EXPECT_EQ as a sentence.
std::string message_of(const json& checks, std::string_view code) {
  for (const json& flag : checks["flags"]) {
    if (flag["code"] == code) return flag["message"];
  }
  return "(no " + std::string(code) + ")";
}

// The whole object is pinned as text. The JSON library sorts object keys by default, so the dump
// is repeatable. It also shows that an unknown operator is an object holding two nulls rather than
// a missing key, and that the zero is written as 0.0.
TEST(WeighingChecks, QuietWeighingHasNoFlags) {
  const json checks = weighing_checks(quiet_input());
  EXPECT_TRUE(checks["flags"].empty()) << checks.dump();
  EXPECT_EQ(checks["observations"], json::array());
  EXPECT_EQ(checks.dump(),
            R"({"checklist":{"driver_out":true,"fully_on":true,"no_person":true,"nothing_under":true},"flags":[],)"
            R"("locked_ms":0,"observations":[],"operator":{"id":null,"name":null},"trace":[],"zero":{"weight":0.0}})");
}

// A reading other than exactly 0, above or below, gives zero_off, and no reading at all gives
// zero_missing. The two must stay apart because their sentences tell the operator different
// things. Weights in the sentences drop needless decimals: 0.5 stays 0.5 while -20.0 is written as
// -20.
TEST(WeighingChecks, Zero) {
  struct Case {
    const char* name;
    std::optional<double> zero;
    std::vector<std::string> codes;
    std::string message;
  } cases[] = {
      {"exactly 0", 0.0, {}, ""},
      {"half a kilogram", 0.5, {"zero_off"},
       "The empty platform read 0.5 kg before this vehicle came on; it must read 0 kg. Something may be on or under "
       "the deck."},
      {"minus twenty", -20.0, {"zero_off"},
       "The empty platform read -20 kg before this vehicle came on; it must read 0 kg. Something may be on or under "
       "the deck."},
      {"none", std::nullopt, {"zero_missing"},
       "There was no steady empty-platform reading before this vehicle came on, so the scale's zero could not be "
       "checked."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WeighingInput input = quiet_input();
    input.snapshot.zero = c.zero;
    const json checks = weighing_checks(input);
    EXPECT_EQ(codes(checks), c.codes);
    // An expected empty list has no first code to look up, and the comparison above has already
    // shown that no flag was raised.
    if (!c.codes.empty()) {
      EXPECT_EQ(message_of(checks, c.codes[0]), c.message);
    }
  }
  // NaN is a reading that is present but unequal to 0, so it must give zero_off and not
  // zero_missing. The JSON library would keep a NaN as a number and write null only when dumping,
  // so is_null() holds only if the checks put a real null there.
  WeighingInput not_finite = quiet_input();
  not_finite.snapshot.zero = std::numeric_limits<double>::quiet_NaN();
  const json checks = weighing_checks(not_finite);
  EXPECT_EQ(codes(checks), std::vector<std::string>{"zero_off"});
  EXPECT_TRUE(checks["zero"]["weight"].is_null());
}

// A run settles when stable points of one weight span at least 1500 ms; 1499 ms is too short, and
// an unstable point starts the run again. Runs at the locked weight, or at 200 kg and below, are
// ignored. Of the rest, the one furthest from the lock is named: with 940 locked, 800 is 140 away
// and beats 980 at 40, while 150 never competes.
TEST(WeighingChecks, SettlesAfterOneAndAHalfSecondsAndShiftNamesTheWidestGap) {
  struct Case {
    const char* name;
    std::vector<TracePoint> trace;
    std::string message;  // empty: no weight_shift
  } cases[] = {
      {"980 held exactly 1500 ms", {{0, 980, true}, {1500, 980, true}},
       "While the vehicle was on the bridge the weight also settled at 980 kg, 40 kg from the locked 940 kg. Someone "
       "may have stepped on or off."},
      {"980 held 1499 ms", {{0, 980, true}, {1499, 980, true}}, ""},
      {"a single point never settles", {{0, 980, true}}, ""},
      {"an unstable point breaks the run", {{0, 980, true}, {800, 980, false}, {1600, 980, true}}, ""},
      {"the locked weight itself", {{0, 940, true}, {2000, 940, true}}, ""},
      {"940, 980 and 800 settle; 150 is ignored",
       {{0, 940, true}, {2000, 940, true}, {2500, 980, true}, {4500, 980, true}, {5000, 800, true},
        {7000, 800, true}, {7500, 150, true}, {9500, 150, true}},
       "While the vehicle was on the bridge the weight also settled at 800 kg, 140 kg from the locked 940 kg. Someone "
       "may have stepped on or off."},
      {"exactly 200 does not count", {{0, 200, true}, {2000, 200, true}}, ""},
      {"equal gaps: the later run", {{0, 900, true}, {2000, 900, true}, {2500, 980, true}, {4500, 980, true}},
       "While the vehicle was on the bridge the weight also settled at 980 kg, 40 kg from the locked 940 kg. Someone "
       "may have stepped on or off."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WeighingInput input = quiet_input();
    // Only the trace changes, so gaps are measured from the baseline's 940 kg lock. For the equal
    // gaps, 900 and 980 are both 40 kg away and the later one is reported.
    input.snapshot.trace = c.trace;
    const json checks = weighing_checks(input);
    if (c.message.empty()) {
      EXPECT_EQ(message_of(checks, "weight_shift"), "(no weight_shift)");
    } else {
      EXPECT_EQ(message_of(checks, "weight_shift"), c.message);
    }
  }
}

// A creep is at least three changes in a row between neighbouring stable points, so four differing
// readings are the shortest that count. An unstable or repeated reading ends the run: 500, 510,
// 510, 520, 530 gives one change and then two. The 150 to 200 run fails because its points do not
// rise above 200 kg.
TEST(WeighingChecks, Creep) {
  // The points are taken by value, so marking one unstable changes only this case's copy. Index 2
  // is the 515 reading, which leaves one change on each side of it.
  const auto unstable = [](std::vector<TracePoint> points, std::size_t i) {
    points[i].stable = false;
    return points;
  };
  struct Case {
    const char* name;
    std::vector<TracePoint> trace;
    std::string message;  // empty: no weight_creep
  } cases[] = {
      {"three changes in a row", stable_points({500, 510, 520, 530}, 100),
       "The scale said stable while the weight kept changing, from 500 kg to 530 kg. The indicator may be tampered "
       "with."},
      {"two changes", stable_points({500, 510, 520}, 100), ""},
      {"an unstable reading between", unstable(stable_points({500, 510, 515, 520, 530}, 100), 2), ""},
      {"a repeated reading between", stable_points({500, 510, 510, 520, 530}, 100), ""},
      {"the later point at or below 200", stable_points({150, 180, 190, 200}, 100), ""},
      {"the longer later creep wins", stable_points({500, 510, 520, 530, 530, 600, 610, 620, 630, 640}, 100),
       "The scale said stable while the weight kept changing, from 530 kg to 640 kg. The indicator may be tampered "
       "with."},
      {"an equal later creep does not replace", stable_points({500, 510, 520, 530, 530, 600, 610, 620}, 100),
       "The scale said stable while the weight kept changing, from 500 kg to 530 kg. The indicator may be tampered "
       "with."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WeighingInput input = quiet_input();
    input.lock.weight = 500;
    // The longest creep is reported. In the ten-point trace the first run has three changes and
    // the run from 530 to 640 has five, so the second wins. With three changes each the first is
    // kept, the opposite of weight_shift, where a tie goes to the later run.
    input.snapshot.trace = c.trace;
    const json checks = weighing_checks(input);
    if (c.message.empty()) {
      EXPECT_EQ(message_of(checks, "weight_creep"), "(no weight_creep)");
    } else {
      EXPECT_EQ(message_of(checks, "weight_creep"), c.message);
    }
  }
}

TEST(WeighingChecks, ChecklistAndObservations) {
  // Two more than the ten observations that are kept, so the case shows that the first ten stay
  // and the rest are dropped.
  json twelve = json::array();
  for (int i = 1; i <= 12; ++i) twelve.push_back("thing " + std::to_string(i));
  struct Case {
    const char* name;
    json checklist;
    json checklist_object;
    std::vector<std::string> observations;
  } cases[] = {
      {"all four ticked, no seen",
       {{"no_person", true}, {"driver_out", true}, {"fully_on", true}, {"nothing_under", true}},
       {{"driver_out", true}, {"fully_on", true}, {"no_person", true}, {"nothing_under", true}},
       {}},
      {"not an object", json::array({true, true}),
       {{"driver_out", false}, {"fully_on", false}, {"no_person", false}, {"nothing_under", false}},
       {}},
      {"true only as JSON true",
       {{"no_person", 1}, {"driver_out", "true"}, {"fully_on", true}},
       {{"driver_out", false}, {"fully_on", true}, {"no_person", false}, {"nothing_under", false}},
       {}},
      {"twelve texts keep ten", {{"seen", twelve}},
       {{"driver_out", false}, {"fully_on", false}, {"no_person", false}, {"nothing_under", false}},
       {"thing 1", "thing 2", "thing 3", "thing 4", "thing 5", "thing 6", "thing 7", "thing 8", "thing 9",
        "thing 10"}},
      {"blanks skipped, line breaks joined, non-texts skipped",
       {{"seen", json::array({"   ", "spare\n  tyre", 7, "\u3000water\u00a0in tank "})}},
       {{"driver_out", false}, {"fully_on", false}, {"no_person", false}, {"nothing_under", false}},
       {"spare tyre", "water in tank"}},
      {"cut to 150 characters", {{"seen", json::array({std::string(160, 'x')})}},
       {{"driver_out", false}, {"fully_on", false}, {"no_person", false}, {"nothing_under", false}},
       {std::string(150, 'x')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WeighingInput input = quiet_input();
    // The checklist is whatever JSON the screen sent, so malformed shapes are ordinary input here.
    // A tick counts only as JSON true: 1 and "true" are read as unticked, and an array in place of
    // the object leaves all four false. Ideographic and no-break spaces are treated as blanks in
    // the observations too.
    input.checklist = c.checklist;
    const json checks = weighing_checks(input);
    EXPECT_EQ(checks["checklist"], c.checklist_object);
    // An empty vector turns into an empty JSON array, so a missing "seen" must give [] and not
    // null.
    EXPECT_EQ(checks["observations"], json(c.observations));
    // One unticked item is enough for the flag, and its sentence does not say which. Observations
    // have no bearing on it.
    const bool all = c.checklist_object["driver_out"] && c.checklist_object["fully_on"] &&
                     c.checklist_object["no_person"] && c.checklist_object["nothing_under"];
    EXPECT_EQ(message_of(checks, "checklist"),
              all ? "(no checklist)" : "Not every check was ticked before the weight was locked.");
    if (!c.observations.empty()) {
      std::string joined;
      // Rebuilds the list as the sentence writes it: "spare tyre" and "water in tank" become
      // "spare tyre; water in tank".
      for (const auto& text : c.observations) joined += (joined.empty() ? "" : "; ") + text;
      EXPECT_EQ(message_of(checks, "observed"), "Seen on the vehicle: " + joined + ".");
    } else {
      EXPECT_EQ(message_of(checks, "observed"), "(no observed)");
    }
  }
}

// With no spot set the flag is no_photos, even if photos were passed. With spots set, photo_failed
// is raised when a failure is listed or when nothing was saved, so one photo saved beside one
// failure is still flagged. The failures are joined by a blank, and with none listed the sentence
// ends after its colon.
TEST(WeighingChecks, Photos) {
  struct Case {
    const char* name;
    std::size_t spots;
    std::size_t saved;
    std::vector<std::string> failed;
    std::string code;
    std::string message;
  } cases[] = {
      {"no spot set, photos passed", 0, 2, {}, "no_photos", "No weighbridge camera is set, so no photos were taken at lock."},
      {"spots set, two saved", 2, 2, {}, "", ""},
      {"front and rear failed", 2, 0, {"front", "rear"}, "photo_failed", "Photos at lock are missing: front rear"},
      {"one saved, one failed", 2, 1, {"rear: The camera is busy."}, "photo_failed",
       "Photos at lock are missing: rear: The camera is busy."},
      {"none saved, none failed", 2, 0, {}, "photo_failed", "Photos at lock are missing: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WeighingInput input = quiet_input();
    input.camera_spots = c.spots;
    input.photos_saved = c.saved;
    input.failed = c.failed;
    const json checks = weighing_checks(input);
    if (c.code.empty()) {
      EXPECT_TRUE(checks["flags"].empty()) << checks["flags"].dump();
    } else {
      EXPECT_EQ(codes(checks), std::vector<std::string>{c.code});
      EXPECT_EQ(message_of(checks, c.code), c.message);
    }
  }
}

// The first argument switches the check on. When it is false there is no flag, not even for a
// failed check; when it is true, a missing check and a failed one give different flags, and a
// passed one gives none.
TEST(WeighingChecks, TestWeightVerdict) {
  testweight::TestCheck passed{"Block A", 1000, 1000, 5, true, "Ada", "2024-06-03T08:00:00Z", "pending"};
  // Copied from the passed check so that the two differ only in the verdict and the weight read.
  testweight::TestCheck failed = passed;
  failed.passed = false;
  failed.read = 1012.5;
  EXPECT_EQ(test_verdict(false, std::nullopt), std::nullopt);
  EXPECT_EQ(test_verdict(false, failed), std::nullopt);
  EXPECT_EQ(test_verdict(true, passed), std::nullopt);
  EXPECT_EQ(test_verdict(true, std::nullopt),
            check_flag("test_check_missing",
                       "No test-weight check was passed on this weighbridge today, so its accuracy wasn't confirmed."));
  EXPECT_EQ(test_verdict(true, failed),
            check_flag("test_check_failed", "Today's test-weight check failed: Block A read 1012.5 kg against 1000 kg."));

  // The verdict leads the flags, before every other.
  WeighingInput input = quiet_input();
  // The missing zero and the absent camera spots raise two more flags, so there is something for
  // the verdict to come before.
  input.snapshot.zero = std::nullopt;
  input.camera_spots = 0;
  input.test_check.flag = test_verdict(true, failed);
  EXPECT_EQ(codes(weighing_checks(input)), (std::vector<std::string>{"test_check_failed", "zero_missing", "no_photos"}));
}

// Above 600 points every second one is kept, plus the point of the lock. Of 601 points the even
// indices 0 to 600 make 301, and the lock at index 3 would be skipped, so it is added in its place
// for 302.
TEST(WeighingChecks, TraceSample) {
  std::vector<TracePoint> trace;
  for (std::uint64_t i = 0; i < 601; ++i) trace.push_back({i * 10, 1000.0 + static_cast<double>(i), i % 2 == 0});
  // The second argument is a time in milliseconds, not an index: with points 10 ms apart, 30 is
  // point 3.
  const auto sampled = sample_trace(trace, 3 * 10);  // point 3 is the lock
  ASSERT_EQ(sampled.size(), 302u);
  EXPECT_EQ(sampled[0], trace[0]);
  EXPECT_EQ(sampled[1], trace[2]);
  EXPECT_EQ(sampled[2], trace[3]);
  EXPECT_EQ(sampled[3], trace[4]);
  EXPECT_EQ(sampled.back(), trace[600]);

  // 600 points is the most that is kept without thinning. The lock time of 999'999 matches no
  // point, which must not matter when the trace is taken whole.
  trace.resize(600);
  EXPECT_EQ(sample_trace(trace, 999'999).size(), 600u);  // taken whole
  trace.resize(599);
  EXPECT_EQ(sample_trace(trace, 0).size(), 599u);

  WeighingInput input = quiet_input();
  input.lock.offset_ms = 7;
  // Infinity has no JSON form, so its weight is sent as null while the point keeps its time and
  // stable mark.
  input.snapshot.trace = {{0, 950, false}, {7, std::numeric_limits<double>::infinity(), true}};
  const json checks = weighing_checks(input);
  // Each point is written as an array of time, weight and stable mark, in that order.
  EXPECT_EQ(checks["trace"].dump(), "[[0,950.0,false],[7,null,true]]");
  EXPECT_EQ(checks["locked_ms"], 7);
}

}  // namespace
}  // namespace weighbridge
