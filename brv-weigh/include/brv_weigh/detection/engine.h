// File: brv_weigh/detection/engine.h
//
// `detect_settings`: finds, on one serial port, the line settings a scale talks with and the
// registered protocol profile that reads what it sends. It switches the port through the
// candidate settings, listens (and, where the profiles allow it, sends read-only commands as
// probes), cuts and decodes what arrives with every eligible profile at once, scores each
// profile at each setting and answers a `DetectionReport` (report.h). It never changes the
// registry or any saved settings: choosing and saving is the caller's business.
//
// The order of work: the hint (phase 0), then for the candidates that some profile names in its
// `serial` section and then the others: a fast look at each setting (phase 1), a longer one
// (phase 2), probes where nothing arrived (phase 3); then a full listen at every setting (phase
// 4). The first setting found clear (or several profiles alike) becomes the winner; when it has
// parity, its siblings of the same speed are tried (phase 5) and an 8-bit form without parity
// that is also clear takes its place.
//
// Thread-safety: runs on the caller's thread and blocks it until the run ends (about `total_ms`
// at most; a cancel or the time limit is seen within about 50 ms). The registry is only read; the
// cancel flag may be set from any thread; the progress callback runs on this thread.
// Units: milliseconds, bytes, bits per second.
//
//   PortStream stream("/dev/ttyUSB0");
//   auto report = detect_settings(*registry, candidates, options, stream);
//   if (!report) return fail(report.error().text());   // "invalid configuration: scan limits: ..."
#pragma once

#include <span>

#include "brv_weigh/detection/options.h"
#include "brv_weigh/detection/port_stream.h"
#include "brv_weigh/detection/report.h"
#include "brv_weigh/error.h"
#include "brv_weigh/protocol/registry.h"

namespace brv_weigh::detection {

// Runs settings detection on `stream`'s port.
//   registry    the profiles to try (those with status `draft` only with `include_drafts`); read only.
//   candidates  the line settings to try, in the caller's order; equal ones are tried once.
//   options     limits, timing, probes, hint, cancel flag, progress callback (options.h).
//   stream      the port; detection opens and switches it, and closes its transport before it
//               returns. The stream stays usable afterwards.
// Answers the report, also when the run was cancelled or ran out of time (see its `outcome`).
// Fails only on bad inputs, before the port is touched, with Error::Config ("invalid
// configuration: {}") holding "scan limits: {}", "detection timing: {}" (failures joined by
// "; ") or "no serial settings to scan". Port, read and write failures never fail the call:
// they are recorded at the setting where they happened.
[[nodiscard]] error::Result<DetectionReport> detect_settings(const protocol::Registry& registry,
                                                             std::span<const SerialSettings> candidates,
                                                             const DetectionOptions& options, PortStream& stream);

// The input checks of `detect_settings`, in its order: the limits, then (only when they pass)
// the timing, then the candidate list. Nothing, or the Error::Config it would fail with.
[[nodiscard]] error::Status check_detection_inputs(std::span<const SerialSettings> candidates,
                                                   const DetectionOptions& options);

}  // namespace brv_weigh::detection
