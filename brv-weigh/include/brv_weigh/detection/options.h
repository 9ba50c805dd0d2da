// File: brv_weigh/detection/options.h
//
// What a caller hands settings detection besides the port, the registry and the candidate line
// settings: `DetectionOptions` with its parts `ScanLimits` (how long and how much at one setting
// and in all), `DetectionTiming` (the phases' listening times), `SettingsHint` (settings believed
// current), `Probe` (bytes sent to ask the indicator for a reading), `Thoroughness`, the cancel
// flag and the progress callback with its `DetectionProgress` events.
//
// Thread-safety: plain values, except the cancel flag (set from any thread; detection only reads
// it) and the progress callback (called on the detection's thread). Units: milliseconds, bytes.
//
//   DetectionOptions options;                       // the Find Settings values
//   options.cancel = std::make_shared<std::atomic<bool>>(false);
//   options.progress = [&](const DetectionProgress& event) { queue.push(event); };   // never blocks
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brv_weigh/bytes.h"
#include "brv_weigh/protocol/comm.h"

namespace brv_weigh::detection {

using protocol::SerialSettings;

// How long and how much detection listens. Checked: per_setting_ms 1 to 60000, total_ms 1 to
// 3600000, max_bytes 1 to 65536.
struct ScanLimits {
  std::uint64_t per_setting_ms = 2000;  // the full-phase listening time at one setting
  std::uint64_t total_ms = 60000;       // the whole run
  std::uint64_t max_bytes = 4096;       // bytes kept per setting, and read per scan
};

// The phases' times. Checked: each 1 to 60000, `extended_ms` not above `max_follow_ms`, and
// `max_probe_wait_ms` at least 20 (the shortest probe wait).
struct DetectionTiming {
  std::uint64_t fast_ms = 100;             // phase 1 per setting
  std::uint64_t extended_ms = 300;         // phase 2 per setting, and the least follow-up scan
  std::uint64_t switch_settle_ms = 20;     // the least read wait while a switched line settles
  std::uint64_t probe_wait_ms = 300;       // a probe's wait when its profile names none
  std::uint64_t max_probe_wait_ms = 1000;  // the longest wait for a probe's answer
  std::uint64_t max_follow_ms = 12000;     // the longest a scan follows a promising profile
};

// How far detection goes once a setting is clear: `Quick` skips the extended and full phases,
// `FirstClear` stops at the first clear setting, `Exhaustive` scans everything.
enum class Thoroughness : std::uint8_t { Quick, FirstClear, Exhaustive };

// Settings believed current, tried first.
struct SettingsHint {
  SerialSettings settings;
  std::string profile_id;
  std::optional<std::uint64_t> interval_ms;  // the frame interval last seen
  bool trusted = false;  // a confirmed hint then ends the search without the parity follow-up
};

// Bytes written to ask an indicator for a reading; only commands that change nothing.
struct Probe {
  std::string profile_id;
  std::string name;
  bytes::Bytes bytes;
  friend bool operator==(const Probe&, const Probe&) = default;
};

// One progress event.
struct DetectionProgress {
  enum class Kind : std::uint8_t { PhaseStarted = 0, SettingStarted = 1, SettingScanned = 2, Finished = 3 };
  Kind kind = Kind::PhaseStarted;
  std::uint8_t phase = 0;                  // 255 with Finished
  std::optional<SerialSettings> settings;  // with SettingStarted and SettingScanned
  std::uint64_t bytes_received = 0;        // SettingScanned: bytes of that scan
  std::uint8_t code = 0;                   // SettingScanned: the scan's outcome code 0 to 5
  std::optional<double> best_score;        // SettingScanned: best qualifying score so far
  std::uint64_t elapsed_ms = 0;            // since the run started
};

// Called on the detection's thread for each event. It must return promptly: hand the event to
// a queue that never waits for its reader (see progress.h), never to one that blocks.
using ProgressCallback = std::function<void(const DetectionProgress&)>;

struct DetectionOptions {
  std::optional<SettingsHint> hint;
  ProgressCallback progress;  // empty: no events
  std::vector<Probe> probes;  // empty: derived from the profiles' read-only commands
  // Set by another thread to stop detection; empty: never cancelled.
  std::shared_ptr<const std::atomic<bool>> cancel;
  ScanLimits limits;
  bool probe_commands = true;     // send probes at all
  std::uint32_t min_frames = 3;   // decoded frames a profile needs; below 2 counts as 2
  double tie_margin = 0.1;        // score distance under which two results tie
  bool include_drafts = false;    // also try `draft` profiles
  std::uint32_t max_matches = 3;  // most matches in the report
  DetectionTiming timing;
  Thoroughness thoroughness = Thoroughness::FirstClear;
};

}  // namespace brv_weigh::detection
