// File: canvas/upload_queue.h
//
// The last queue of the upload run (station/upload_run.h): the canvas change sets waiting in
// `canvas_ops`, flow by flow (the flow whose oldest pending set is oldest first) and within a flow
// in the order they were made. Each set is posted as {"ops": [...]} to the flow's canvas events
// path with `X-Operator-Id` of the person who made it; an accepted set is deleted, a refused one
// marked 'failed' with the server's message (unless the server's copy already holds it: a set
// delivered before a crash cut off its delete counts as delivered), and a failed answer holds back
// only the rest of its flow. A flow waits while a refinery action of its lot is still pending (the server would not
// know the lot yet). Once the server has answered one of a flow's sets, the flow's server copy is
// fetched and stored as its base, with the sets still pending applied again on top.
//
// The flows are read when the run reaches this queue, and each flow's sets (with the check whether
// it waits) only when the run reaches that flow, so a set saved meanwhile for a flow not yet reached
// is sent in the same run; one saved for a flow already read waits for the next run.
//
// Thread safety: the queue holds no state of its own; the run calls it under the store lock
// (pending, groups, pending_in) and without it (group_answered).
//
//   uploader.add_queue(std::make_shared<canvas::CanvasQueue>(operator_id));   // setup, last
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "station/upload_run.h"

namespace canvas {

inline constexpr std::string_view kPendingFlowsSql =
    "SELECT flow FROM canvas_ops WHERE state = 'pending' GROUP BY flow ORDER BY MIN(id)";
inline constexpr std::string_view kFlowWaitsSql =
    "SELECT 1 FROM refinery_ops WHERE state = 'pending' AND (lot = ?1 OR lot IN (SELECT old FROM canvas_keys WHERE new = ?1)\n"
    "OR (kind = 'lot' AND 'ref:' || client_ref = ?1)) LIMIT 1";

class CanvasQueue final : public station::UploadQueue {
 public:
  // `operator_id` names the person signed in ("" for nobody) for the server copy's request.
  explicit CanvasQueue(std::function<std::string()> operator_id = [] { return std::string(); })
      : operator_id_(std::move(operator_id)) {}

  // Every flow's pending sets; the run reads the flows (groups) and then each flow's sets at its
  // turn (pending_in), the wait check with them.
  std::vector<std::unique_ptr<station::UploadRecord>> pending(core::Connection& db) const override;
  std::optional<std::vector<std::string>> groups(core::Connection& db) const override;
  std::vector<std::unique_ptr<station::UploadRecord>> pending_in(core::Connection& db,
                                                                 const std::string& flow) const override;
  void group_answered(const core::AppHandle& app, vehicle::Store& store, const std::string& flow) const override;

 private:
  std::function<std::string()> operator_id_;
};

}  // namespace canvas
