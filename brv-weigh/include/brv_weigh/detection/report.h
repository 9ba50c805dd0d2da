// File: brv_weigh/detection/report.h
//
// What settings detection answers: `DetectionReport`, with every tried setting ranked
// (`SettingReport`), the best matches (`SettingsMatch`) with each profile's `ProfileScore` and the
// framing guesses of the captured bytes, a log of every scan (`ScanRecord`), the phase timings
// and the run's outcome.
//
// Thread-safety: plain values. Units: milliseconds, bytes; scores and ratios from 0 to 1.
//
//   const auto& top = report.matches.front();
//   if (!top.profiles.empty() && top.profiles.front().qualifies) offer(top.settings, top.profiles.front());
//   if (top.needs_confirmation) ask_to_check_readings();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brv_weigh/bytes.h"
#include "brv_weigh/detection/framing_guess.h"
#include "brv_weigh/detection/options.h"
#include "brv_weigh/protocol/profile.h"
#include "brv_weigh/reading.h"

namespace brv_weigh::detection {

// How a run ended.
enum class RunOutcome : std::uint8_t { Cancelled = 0, OutOfTime = 1, Completed = 2 };

// What became of the hint: none given; its settings are not among the candidates; its profile
// was confirmed; another profile answered; the hint scan decided nothing.
enum class HintOutcome : std::uint8_t { NoHint, NotListed, Confirmed, OtherProfile, Undecided };

// The outcome codes of one scan.
inline constexpr std::uint8_t kScanClear = 0;
inline constexpr std::uint8_t kScanSeveralAlike = 1;
inline constexpr std::uint8_t kScanRejected = 2;
inline constexpr std::uint8_t kScanNothingReceived = 3;
inline constexpr std::uint8_t kScanUndecided = 4;  // undecided, or stopped
inline constexpr std::uint8_t kScanPortFailure = 5;

// The phase numbers: 0 hint, 1 fast, 2 extended, 3 probe, 4 full, 5 parity follow-up.
inline constexpr std::uint8_t kNoPhase = 255;

struct PhaseTiming {
  std::uint64_t settings = 0;  // settings scanned
  std::uint64_t ms = 0;        // milliseconds spent
  std::uint8_t phase = 0;
};

// How well one profile reads what arrived at one setting.
struct ProfileScore {
  std::string profile_id;
  std::optional<reading::Reading> example;  // the first reading counted, else the held one
  std::optional<std::string> error;         // the framing's refusal, else the first decode failure
  double score = 0;
  std::uint64_t frames = 0;
  std::uint64_t decoded = 0;
  std::uint64_t failed = 0;
  std::uint64_t weighed = 0;        // readings counted by (unit, decimals) class
  std::uint64_t largest_class = 0;  // the largest such class
  std::uint32_t version = 0;
  bool checksummed = false;  // verified by a real checksum on enough frames
  bool qualifies = false;    // largest class at least the minimum frame count, score at least 0.5
  protocol::ProfileStatus status = protocol::ProfileStatus::Draft;
  // 0 the setting differs from the profile's `serial` section (baud rate, data bits, stop bits or
  // parity); 1 it agrees; 2 the profile has no `serial` section.
  std::uint8_t settings_match = 2;
};

// One scan of one setting.
struct ScanRecord {
  std::optional<std::uint64_t> line_errors;
  std::vector<std::string> probes;  // names of the probes sent
  std::string note;                 // the verdict, or the failure
  std::optional<std::string> best_profile;  // the setting's best profile, once it decoded a frame
  SerialSettings settings;
  std::uint64_t duration_ms = 0;
  std::uint64_t bytes = 0;  // received in this scan
  std::uint64_t frames = 0;   // of the setting's best profile
  std::uint64_t decoded = 0;  // of the setting's best profile
  std::uint64_t failed = 0;   // of the setting's best profile
  bool reopened = false;
  std::uint8_t phase = 0;
  std::uint8_t code = 0;  // kScanClear ... kScanPortFailure
};

// One tried setting.
struct SettingReport {
  std::optional<FramingGuess> framing;  // the best guess for the captured bytes
  double score = 0;  // (0.4 text_ratio + 0.6 framing_confidence) x length_factor
  double text_ratio = 0;
  double framing_confidence = 0;
  double length_factor = 0;  // min(captured, 32) / 32
  std::string hex;           // hex dump of the first 64 captured bytes
  std::vector<std::string> probes_sent;
  bytes::Bytes bytes;        // the captured bytes (at most max_bytes)
  std::optional<std::string> error;  // the last transport error at this setting
  SerialSettings settings;
  double best_score = 0;  // the best profile's score
  std::uint64_t bytes_received = 0;
};

// A setting at which something arrived, with what reads it.
struct SettingsMatch {
  std::vector<ProfileScore> profiles;  // qualifying first, then by score
  std::vector<FramingGuess> framings;
  std::uint64_t bytes_captured = 0;
  bool ambiguous = false;           // a second qualifying profile within the tie margin
  bool needs_confirmation = false;  // ambiguous, nothing qualifies, best below 0.85, or a draft
  bool unmatched = false;           // no profile qualifies
  SerialSettings settings;
  double score = 0;
};

// How long the run took and how it ended, as the report holds them a second time beside the
// ranked settings.
struct RunTotals {
  std::uint64_t elapsed_ms = 0;
  RunOutcome outcome = RunOutcome::Completed;
  friend bool operator==(const RunTotals&, const RunTotals&) = default;
};

struct DetectionReport {
  std::optional<std::uint64_t> frame_interval_ms;  // of the winner's profile
  std::vector<PhaseTiming> phases;
  std::vector<ScanRecord> scans;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t switched_in_place = 0;
  std::uint64_t reopened = 0;
  Thoroughness thoroughness = Thoroughness::FirstClear;
  RunOutcome outcome = RunOutcome::Completed;
  HintOutcome hint_outcome = HintOutcome::NoHint;
  std::uint8_t follow_phase = kNoPhase;
  std::vector<SettingReport> settings;  // every tried setting, ranked
  RunTotals totals;                     // the same elapsed_ms and outcome as above
  std::uint64_t untried = 0;
  std::vector<SettingsMatch> matches;   // at most max_matches, in rank order
  bool uncertain = false;               // the top two settings are not told apart
};

}  // namespace brv_weigh::detection
