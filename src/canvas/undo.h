// File: canvas/undo.h
//
// Undo on the console: takes back the newest change set of a lot canvas (or the newest single
// change, for events logged without a group) by applying the inverses its history events keep,
// newest first. Cards and connections the canvas placed by itself ("auto"), the adding of the lot
// card, events already undone, undo events themselves and everything at or before a removal marked
// "cancelled" are never taken back. When the newest group's inverse no longer applies to the
// canvas (the server's copy moved on), the next older group is tried, and so on; only when none
// applies is the newest group's refusal the answer.
//
// Thread safety: pure functions; the router saves, logs and queues the answer.
//
//   auto undone = canvas::undo(doc, canvas::events(db, flow), actor, now, first_seq);
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "canvas/change_set.h"
#include "canvas/events.h"

namespace canvas {

// The events an undo may take back, in history order: kind neither "flow.status" nor "undo", seq
// above `cut_off` and not in `reverted`, and not a "node.remove" marked "cancelled", a "node.add"
// marked "auto" or of type "lot", nor an "edge.add" marked "auto".
std::vector<const CanvasEvent*> undo_candidates(const std::vector<CanvasEvent>& events, std::int64_t cut_off,
                                                const std::set<std::int64_t>& reverted);

// Undoes the newest group that applies. `events` is the flow's history in ascending seq; the undo
// events are numbered from `first_seq`. Refuses 409 "This canvas is closed." on a closed flow and
// 400 "Nothing to undo on this console." without a candidate.
CanvasResult<ChangeOutcome> undo(const FlowDoc& doc, const std::vector<CanvasEvent>& events, const json& actor,
                                 std::int64_t now, std::int64_t first_seq);

}  // namespace canvas
