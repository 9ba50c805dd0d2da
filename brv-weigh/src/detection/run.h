// File: detection/run.h (private to the library)
//
// The state of one detection run (`DetectionRun`), one candidate setting (`SettingState`) and one
// profile on one setting (`ProfileAttempt`), and the operations the engine uses on them: scanning
// a setting, judging it and scoring its profiles. The engine (engine.cpp) decides which settings
// are scanned, when and for how long; stream.cpp scans; attempt.cpp accounts, scores and judges.
//
// Thread-safety: one run lives on one thread. Units: instants of the stream's clock; bytes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brv_weigh/detection/options.h"
#include "brv_weigh/detection/port_stream.h"
#include "brv_weigh/detection/report.h"
#include "brv_weigh/framing.h"
#include "brv_weigh/instant.h"
#include "brv_weigh/protocol/pipeline.h"
#include "brv_weigh/reading.h"

namespace brv_weigh::detection::internal {

// A reading's class: its unit and the number of decimals of its weight; readings without a weight
// share the class `kNoWeight`.
using ReadingClass = std::pair<int, std::uint32_t>;
inline constexpr ReadingClass kNoWeight{-2, 0};
ReadingClass class_of(const reading::Reading& reading);

struct HeldReading {
  reading::Reading reading;
  Instant at;
};

// One profile on one setting.
struct ProfileAttempt {
  std::shared_ptr<const protocol::Pipeline> pipeline;
  std::optional<framing::Framer> framer;  // none: dead
  std::string dead_error;                 // the framing's refusal, when dead

  std::uint64_t frames = 0;
  std::uint64_t decoded = 0;
  std::uint64_t failed = 0;
  std::uint64_t first_frames_dropped = 0;
  std::uint64_t discarded = 0;
  std::uint64_t frames_since_switch = 0;
  std::uint64_t leading_discarded = 0;
  std::optional<Instant> first_counted_at;
  std::optional<Instant> last_counted_at;
  std::optional<Instant> last_decode_at;
  std::optional<std::string> first_failure;
  std::optional<reading::Reading> example;
  bool example_from_held = false;
  std::optional<HeldReading> held;
  bool hold_first = true;
  std::map<ReadingClass, std::uint64_t> histogram;

  bool live() const { return framer.has_value(); }
  const protocol::Profile& profile() const { return pipeline->profile(); }
  // The derived figures: a held reading counts as a decoded frame, a dead attempt as one failed.
  std::uint64_t frames_total() const { return frames + (held ? 1 : 0) + (live() ? 0 : 1); }
  std::uint64_t decoded_total() const { return decoded + (held ? 1 : 0); }
  std::uint64_t failed_total() const { return frames_total() - decoded_total(); }
  std::uint64_t weighed() const;
  std::uint64_t largest_class() const;
  std::size_t class_count() const;
  // Live, no failed frame, no discarded byte, at most one reading class.
  bool clean() const;
  // The mean time between counted readings, with 2 to 2^32 of them.
  std::optional<Instant::duration> mean_interval() const;
};

// One candidate setting, kept for the whole run.
struct SettingState {
  SerialSettings settings;
  std::optional<std::uint64_t> line_errors;
  std::vector<ProfileAttempt> attempts;  // one per eligible profile, in registry order
  bytes::Bytes captured;                 // at most max_bytes
  std::vector<std::string> probes_sent;  // each name once
  std::optional<std::string> error;      // the last transport error
  std::optional<std::string> rejection;  // evidence; later phases skip the setting
  Instant::duration time{};              // spent scanning it
  std::uint64_t bytes_received = 0;
  std::uint64_t frames_cut = 0;  // by any profile's framer, for probe answers
  bool tried = false;
};

enum class Verdict : std::uint8_t { Clear, SeveralAlike, Rejected, NotEnough, NoDecode };

struct Judgement {
  Verdict verdict = Verdict::NoDecode;
  std::string evidence;  // with Rejected
};

// A probe with the wait for its answer.
struct PlannedProbe {
  Probe probe;
  Instant::duration wait{};
};

struct DetectionRun {
  DetectionRun(const DetectionOptions& opts, PortStream& port) : options(opts), stream(port) {}

  const DetectionOptions& options;
  PortStream& stream;
  std::uint64_t min_frames = 2;  // effective: at least 2
  std::vector<std::shared_ptr<const protocol::Pipeline>> profiles;  // eligible, registry order
  std::uint64_t largest_frame_len = 0;
  Instant start{};
  Instant deadline{};
  std::optional<RunOutcome> outcome;  // going on while unset
  std::uint64_t switched_in_place = 0;
  std::uint64_t reopened = 0;
  std::vector<ScanRecord> scans;
  std::optional<Probe> answered_probe;
  std::vector<SettingState> settings;  // de-duplicated candidates, in candidate order

  Instant now() const { return stream.clock().monotonic(); }
  bool going_on() const { return !outcome.has_value(); }
  // Sets the outcome when the cancel flag is set or the deadline has passed; answers going_on().
  bool check_stop();
  std::uint64_t elapsed_ms() const;
  void emit(DetectionProgress event) const;
  // The best qualifying score over all settings so far.
  std::optional<double> best_qualifying_score() const;
  // The eligible pipeline of `profile_id` (the highest version), or null.
  const protocol::Pipeline* find_profile(const std::string& profile_id) const;
};

// --- attempt.cpp: accounting, scores, verdicts ---

// Starts a scan of the setting's attempts: a held reading is counted, framers are emptied, the
// first frame is held again.
void reset_for_scan(SettingState& setting);
// Pushes `chunk` (or flushes) through the attempt's framer at `now` and accounts what it cuts,
// decoding each frame; `cut` grows by the frames cut. REQUIRES: attempt.framer.
void push_and_account(ProfileAttempt& attempt, bytes::ByteView chunk, Instant now, std::uint64_t& cut);
void flush_and_account(ProfileAttempt& attempt, Instant now, std::uint64_t& cut);
// The frames a profile must decode: m, plus 2 for a binary decoder without a real checksum.
std::uint64_t required_frames(const DetectionRun& run, const protocol::Profile& profile);
ProfileScore score_of(const DetectionRun& run, const SettingState& setting, const ProfileAttempt& attempt);
// Every attempt's score with the index of its attempt, in score order.
std::vector<std::pair<ProfileScore, std::size_t>> ordered_scores(const DetectionRun& run, const SettingState& setting);
std::optional<ProfileScore> best_score(const DetectionRun& run, const SettingState& setting);
// The verdict of a setting, given the current scan's line-error count.
Judgement judge(const DetectionRun& run, const SettingState& setting, std::optional<std::uint64_t> scan_line_errors);

// --- stream.cpp: scanning one setting ---

// Scans one setting for `duration` with `probes`; answers the outcome code 0 to 5 and appends the
// scan's record to the run's log. Never fails.
std::uint8_t scan_setting(DetectionRun& run, std::size_t setting, std::uint8_t phase, Instant::duration duration,
                          const std::vector<PlannedProbe>& probes);
// The wait for a probe's answer: its profile's response timeout where its mode has one, else
// `probe_wait_ms`, within 20 ms and `max_probe_wait_ms`.
PlannedProbe plan_probe(const DetectionRun& run, const Probe& probe);

}  // namespace brv_weigh::detection::internal
