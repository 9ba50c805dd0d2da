// File: refinery/outbox.h
//
// The refinery outbox as the screens see it: `RefineryOp`, one row of `refinery_ops` with the run
// and the stage read back from its stored server path; the two lists (the actions not yet accepted,
// oldest first, and the whole history, newest first); and the drop of a refused action, which
// gives the action's weight locks back to the Reader so the same weights can be saved again.
//
// Thread safety: list_ops and take_failed REQUIRE the caller holds the store lock; drop_action
// takes the store lock itself and asks the Reader only after releasing it.
//
//   auto ops = store.with_connection([](core::Connection& db) { return refinery::list_ops(db, true); });
//   reply(refinery::to_json(ops));
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/connection.h"
#include "serial/locked_weight.h"
#include "serial/reader.h"
#include "vehicle/store.h"

namespace refinery {

// The most rows a list gives.
inline constexpr int kListLimit = 500;

struct RefineryOp {
  std::string client_ref;
  std::string kind;
  std::string lot;                   // as saved, not encoded
  std::optional<std::string> run;    // the decoded segment after "runs" in the path
  std::optional<std::string> stage;  // the decoded segment after "stages" in the path
  nlohmann::json payload;            // the stored text parsed; null when it does not parse
  std::string state;                 // pending, synced or failed
  std::optional<std::string> message;
  std::string created_at;

  // One row of the list statements (client_ref, kind, lot, payload, state, message, created_at,
  // path); none when a column is not of its type.
  static std::optional<RefineryOp> from_row(const core::Statement& row);
};

// `path` split at every "/" (a leading "/" gives an empty first segment).
std::vector<std::string_view> path_segments(std::string_view path);

// The segment after the first segment that is exactly `name` in a "/"-separated path, decoded;
// none when there is no such segment, or the one after it is missing or empty.
std::optional<std::string> segment_after(std::string_view path, std::string_view name);

// {"client_ref", "kind", "lot", "run", "stage", "payload", "state", "message", "created_at"}, in
// this order, absent values as null.
nlohmann::ordered_json to_json(const RefineryOp& op);
nlohmann::ordered_json to_json(const std::vector<RefineryOp>& ops);

// `pending` true: the rows not synced (pending and failed), oldest first; false: every row, newest
// first. At most kListLimit; trouble gives a shorter or empty list. REQUIRES: the store lock is held.
std::vector<RefineryOp> list_ops(core::Connection& db, bool pending);

// Deletes the row of `client_ref` when its upload failed and answers the locks it used; none when
// no failed row was deleted (another state, unknown, a database failure) or the row kept no
// readable list of locks (NULL, or any element not a lock). REQUIRES: the store lock is held.
std::optional<std::vector<serial::LockedWeight>> take_failed(core::Connection& db, std::string_view client_ref);

// take_failed under the store lock, then each lock given back to `reader` in order. A row is
// deleted once, so its locks are given back once.
void drop_action(vehicle::Store& store, serial::Reader& reader, std::string_view client_ref);

}  // namespace refinery
