// File: canvas/events.h
//
// The canvas history: one `CanvasEvent` per change the console applied to a lot canvas (its
// payload and the changes that undo it), or per event an undo took back (kind "undo"), kept in
// `canvas_events` under the flow's key and numbered by `seq` within the flow.
//
// Thread safety: the database functions REQUIRE the store lock (vehicle/store.h) held by the caller.
//
//   auto history = canvas::events(db, "L-0142");
//   answer["events"] = canvas::events_json(history);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/document.h"
#include "core/connection.h"
#include "util/result.h"

namespace canvas {

struct CanvasEvent {
  std::int64_t seq = 0;
  std::string kind;                        // a change kind, or "undo"
  json payload;                            // the applied change's payload with "group", or the undo's
  std::optional<std::int64_t> reverts_seq;  // an undo: the seq it took back
  std::vector<json> inverse;               // a change: what undoes it; an undo: empty
  json created_by;                         // the operator id as a string, or null
  std::int64_t created_at = 0;             // UTC Unix seconds
  bool operator==(const CanvasEvent&) const = default;
};

// Writes each event in order ("INSERT OR REPLACE"); the first failure is answered and the events
// after it are not written. REQUIRES: the store lock.
[[nodiscard]] util::Status append_event(core::Connection& db, std::string_view flow, const std::vector<CanvasEvent>& events);

// The flow's history in ascending seq; rows that cannot be read are left out; empty when the query
// fails. REQUIRES: the store lock.
std::vector<CanvasEvent> events(core::Connection& db, std::string_view flow);

// A row of "SELECT seq, kind, payload, reverts_seq, inverse, created_by, created_at ...": payload
// text that is not JSON reads as null, inverse text that is not an array as empty; none when a
// column is not of its type.
std::optional<CanvasEvent> event_from_row(const core::Statement& row);

// [{"created_at", "created_by", "kind", "payload", "reverts_seq", "seq"}, ...]: the inverse is not sent.
json events_json(const std::vector<CanvasEvent>& events);

// The highest seq of the flow's history; 0 when it has none or the query fails. REQUIRES: the store lock.
std::int64_t last_seq(core::Connection& db, std::string_view flow);

}  // namespace canvas
