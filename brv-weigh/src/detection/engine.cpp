// The detection engine: input checks, preparation, the phases, the parity follow-up.
#include "brv_weigh/detection/engine.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "detection/report_builder.h"
#include "detection/run.h"

namespace brv_weigh::detection {
namespace {

using namespace std::chrono_literals;
using internal::DetectionRun;
using internal::PlannedProbe;
using Duration = Instant::duration;

// Searches a list of serial settings for the one at which a known profile explains the incoming
// bytes. detect_settings checks the inputs, lets the engine prepare one attempt per setting and
// profile, runs the phases and builds the report from the shared DetectionRun. The phases go from
// a hint through short and longer listening to probing and a full scan, and stop early once a
// winner is found, unless the run is exhaustive. The first conclusive scan triggers a parity
// follow-up, which may hand the win to a related setting. Preparation must come before the phases,
// since they address settings by index.
constexpr std::uint64_t kMaxPerSettingMs = 60'000;
constexpr std::uint64_t kMaxTotalMs = 3'600'000;
constexpr std::uint64_t kMaxBytes = 65'536;
constexpr std::uint64_t kMaxTimingMs = 60'000;
constexpr std::uint64_t kMinProbeWaitMs = 20;

// Phase numbers are passed to scan_setting, sent with progress events and used as the key in
// add_timing, so each must stay distinct.
constexpr std::uint8_t kPhaseHint = 0;
constexpr std::uint8_t kPhaseFast = 1;
constexpr std::uint8_t kPhaseExtended = 2;
constexpr std::uint8_t kPhaseProbe = 3;
constexpr std::uint8_t kPhaseFull = 4;
constexpr std::uint8_t kPhaseFollow = 5;

// Zero is refused as well, so a limit cannot be switched off by setting it to 0.
bool in_range(std::uint64_t value, std::uint64_t max) { return value >= 1 && value <= max; }

// Gathers all failures instead of stopping at the first, so a caller can correct every limit in
// one go.
std::vector<std::string> limit_failures(const ScanLimits& limits) {
  std::vector<std::string> failures;
  if (!in_range(limits.per_setting_ms, kMaxPerSettingMs)) {
    failures.push_back(fmt::format("per_setting_ms must be 1 to {}", kMaxPerSettingMs));
  }
  if (!in_range(limits.total_ms, kMaxTotalMs)) failures.push_back(fmt::format("total_ms must be 1 to {}", kMaxTotalMs));
  if (!in_range(limits.max_bytes, kMaxBytes)) failures.push_back(fmt::format("max_bytes must be 1 to {}", kMaxBytes));
  return failures;
}

std::vector<std::string> timing_failures(const DetectionTiming& timing) {
  const std::pair<const char*, std::uint64_t> fields[] = {
      {"fast_ms", timing.fast_ms},
      {"extended_ms", timing.extended_ms},
      {"switch_settle_ms", timing.switch_settle_ms},
      {"probe_wait_ms", timing.probe_wait_ms},
      {"max_probe_wait_ms", timing.max_probe_wait_ms},
      {"max_follow_ms", timing.max_follow_ms},
  };
  std::vector<std::string> failures;
  for (const auto& [name, value] : fields) {
    if (!in_range(value, kMaxTimingMs)) failures.push_back(fmt::format("{} must be 1 to {}", name, kMaxTimingMs));
  }
  // Bounds that would contradict each other: a follow-up scan lasts from extended_ms to
  // max_follow_ms, and a probe waits from 20 ms to max_probe_wait_ms.
  if (in_range(timing.extended_ms, kMaxTimingMs) && in_range(timing.max_follow_ms, kMaxTimingMs) &&
      timing.extended_ms > timing.max_follow_ms) {
    failures.push_back("extended_ms must not be above max_follow_ms");
  }
  if (in_range(timing.max_probe_wait_ms, kMaxTimingMs) && timing.max_probe_wait_ms < kMinProbeWaitMs) {
    failures.push_back(fmt::format("max_probe_wait_ms must be at least {}", kMinProbeWaitMs));
  }
  return failures;
}

bool has_parity(const SerialSettings& s) { return s.parity != protocol::Parity::None; }

Duration millis(std::uint64_t ms) { return saturating_millis(ms); }

// Rounds down to whole milliseconds, so 1999 microseconds become 1. A negative duration becomes 0
// instead of wrapping to a huge unsigned number.
std::uint64_t whole_ms(Duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

class Engine {
 public:
  explicit Engine(DetectionRun& run) : run_(run) {}

  // Fills the run with settings, profiles and attempts, then sorts the settings into groups.
  // Probes can be derived only after the profiles are in place, and groups only after the settings
  // are.
  void prepare(const protocol::Registry& registry, std::span<const SerialSettings> candidates) {
    const auto& options = run_.options;
    for (const auto& candidate : candidates) {
      const bool seen = std::any_of(run_.settings.begin(), run_.settings.end(),
                                    [&](const internal::SettingState& s) { return s.settings == candidate; });
      // Duplicates are left out and the first occurrence keeps its place, so no setting is scanned
      // twice in one pass over the list.
      if (!seen) run_.settings.push_back(internal::SettingState{.settings = candidate});
    }
    for (auto& pipeline : registry.pipelines()) {
      if (options.include_drafts || pipeline->profile().status != protocol::ProfileStatus::Draft) {
        run_.profiles.push_back(std::move(pipeline));
      }
    }
    // Every setting gets an attempt for each profile in the same order, so an attempt index means
    // the same profile at every setting.
    for (auto& setting : run_.settings) {
      for (const auto& pipeline : run_.profiles) {
        internal::ProfileAttempt attempt;
        attempt.pipeline = pipeline;
        const auto& framing = pipeline->profile().framing;
        if (auto valid = framing.validate(); !valid) {
          // A profile with unusable framing stays in the list as a dead attempt that carries its
          // error. Leaving it out would shift the indexes and hide the reason from the scores.
          attempt.dead_error = valid.error();
        } else if (auto framer = framing::Framer::create(framing); !framer) {
          attempt.dead_error = framer.error().text();
        } else {
          attempt.framer = std::move(*framer);
        }
        setting.attempts.push_back(std::move(attempt));
      }
    }
    for (const auto& pipeline : run_.profiles) {
      run_.largest_frame_len = std::max<std::uint64_t>(
          run_.largest_frame_len,
          std::min<std::uint64_t>(pipeline->profile().framing.max_frame_len, std::numeric_limits<std::uint32_t>::max()));
    }
    // Without probe_commands the list stays empty, which turns off the probe phase and also the
    // probes of a hint. Probes given by the caller replace the derived ones entirely.
    if (options.probe_commands) {
      probes_ = options.probes.empty() ? derived_probes() : options.probes;
    }
    // Two is the floor, so a single decoded frame can never qualify a profile, whatever the
    // options ask for.
    run_.min_frames = std::max<std::uint64_t>(options.min_frames, 2);

    // Settings that some profile names as its own are tried first, in the order of the profiles.
    // The search in preferred keeps a setting named by two profiles from being listed twice.
    std::vector<std::size_t> preferred;
    for (const auto& pipeline : run_.profiles) {
      const auto& serial = pipeline->profile().serial;
      if (!serial) continue;
      for (std::size_t i = 0; i < run_.settings.size(); ++i) {
        if (run_.settings[i].settings == *serial && std::find(preferred.begin(), preferred.end(), i) == preferred.end()) {
          preferred.push_back(i);
        }
      }
    }
    std::vector<std::size_t> others;
    for (std::size_t i = 0; i < run_.settings.size(); ++i) {
      if (std::find(preferred.begin(), preferred.end(), i) == preferred.end()) others.push_back(i);
    }
    if (!preferred.empty()) groups_.push_back(std::move(preferred));
    if (!others.empty()) groups_.push_back(std::move(others));
  }

  // Takes each group through its phases before starting the next, so the preferred settings get
  // their longer listening before the others are tried at all. Between phases it stops when the
  // run is over or, unless exhaustive, when there is a winner.
  void run_phases() {
    if (run_.options.hint) hint_phase(*run_.options.hint);
    const auto thoroughness = run_.options.thoroughness;
    const bool exhaustive = thoroughness == Thoroughness::Exhaustive;
    const auto stop_groups = [&] { return !run_.going_on() || (winner_ && !exhaustive); };
    for (const auto& group : groups_) {
      if (!run_.going_on() || (winner_ && !exhaustive)) break;
      run_phase(kPhaseFast, group, millis(run_.options.timing.fast_ms));
      if (stop_groups()) break;
      if (thoroughness != Thoroughness::Quick) {
        // Settings that have already received bytes go first in the longer scan, since they are
        // the likeliest to reach a verdict before the total time runs out.
        std::vector<std::size_t> heard;
        std::vector<std::size_t> silent;
        for (const auto i : group) (run_.settings[i].bytes_received > 0 ? heard : silent).push_back(i);
        heard.insert(heard.end(), silent.begin(), silent.end());
        run_phase(kPhaseExtended, heard, millis(run_.options.timing.extended_ms));
        if (stop_groups()) break;
      }
      const bool nothing_anywhere = std::none_of(run_.settings.begin(), run_.settings.end(),
                                                 [](const internal::SettingState& s) { return s.bytes_received > 0; });
      // Probing is a last resort for a silent line: one byte at any setting, even one outside this
      // group, turns it off unless the run is exhaustive.
      if (!probes_.empty() && (nothing_anywhere || exhaustive)) {
        std::vector<std::size_t> silent;
        for (const auto i : group) {
          // Settings that received data on their own are not probed, even in an exhaustive run.
          if (run_.settings[i].bytes_received == 0) silent.push_back(i);
        }
        run_phase(kPhaseProbe, silent, Duration::zero());
      }
    }
    // The full scan covers all groups in one list, and run_phase skips the settings that were
    // rejected on the way.
    if (run_.going_on() && thoroughness != Thoroughness::Quick && (exhaustive || !winner_)) {
      std::vector<std::size_t> all;
      for (const auto& group : groups_) all.insert(all.end(), group.begin(), group.end());
      run_phase(kPhaseFull, all, millis(run_.options.limits.per_setting_ms));
    }
  }

  std::optional<std::size_t> winner() const { return winner_; }
  HintOutcome hint_outcome() const { return hint_outcome_; }
  std::uint8_t follow_phase() const { return follow_phase_; }
  std::vector<PhaseTiming> phases() const { return phases_; }

 private:
  std::vector<Probe> derived_probes() const {
    std::vector<Probe> probes;
    for (const auto& pipeline : run_.profiles) {
      for (const auto& command : pipeline->profile().commands) {
        // Only commands marked read_only are sent on the engine's own account, so that detection
        // does not change the state of a device.
        if (!command.read_only || command.bytes.empty()) continue;
        // Profiles often share a command. Equal bytes are sent once, under the first profile that
        // has them.
        const bool seen = std::any_of(probes.begin(), probes.end(), [&](const Probe& p) { return p.bytes == command.bytes; });
        if (!seen) probes.push_back(Probe{pipeline->profile().id, command.name, command.bytes});
      }
    }
    return probes;
  }

  std::vector<PlannedProbe> plan(const std::vector<Probe>& probes) const {
    std::vector<PlannedProbe> planned;
    for (const auto& probe : probes) planned.push_back(internal::plan_probe(run_, probe));
    return planned;
  }

  // The probes for a probe-phase scan: those whose profile's serial section is this setting first.
  std::vector<Probe> probes_for(const SerialSettings& setting) const {
    std::vector<Probe> first;
    std::vector<Probe> rest;
    for (const auto& probe : probes_) {
      const protocol::Pipeline* pipeline = run_.find_profile(probe.profile_id);
      const bool own = pipeline && pipeline->profile().serial && *pipeline->profile().serial == setting;
      (own ? first : rest).push_back(probe);
    }
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
  }

  // A phase can run once per group, so repeated calls add to one entry. A setting scanned in two
  // runs of the same phase counts twice.
  void add_timing(std::uint8_t phase, std::uint64_t settings, Duration spent) {
    auto entry = std::find_if(phases_.begin(), phases_.end(), [&](const PhaseTiming& t) { return t.phase == phase; });
    if (entry == phases_.end()) {
      phases_.push_back(PhaseTiming{settings, whole_ms(spent), phase});
    } else {
      entry->settings += settings;
      entry->ms += whole_ms(spent);
    }
  }

  void phase_started(std::uint8_t phase) {
    run_.emit({.kind = DetectionProgress::Kind::PhaseStarted, .phase = phase});
  }

  // Scans the hinted setting before anything else. It can end the search at once, start the parity
  // follow-up, or leave the search to go on with the evidence gathered here still counted.
  void hint_phase(const SettingsHint& hint) {
    const auto found = std::find_if(run_.settings.begin(), run_.settings.end(),
                                    [&](const internal::SettingState& s) { return s.settings == hint.settings; });
    // A hint outside the candidates is reported but never scanned, so the caller's list stays the
    // limit of what is tried.
    if (found == run_.settings.end()) {
      hint_outcome_ = HintOutcome::NotListed;
      return;
    }
    const auto index = static_cast<std::size_t>(found - run_.settings.begin());
    std::vector<Probe> probes;
    if (const protocol::Pipeline* pipeline = run_.find_profile(hint.profile_id)) {
      const auto kind = pipeline->profile().mode.kind();
      // A device in these modes may stay silent until asked, so the probes of the hinted profile
      // go along with the scan.
      if (kind == protocol::CommMode::Kind::Poll || kind == protocol::CommMode::Kind::OnDemand) {
        for (const auto& probe : probes_) {
          if (probe.profile_id == hint.profile_id) probes.push_back(probe);
        }
      }
    }
    Duration duration = millis(run_.options.timing.extended_ms);
    if (hint.interval_ms) {
      // Leaves room for one and a half intervals plus 300 ms. An interval of 2000 ms gives 3300
      // ms, used only if that is longer than extended_ms.
      const double ms = 1.5 * static_cast<double>(*hint.interval_ms) + 300.0;
      const Duration by_interval =
          ms >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()) ? Duration::max()
                                                                                : millis(static_cast<std::uint64_t>(ms));
      duration = std::max(duration, by_interval);
    }
    phase_started(kPhaseHint);
    const Instant started = run_.now();
    const std::uint8_t code = internal::scan_setting(run_, index, kPhaseHint, duration, plan(probes));
    add_timing(kPhaseHint, 1, elapsed_since(started, run_.now()));

    if (code >= kScanRejected) {
      hint_outcome_ = HintOutcome::Undecided;
    } else {
      const auto best = internal::best_score(run_, run_.settings[index]);
      // Confirmed needs the hinted profile itself to rank first and qualify. Any other result of a
      // scan that was not undecided counts as OtherProfile.
      hint_outcome_ = best && best->qualifies && best->profile_id == hint.profile_id ? HintOutcome::Confirmed
                                                                                        : HintOutcome::OtherProfile;
    }
    // A confirmed hint with the trusted flag wins without the parity follow-up; setting followed_
    // keeps a later phase from starting one. An exhaustive run takes the normal path instead.
    if (hint_outcome_ == HintOutcome::Confirmed && hint.trusted &&
        run_.options.thoroughness != Thoroughness::Exhaustive) {
      winner_ = index;
      follow_phase_ = kPhaseHint;
      followed_ = true;
      return;
    }
    // A hint that decided nothing is no winner: the search goes on as without it.
    if (code <= kScanSeveralAlike) follow_up(index, kPhaseHint);
  }

  void run_phase(std::uint8_t phase, const std::vector<std::size_t>& list, Duration duration) {
    const bool exhaustive = run_.options.thoroughness == Thoroughness::Exhaustive;
    phase_started(phase);
    const Instant started = run_.now();
    std::uint64_t scanned = 0;
    for (const auto index : list) {
      // follow_up sets winner_ inside this loop, so the check stands at the top of each round and
      // the rest of the list is skipped.
      if (winner_ && !exhaustive) break;
      if (run_.settings[index].rejection) continue;
      const auto probes = phase == kPhaseProbe ? plan(probes_for(run_.settings[index].settings))
                                               : std::vector<PlannedProbe>{};
      const std::uint8_t code = internal::scan_setting(run_, index, phase, duration, probes);
      ++scanned;
      // Scan codes are compared by their order: everything up to kScanSeveralAlike is conclusive.
      // Only the first conclusive scan leads to a follow-up.
      if (code <= kScanSeveralAlike && !followed_) follow_up(index, phase);
      if (!run_.going_on()) break;
    }
    if (scanned > 0) add_timing(phase, scanned, elapsed_since(started, run_.now()));
  }

  // The parity follow-up: an 8-bit form without parity, equally clear, is preferred.
  void follow_up(std::size_t index, std::uint8_t phase) {
    // Set before any early return, so the follow-up counts as done even when it finds nothing to
    // compare.
    followed_ = true;
    if (follow_phase_ == kNoPhase) follow_phase_ = phase;
    // An exhaustive run records the phase but names no winner here, so winner() stays empty and
    // the scans go on.
    if (run_.options.thoroughness == Thoroughness::Exhaustive) return;
    // The setting wins for now. Each return below keeps it, and only a clear sibling without
    // parity replaces it.
    winner_ = index;
    const auto& found = run_.settings[index].settings;
    const bool line_errors = std::any_of(run_.settings.begin(), run_.settings.end(), [](const internal::SettingState& s) {
      return s.line_errors.value_or(0) > 0;
    });
    const auto best = internal::best_score(run_, run_.settings[index]);
    if (line_errors || !has_parity(found) || !run_.going_on() || !best || !best->qualifies) return;

    std::vector<std::size_t> siblings;
    for (std::size_t i = 0; i < run_.settings.size(); ++i) {
      const auto& s = run_.settings[i].settings;
      if (i == index || s.baud_rate != found.baud_rate || s.stop_bits != found.stop_bits ||
          s.flow_control != found.flow_control) {
        continue;
      }
      // Siblings are the other parity with the same data bits, and 8 data bits without parity. For
      // 7E1 these are 7O1 and 8N1, while 7N1 and 8E1 are passed over.
      if (has_parity(s) ? s.data_bits == found.data_bits : s.data_bits == 8) siblings.push_back(i);
    }
    if (siblings.empty()) return;
    phase_started(kPhaseFollow);
    const Instant started = run_.now();
    std::vector<PlannedProbe> probes;
    // A device that spoke only when asked would be silent at the siblings too, so the probe that
    // got an answer is sent again.
    if (run_.answered_probe) probes.push_back(internal::plan_probe(run_, *run_.answered_probe));
    std::uint64_t scanned = 0;
    for (const auto sibling : siblings) {
      if (!run_.going_on()) break;
      // A sibling gets half as much time again as the found setting used: 4 s there means 6 s
      // here, held between extended_ms and max_follow_ms.
      const auto spent = std::chrono::duration<double>(run_.settings[index].time).count() * 1.5;
      const Duration lower = millis(run_.options.timing.extended_ms);
      const Duration upper = millis(run_.options.timing.max_follow_ms);  // not below `lower`: checked
      // Compared as floating-point seconds before the cast, so a very long time cannot overflow
      // the tick count.
      const Duration wanted = spent >= std::chrono::duration<double>(upper).count()
                                  ? upper
                                  : std::chrono::duration_cast<Duration>(std::chrono::duration<double>(spent));
      // std::clamp requires that the lower bound is not above the upper one, and the max keeps
      // that true on its own.
      const Duration duration = std::clamp(wanted, lower, std::max(lower, upper));
      const std::uint8_t code = internal::scan_setting(run_, sibling, kPhaseFollow, duration, probes);
      ++scanned;
      // A sibling that also has parity is scanned but never takes over, and SeveralAlike is not
      // enough either.
      if (!has_parity(run_.settings[sibling].settings) && code == kScanClear) {
        winner_ = sibling;
        break;
      }
    }
    if (scanned > 0) add_timing(kPhaseFollow, scanned, elapsed_since(started, run_.now()));
  }

  // Held by reference, so the run must outlive the engine; detect_settings keeps both on its stack
  // in that order.
  DetectionRun& run_;
  std::vector<Probe> probes_;
  // Lists of indexes into run_.settings, which must therefore not be reordered or shortened after
  // prepare.
  std::vector<std::vector<std::size_t>> groups_;
  std::optional<std::size_t> winner_;
  bool followed_ = false;
  HintOutcome hint_outcome_ = HintOutcome::NoHint;
  std::uint8_t follow_phase_ = kNoPhase;
  std::vector<PhaseTiming> phases_;
};

}  // namespace

// Stops at the first kind of problem: limits, then timing, then an empty candidate list. Within
// one kind all messages are joined.
error::Status check_detection_inputs(std::span<const SerialSettings> candidates, const DetectionOptions& options) {
  const auto join = [](const std::vector<std::string>& failures) { return fmt::format("{}", fmt::join(failures, "; ")); };
  if (const auto failures = limit_failures(options.limits); !failures.empty()) {
    return std::unexpected(error::Error::Config{"scan limits: " + join(failures)});
  }
  if (const auto failures = timing_failures(options.timing); !failures.empty()) {
    return std::unexpected(error::Error::Config{"detection timing: " + join(failures)});
  }
  if (candidates.empty()) return std::unexpected(error::Error::Config{"no serial settings to scan"});
  return {};
}

error::Result<DetectionReport> detect_settings(const protocol::Registry& registry,
                                               std::span<const SerialSettings> candidates,
                                               const DetectionOptions& options, PortStream& stream) {
  // Bad input returns here before the stream is used, so it is neither read nor closed in that
  // case.
  if (auto checked = check_detection_inputs(candidates, options); !checked) return std::unexpected(checked.error());

  DetectionRun run(options, stream);
  run.start = run.now();
  // The deadline counts from before preparation, so time spent building framers comes out of the
  // same total.
  run.deadline = run.start + millis(options.limits.total_ms);
  Engine engine(run);
  engine.prepare(registry, candidates);
  engine.run_phases();
  // An outcome already present says why the run ended early and must not be overwritten.
  if (!run.outcome) run.outcome = RunOutcome::Completed;
  stream.close();

  internal::RunSummary summary{engine.winner(), engine.hint_outcome(), engine.follow_phase(), engine.phases()};
  return internal::build_report(run, summary);
}

}  // namespace brv_weigh::detection
