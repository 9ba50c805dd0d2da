// Ranking the tried settings and building the detection report.
#include "detection/report_builder.h"

#include <algorithm>
#include <limits>

namespace brv_weigh::detection::internal {
namespace {

constexpr std::size_t kHexBytes = 64;
constexpr double kConfidentScore = 0.85;

// A tried setting on its way through the ranking. index points into run.settings, and best and
// best_attempt are set together or not at all.
struct Ranked {
  std::size_t index = 0;
  std::optional<ProfileScore> best;
  std::optional<std::size_t> best_attempt;
  bool winner = false;
};

bool qualifies(const Ranked& r) { return r.best && r.best->qualifies; }
double score_of(const Ranked& r) { return r.best ? r.best->score : 0.0; }

bool is_plain_eight(const SerialSettings& s) { return s.data_bits == 8 && s.parity == protocol::Parity::None; }
bool is_seven_with_parity(const SerialSettings& s) { return s.data_bits == 7 && s.parity != protocol::Parity::None; }

// Whether the top two are told apart; may put the 8-bit form without parity first.
bool settle_top_two(const DetectionRun& run, std::vector<Ranked>& ranked) {
  if (ranked.size() < 2) return false;
  const Ranked& a = ranked[0];
  const Ranked& b = ranked[1];
  if (!a.best || !b.best || !a.best->qualifies || !b.best->qualifies) return false;
  // Only two settings that read the same profile can be a tie here; different profiles are told
  // apart by their ranking.
  if (a.best->profile_id != b.best->profile_id) return false;
  // The comparison is strict: with a margin of 0.05, scores of 0.92 and 0.90 tie. The engine's
  // winner is sorted first whatever its score, so the difference can be negative, which counts as
  // a tie too.
  if (!(a.best->score - b.best->score < run.options.tie_margin)) return false;
  const auto clean_here = [&](const Ranked& r) {
    const SettingState& setting = run.settings[r.index];
    // Reading best_attempt relies on the check above that best is present. A port that reports no
    // line-error count is treated as having none.
    return setting.attempts[*r.best_attempt].clean() && setting.line_errors.value_or(0) == 0;
  };
  if (!clean_here(a) || !clean_here(b)) return false;
  const auto& sa = run.settings[a.index].settings;
  const auto& sb = run.settings[b.index].settings;
  if (sa.baud_rate == sb.baud_rate) {
    // At one speed, seven data bits with parity and eight without take the same number of bits on
    // the wire, so both settings can decode the same stream. This pair is settled in favour of the
    // plain form, provided it uses no flow control.
    const bool b_plain = is_plain_eight(sb) && is_seven_with_parity(sa) && sb.flow_control == protocol::FlowControl::None;
    const bool a_plain = is_plain_eight(sa) && is_seven_with_parity(sb) && sa.flow_control == protocol::FlowControl::None;
    // a and b refer to the slots of ranked, so after the swap they name each other's entries. Both
    // flags are therefore worked out beforehand.
    if (b_plain) std::swap(ranked[0], ranked[1]);
    if (a_plain || b_plain) return false;
  }
  return true;
}

SettingReport setting_report(const SettingState& setting, const Ranked& ranked) {
  SettingReport report;
  report.settings = setting.settings;
  report.bytes = setting.captured;
  report.bytes_received = setting.bytes_received;
  report.probes_sent = setting.probes_sent;
  report.error = setting.error;
  report.best_score = score_of(ranked);
  report.text_ratio = text_ratio(setting.captured);
  auto guesses = guess_framing(setting.captured);
  if (!guesses.empty()) {
    // The confidence is copied before the guess is moved from on the next line.
    report.framing_confidence = guesses.front().confidence;
    report.framing = std::move(guesses.front());
  }
  // Short captures weigh less: 8 bytes give 0.25, 32 or more give 1.
  report.length_factor = static_cast<double>(std::min<std::size_t>(setting.captured.size(), 32)) / 32.0;
  // With a text ratio of 1.0, a framing confidence of 0.5 and 8 bytes, this is (0.4 + 0.3) * 0.25
  // = 0.175. It is separate from best_score, which comes from the profiles.
  report.score = (0.4 * report.text_ratio + 0.6 * report.framing_confidence) * report.length_factor;
  report.hex = bytes::hex_dump(bytes::ByteView(setting.captured).first(std::min(setting.captured.size(), kHexBytes)));
  return report;
}

SettingsMatch match_of(const DetectionRun& run, const SettingState& setting, bool uncertain) {
  SettingsMatch match;
  match.settings = setting.settings;
  for (auto& [score, index] : ordered_scores(run, setting)) match.profiles.push_back(std::move(score));
  match.framings = guess_framing(setting.captured);
  match.bytes_captured = setting.captured.size();
  const auto& p = match.profiles;
  const bool any_qualifies = !p.empty() && p.front().qualifies;
  // Ambiguity is between profiles on this one setting, whereas uncertain is between the top two
  // settings.
  match.ambiguous = p.size() >= 2 && p[0].qualifies && p[1].qualifies && p[0].score - p[1].score < run.options.tie_margin;
  match.unmatched = !any_qualifies;
  match.score = p.empty() ? 0.0 : p.front().score;
  // The order of the terms matters: !any_qualifies is true for an empty list and stops the
  // evaluation before p.front() is reached.
  match.needs_confirmation = uncertain || match.ambiguous || !any_qualifies || p.front().score < kConfidentScore ||
                             p.front().status == protocol::ProfileStatus::Draft;
  return match;
}

std::optional<std::uint64_t> frame_interval(const DetectionRun& run, std::optional<std::size_t> winner) {
  if (!winner) return std::nullopt;
  const auto scores = ordered_scores(run, run.settings[*winner]);
  if (scores.empty() || !scores.front().first.qualifies) return std::nullopt;
  // The second member of a score pair is the attempt's index in the setting, not its place in the
  // score order.
  const auto mean = run.settings[*winner].attempts[scores.front().second].mean_interval();
  if (!mean) return std::nullopt;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*mean).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

double text_ratio(bytes::ByteView bytes) {
  if (bytes.empty()) return 0;
  const auto text = std::count_if(bytes.begin(), bytes.end(), [](std::uint8_t b) {
    return (b >= 32 && b <= 126) || b == 0x02 || b == 0x03 || b == 0x09 || b == 0x0A || b == 0x0D;
  });
  return std::min(1.0, static_cast<double>(text) / static_cast<double>(bytes.size()));
}

DetectionReport build_report(const DetectionRun& run, const RunSummary& summary) {
  std::vector<Ranked> ranked;
  for (std::size_t i = 0; i < run.settings.size(); ++i) {
    if (!run.settings[i].tried) continue;
    // An absent winner compares unequal to every index, so no entry is marked then.
    Ranked entry{.index = i, .winner = summary.winner == i};
    auto scores = ordered_scores(run, run.settings[i]);
    if (!scores.empty()) {
      entry.best = std::move(scores.front().first);
      entry.best_attempt = scores.front().second;
    }
    ranked.push_back(std::move(entry));
  }
  // The engine's winner comes first, then qualifying settings, then higher scores. The stable sort
  // leaves equal entries in candidate order.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.winner != b.winner) return a.winner;
    if (qualifies(a) != qualifies(b)) return qualifies(a);
    return score_of(a) > score_of(b);
  });

  DetectionReport report;
  // This may swap the first two entries, so it has to run before the settings and matches are
  // copied out in rank order.
  report.uncertain = settle_top_two(run, ranked);
  for (const auto& entry : ranked) report.settings.push_back(setting_report(run.settings[entry.index], entry));
  for (const auto& entry : ranked) {
    if (report.matches.size() >= run.options.max_matches) break;
    const SettingState& setting = run.settings[entry.index];
    // Silent settings are listed among the settings but take up none of the max_matches places.
    if (setting.bytes_received == 0) continue;
    report.matches.push_back(match_of(run, setting, report.uncertain));
  }
  report.frame_interval_ms = frame_interval(run, summary.winner);
  report.phases = summary.phases;
  report.scans = run.scans;
  report.elapsed_ms = run.elapsed_ms();
  report.switched_in_place = run.switched_in_place;
  report.reopened = run.reopened;
  report.thoroughness = run.options.thoroughness;
  report.outcome = run.outcome.value_or(RunOutcome::Completed);
  report.totals = {.elapsed_ms = report.elapsed_ms, .outcome = report.outcome};
  report.hint_outcome = summary.hint_outcome;
  report.follow_phase = summary.follow_phase;
  // ranked holds one entry per tried setting, so the difference is the number never scanned.
  report.untried = static_cast<std::uint64_t>(run.settings.size() - ranked.size());
  run.emit({.kind = DetectionProgress::Kind::Finished, .phase = kNoPhase});
  return report;
}

}  // namespace brv_weigh::detection::internal
