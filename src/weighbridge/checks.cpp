/*
 * Judges one weighing from its trace of readings, zero, checklist, photos and test check, and
 * gives the result as a JSON object. `weighing_checks` drives the work: each helper returns a flag
 * or nothing, and the flags found are collected in a fixed order. The two trace helpers look for
 * opposite patterns, one for a weight that held still at another value, the other for stable
 * readings that kept changing. Both read the full trace; the thinned copy from `sample_trace` is
 * only for the result. Nothing is kept between calls.
 */
#include "weighbridge/checks.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "util/number_text.h"
#include "util/text.h"

namespace weighbridge {
namespace {

using serial::TracePoint;

std::string kg_text(double kg) { return util::shortest_decimal(kg); }

template <class... Args>
std::string sentence(std::string_view text, const Args&... args) {
  // The text arrives as a parameter, so fmt cannot check it at compile time; placeholders that do
  // not fit the arguments throw when the sentence is made.
  return fmt::format(fmt::runtime(text), args...);
}

// One stretch of stable readings of exactly one weight.
struct Run {
  double kg = 0;
  std::uint64_t first_ms = 0;
  std::uint64_t last_ms = 0;

  // The first comparison guards the unsigned subtraction, which would wrap to a huge span if the
  // time went backwards. It also rules out a run of a single reading.
  bool settled() const { return last_ms > first_ms && last_ms - first_ms >= SETTLED_MS; }
};

std::vector<Run> settled_runs(const std::vector<TracePoint>& trace) {
  std::vector<Run> settled;
  std::optional<Run> current;
  const auto close = [&] {
    if (current && current->settled()) settled.push_back(*current);
    current.reset();
  };
  for (const TracePoint& point : trace) {
    if (!point.stable) {
      // An unstable reading ends the run even if the same weight returns: 5000 kg at 0 and 400 ms,
      // an unstable reading, then 5000 kg at 900 ms make two runs, and the second does not add to
      // the first.
      close();
    } else if (current && point.kg == current->kg) {
      current->last_ms = point.ms;
    } else {
      close();
      current = Run{point.kg, point.ms, point.ms};
    }
  }
  // A run that reaches the end of the trace has no later reading to close it.
  close();
  return settled;
}

std::optional<nlohmann::json> weight_shift(const std::vector<TracePoint>& trace, double locked_kg) {
  std::optional<Run> widest;
  double widest_gap = 0;
  for (const Run& run : settled_runs(trace)) {
    // Weights at or below the on-bridge limit are passed over, so an empty bridge before or after
    // the weighing is not taken for a shift.
    if (!(run.kg > serial::ON_BRIDGE_KG) || run.kg == locked_kg) continue;
    const double gap = std::fabs(run.kg - locked_kg);
    // On equal gaps the later run wins. With 12000 kg locked and settled runs at 12500 and 11000,
    // both above the limit, the gaps are 500 and 1000, so the sentence names 11000, 1000 and
    // 12000.
    if (!widest || gap >= widest_gap) {
      widest = run;
      widest_gap = gap;
    }
  }
  if (!widest) return std::nullopt;
  return check_flag("weight_shift", sentence(WEIGHT_SHIFT, kg_text(widest->kg), kg_text(widest_gap), kg_text(locked_kg)));
}

std::optional<nlohmann::json> weight_creep(const std::vector<TracePoint>& trace) {
  std::size_t best_changes = 0, best_from = 0, best_to = 0;
  std::size_t changes = 0, run_from = 0;
  // Goes one step past the last reading, where `change` is false, so that a series reaching the
  // end is counted too. Stable readings 5000, 5010, 5020, 5020 above the limit give two changes
  // from index 0 to 2; the repeated weight ends the series. Rises and falls count alike, and
  // between series of equal length the first is kept.
  for (std::size_t i = 1; i <= trace.size(); ++i) {
    const bool change = i < trace.size() && trace[i - 1].stable && trace[i].stable && trace[i - 1].kg != trace[i].kg &&
                        trace[i].kg > CREEP_ABOVE_KG;
    if (change) {
      if (changes == 0) run_from = i - 1;
      ++changes;
      continue;
    }
    if (changes >= CREEP_CHANGES && changes > best_changes) {
      best_changes = changes;
      best_from = run_from;
      best_to = i - 1;
    }
    changes = 0;
  }
  if (best_changes == 0) return std::nullopt;
  return check_flag("weight_creep", sentence(WEIGHT_CREEP, kg_text(trace[best_from].kg), kg_text(trace[best_to].kg)));
}

std::optional<nlohmann::json> zero_flag(const std::optional<double>& zero) {
  if (!zero) return check_flag("zero_missing", ZERO_MISSING);
  if (*zero == 0) return std::nullopt;
  return check_flag("zero_off", sentence(ZERO_OFF, kg_text(*zero)));
}

std::optional<nlohmann::json> photo_flag(const WeighingInput& input) {
  if (input.camera_spots == 0) return check_flag("no_photos", NO_PHOTOS);
  // With cameras present, one failure is enough for a flag even when other photos were saved, and
  // so is having no saved photo at all.
  if (input.photos_saved > 0 && input.failed.empty()) return std::nullopt;
  return check_flag("photo_failed", sentence(PHOTO_FAILED, fmt::join(input.failed, " ")));
}

bool ticked(const nlohmann::json& checklist, const char* key) {
  const auto found = checklist.find(key);
  // Only a JSON true counts as ticked; an absent key, 1 or "true" does not.
  return found != checklist.end() && found->is_boolean() && found->get<bool>();
}

nlohmann::json number_or_null(double value) {
  // JSON has no form for infinity or NaN, so such a reading is stored as null.
  if (!std::isfinite(value)) return nullptr;
  return value;
}

}  // namespace

nlohmann::json check_flag(std::string_view code, std::string_view message) {
  return {{"code", code}, {"message", message}};
}

std::optional<nlohmann::json> test_verdict(bool has_test_weights, const std::optional<testweight::TestCheck>& today) {
  // Without test weights no check can be expected, so its absence is not flagged.
  if (!has_test_weights) return std::nullopt;
  if (!today) return check_flag("test_check_missing", TEST_CHECK_MISSING);
  if (today->passed) return std::nullopt;
  return check_flag("test_check_failed",
                    sentence(TEST_CHECK_FAILED, today->test_weight_name, kg_text(today->read), kg_text(today->expected)));
}

Checklist read_checklist(const nlohmann::json& checklist) {
  Checklist read;
  if (!checklist.is_object()) return read;
  read.no_person = ticked(checklist, "no_person");
  read.driver_out = ticked(checklist, "driver_out");
  read.fully_on = ticked(checklist, "fully_on");
  read.nothing_under = ticked(checklist, "nothing_under");
  const auto seen = checklist.find("seen");
  if (seen == checklist.end() || !seen->is_array()) return read;
  for (const nlohmann::json& element : *seen) {
    // Counts the observations kept, so blank or non-text elements do not use up a place.
    if (read.seen.size() == MAX_OBSERVATIONS) break;
    if (!element.is_string()) continue;
    const auto words = util::split_white_space(element.get_ref<const std::string&>());
    if (words.empty()) continue;
    // White space is collapsed before the cut, so the character limit is spent on words: "oil   on
    // deck" becomes "oil on deck".
    const std::string line = fmt::format("{}", fmt::join(words, " "));
    read.seen.emplace_back(util::first_chars(line, OBSERVATION_CHARS));
  }
  return read;
}

std::vector<TracePoint> sample_trace(const std::vector<TracePoint>& trace, std::uint64_t locked_ms) {
  const std::size_t n = trace.size();
  // Division rounded up, and at least 1. If TRACE_SAMPLE_POINTS were 100, 250 readings would give
  // (250 + 99) / 100 = 3, so every third is kept, 84 in all. The last reading and those at the
  // locked time are kept whatever their index, so the result can slightly exceed the limit.
  const std::size_t step = std::max<std::size_t>(1, (n + TRACE_SAMPLE_POINTS - 1) / TRACE_SAMPLE_POINTS);
  std::vector<TracePoint> sampled;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % step == 0 || i + 1 == n || trace[i].ms == locked_ms) sampled.push_back(trace[i]);
  }
  return sampled;
}

nlohmann::json weighing_checks(const WeighingInput& input) {
  const std::vector<TracePoint>& trace = input.snapshot.trace;
  const Checklist checklist = read_checklist(input.checklist);

  nlohmann::json flags = nlohmann::json::array();
  const auto add = [&](std::optional<nlohmann::json> flag) {
    if (flag) flags.push_back(std::move(*flag));
  };
  // The order of these calls is the order of the flags in the result.
  add(input.test_check.flag);
  add(zero_flag(input.snapshot.zero));
  add(weight_shift(trace, input.lock.weight));
  add(weight_creep(trace));
  if (!checklist.all_ticked()) add(check_flag("checklist", CHECKLIST_NOT_TICKED));
  if (!checklist.seen.empty()) add(check_flag("observed", sentence(OBSERVED, fmt::join(checklist.seen, "; "))));
  add(photo_flag(input));

  nlohmann::json sampled = nlohmann::json::array();
  for (const TracePoint& point : sample_trace(trace, input.lock.offset_ms)) {
    sampled.push_back(nlohmann::json::array({point.ms, number_or_null(point.kg), point.stable}));
  }

  nlohmann::json checks = nlohmann::json::object();
  checks["checklist"] = {{"driver_out", checklist.driver_out},
                         {"fully_on", checklist.fully_on},
                         {"no_person", checklist.no_person},
                         {"nothing_under", checklist.nothing_under}};
  checks["flags"] = std::move(flags);
  checks["locked_ms"] = input.lock.offset_ms;
  checks["observations"] = checklist.seen;
  checks["operator"] = input.test_check.operator_info;
  checks["trace"] = std::move(sampled);
  // A missing zero and one that is not finite both become null here; the flags tell them apart as
  // `zero_missing` and `zero_off`.
  checks["zero"] = {{"weight", input.snapshot.zero ? number_or_null(*input.snapshot.zero) : nullptr}};
  return checks;
}

}  // namespace weighbridge
