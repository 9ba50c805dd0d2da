// File: canvas/change_set.h
//
// A change set: the list of changes the canvas application posts at once. It is checked as a
// whole (1 to 200 changes, not on a closed canvas), applied to a copy of the document change by
// change, and either applies whole (the copy, one history event per change, all sharing the
// "group" of the first event's seq) or not at all (the first refusal).
//
// Thread safety: pure functions.
//
//   auto done = canvas::apply_change_set(doc, changes, actor, now, first_seq);
//   if (done) save(done->doc), log(done->events), queue(done->queued);
#pragma once

#include <cstdint>
#include <vector>

#include "canvas/document.h"
#include "canvas/events.h"

namespace canvas {

inline constexpr std::size_t kMaxChanges = 200;

// What a change set or an undo did: the changed document, its new history events and the changes
// to queue for upload (a set: the posted changes as they came; an undo: the changes it applied).
struct ChangeOutcome {
  FlowDoc doc;
  std::vector<CanvasEvent> events;
  std::vector<json> queued;
};

// Refuses 0 changes (400 "Send at least one change."), more than 200 (400 "Send at most 200
// changes at a time.") and a flow whose "status" is the string "closed" (409 "This canvas is closed.").
CanvasResult<void> check_change_set(const json& flow, std::size_t count);

// Sets "version" and "updated_at"; a "draft" flow becomes "active".
void stamp_version(json& flow, std::int64_t version, std::int64_t now);

// Whether any change is an object whose "kind" is the string "undo".
bool has_undo(const std::vector<json>& changes);

// Applies `changes` in order to a copy of `doc`; events are numbered from `first_seq`, each payload
// carrying "group": first_seq; the copy is stamped with the last event's seq. The first refusal is
// the answer and nothing of the set is kept.
CanvasResult<ChangeOutcome> apply_change_set(const FlowDoc& doc, const std::vector<json>& changes, const json& actor,
                                            std::int64_t now, std::int64_t first_seq);

// Whether `doc` (the server's copy) already holds every change of `changes`: applied to a copy of
// it in order, with an add of a card or connection already there and a removal of one already gone
// counting as done, they change no card, no connection and not the canvas's name. A change that
// does not apply means no.
bool holds_change_set(const FlowDoc& doc, const std::vector<json>& changes);

}  // namespace canvas
