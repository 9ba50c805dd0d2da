// File: detection/report_builder.h (private to the library)
//
// The last step of a detection run: ranking the tried settings, telling whether the top two are
// told apart, and building the `DetectionReport` from the run's states.
//
// Thread-safety: runs on the run's thread. Units: see report.h.
#pragma once

#include <optional>
#include <vector>

#include "brv_weigh/detection/report.h"
#include "detection/run.h"

namespace brv_weigh::detection::internal {

// What the engine decided besides the settings' states.
struct RunSummary {
  std::optional<std::size_t> winner;
  HintOutcome hint_outcome = HintOutcome::NoHint;
  std::uint8_t follow_phase = kNoPhase;
  std::vector<PhaseTiming> phases;
};

// Ranks and reports; sends the finished progress event. REQUIRES: the run's outcome is set.
DetectionReport build_report(const DetectionRun& run, const RunSummary& summary);

// The share of printable ASCII, STX, ETX, TAB, LF and CR among `bytes`; 0 without bytes.
double text_ratio(bytes::ByteView bytes);

}  // namespace brv_weigh::detection::internal
