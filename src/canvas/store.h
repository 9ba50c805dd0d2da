// File: canvas/store.h
//
// The console's own copies of the lot canvases, in its database:
//
//   canvas_flows  one row per flow: `base` (the server's last copy; NULL until one was fetched)
//                 and `current` (the copy the canvas shows: the base with every change set still
//                 waiting for upload applied again), as compact JSON text of FlowDoc::to_value;
//   canvas_ops    the change sets waiting for upload ('pending') or refused by the server ('failed');
//   canvas_keys   the code the server gave each lot made on this console ("ref:" + client_ref).
//
// Thread safety: every function REQUIRES the store lock (vehicle/store.h) held by the caller.
//
//   canvas::FlowDoc doc = canvas::read_flow(db, canvas::lot_code(db, key), now);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/document.h"
#include "core/connection.h"
#include "util/clock.h"
#include "util/result.h"

namespace canvas {

// One change set waiting for upload.
struct PendingSet {
  std::int64_t id = 0;
  std::vector<json> changes;  // empty when the stored text is not a JSON array
  bool operator==(const PendingSet&) const = default;
};

// The flow's pending sets in ascending id; empty on any failure.
std::vector<PendingSet> pending_ops(core::Connection& db, std::string_view flow);

// Stores `server` as the flow's base and rebuilds the current copy: the base with every change of
// the pending sets applied again in order (a change that no longer applies is passed over), its
// "version" the base's plus one per applied change, raised to the history's highest seq. Answers
// the rebuilt copy; a failed write leaves the stored row as it was (the copy is still answered).
FlowDoc save_snapshot(core::Connection& db, std::string_view flow, const FlowDoc& server,
                      const util::Clock& clock = util::system_clock());

// The code the server gave a lot key, or the key itself.
std::string lot_code(core::Connection& db, std::string_view key);

// The flow's current copy; a flow without a readable one gets the new document of its key, which
// is stored (its base stays). `now` is UTC Unix seconds.
FlowDoc read_flow(core::Connection& db, std::string_view flow, std::int64_t now,
                  const util::Clock& clock = util::system_clock());

// The flow's current copy as stored, unparsed; none when there is no such text.
std::optional<std::string> stored_current_text(core::Connection& db, std::string_view flow);

// The first document of a flow the console has never stored.
FlowDoc new_document(std::string_view flow, std::int64_t now);

// Writes the current copy; a new row gets a NULL base, an existing row keeps its base.
[[nodiscard]] util::Status save_current(core::Connection& db, std::string_view flow, const FlowDoc& doc,
                                        const util::Clock& clock = util::system_clock());

// Queues one change set for upload ('pending').
[[nodiscard]] util::Status queue_ops(core::Connection& db, std::string_view flow, std::string_view ops_text,
                                     std::string_view created_at, const std::optional<std::string>& operator_id);

// The flow's stored base, when it reads as a document.
std::optional<FlowDoc> stored_base(core::Connection& db, std::string_view flow);

}  // namespace canvas
