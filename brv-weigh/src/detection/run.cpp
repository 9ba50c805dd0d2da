// The run context's small services: stop checks, elapsed time, progress, lookups.
#include "detection/run.h"

#include <chrono>

namespace brv_weigh::detection::internal {

bool DetectionRun::check_stop() {
  // The first outcome sticks: later calls neither replace it nor look at the clock again. When a
  // cancel and the deadline coincide, the cancel wins because it is tested first.
  if (outcome) return false;
  if (options.cancel && options.cancel->load(std::memory_order_acquire)) {
    outcome = RunOutcome::Cancelled;
  } else if (now() >= deadline) {
    outcome = RunOutcome::OutOfTime;
  }
  return !outcome;
}

std::uint64_t DetectionRun::elapsed_ms() const {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed_since(start, now())).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void DetectionRun::emit(DetectionProgress event) const {
  if (!options.progress) return;
  // The event is a copy, so the time can be stamped here and callers need not fill it in.
  event.elapsed_ms = elapsed_ms();
  options.progress(event);
}

std::optional<double> DetectionRun::best_qualifying_score() const {
  std::optional<double> best;
  for (const auto& setting : settings) {
    if (!setting.tried) continue;
    const auto score = best_score(*this, setting);
    // Settings whose best score does not qualify are passed over, so the answer stays empty until
    // one qualifies.
    if (score && score->qualifies && (!best || score->score > *best)) best = score->score;
  }
  return best;
}

const protocol::Pipeline* DetectionRun::find_profile(const std::string& profile_id) const {
  const protocol::Pipeline* found = nullptr;
  for (const auto& pipeline : profiles) {
    if (pipeline->profile().id == profile_id) found = pipeline.get();  // the registry order ends at the highest version
  }
  // The pointer is borrowed from profiles and is valid only while that list keeps the pipeline.
  return found;
}

}  // namespace brv_weigh::detection::internal
