/*
 * Turns stored rows into values and JSON for the screens, and removes failed actions. `list_ops`
 * runs one of two statements, `RefineryOp::from_row` reads their columns by position, and
 * `to_json` writes the result. Dropping runs in two stages: `take_failed` reads and deletes the
 * row under the store lock, then `drop_action` hands the locks to the Reader.
 */
#include "refinery/outbox.h"

#include <algorithm>
#include <utility>

#include "core/rows.h"
#include "refinery/actions.h"
#include "util/path_segment.h"

namespace refinery {

using nlohmann::json;

namespace {

// The column order is a contract with `from_row`, which reads by index 0 to 7, so a change here
// must be made in both views and there. `rowid` settles rows with the same `created_at`.
constexpr const char* kPendingView =
    "SELECT client_ref, kind, lot, payload, state, message, created_at, path FROM refinery_ops "
    "WHERE state != 'synced' ORDER BY created_at, rowid LIMIT ?1";
constexpr const char* kHistoryView =
    "SELECT client_ref, kind, lot, payload, state, message, created_at, path FROM refinery_ops "
    "ORDER BY created_at DESC, rowid DESC LIMIT ?1";

bool is_text(const core::Statement& row, int column) { return row.column_type(column) == core::ValueType::text; }

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// The locks of a row: a JSON array of locks as a whole, or none.
std::optional<std::vector<serial::LockedWeight>> locks_from_text(std::string_view text) {
  // With exceptions off, unreadable text gives a discarded value, which is not an array and so
  // ends as none.
  const json all = json::parse(text, nullptr, false);
  if (!all.is_array()) return std::nullopt;
  std::vector<serial::LockedWeight> locks;
  // All or nothing: if the second of three elements is unreadable, none of the three is returned.
  // An empty array gives an empty list, not none.
  for (const auto& element : all) {
    auto lock = serial::locked_weight_from_json(element);
    if (!lock) return std::nullopt;
    locks.push_back(std::move(*lock));
  }
  return locks;
}

}  // namespace

// The results are views, so the text behind `path` must outlive them.
std::vector<std::string_view> path_segments(std::string_view path) { return split_at(path, '/'); }

// For "/x/runs/7/stages/2" and "runs" the segments are "", "x", "runs", "7", "stages", "2", and
// the answer is "7". Only the first match counts: "/runs//runs/7" gives none, because an empty
// segment follows the first "runs". Splitting comes before decoding, so an encoded "/" inside an
// id does not cut it in two.
std::optional<std::string> segment_after(std::string_view path, std::string_view name) {
  const std::vector<std::string_view> segments = path_segments(path);
  const auto found = std::find(segments.begin(), segments.end(), name);
  if (found == segments.end() || found + 1 == segments.end() || (found + 1)->empty()) return std::nullopt;
  return util::decode_path_segment(*(found + 1));
}

std::optional<RefineryOp> RefineryOp::from_row(const core::Statement& row) {
  // Column 5, the message, is missing from this list because it may be NULL; it has its own check
  // below.
  for (const int column : {0, 1, 2, 3, 4, 6, 7})
    if (!is_text(row, column)) return std::nullopt;
  if (!row.column_is_null(5) && !is_text(row, 5)) return std::nullopt;
  const std::string_view path = row.column_text_view(7);
  RefineryOp op;
  op.run = segment_after(path, "runs");
  op.stage = segment_after(path, "stages");
  op.client_ref = row.column_text(0);
  op.kind = row.column_text(1);
  op.lot = row.column_text(2);
  op.payload = json::parse(row.column_text_view(3), nullptr, false);
  // A discarded value would be dumped as text that is not JSON, so it is replaced by null and the
  // row is still listed.
  if (op.payload.is_discarded()) op.payload = nullptr;
  op.state = row.column_text(4);
  op.message = row.column_optional_text(5);
  op.created_at = row.column_text(6);
  return op;
}

nlohmann::ordered_json to_json(const RefineryOp& op) {
  nlohmann::ordered_json out;
  out["client_ref"] = op.client_ref;
  out["kind"] = op.kind;
  out["lot"] = op.lot;
  out["run"] = optional_text(op.run);
  out["stage"] = optional_text(op.stage);
  out["payload"] = op.payload;
  out["state"] = op.state;
  out["message"] = optional_text(op.message);
  out["created_at"] = op.created_at;
  return out;
}

nlohmann::ordered_json to_json(const std::vector<RefineryOp>& ops) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& op : ops) out.push_back(to_json(op));
  return out;
}

std::vector<RefineryOp> list_ops(core::Connection& db, bool pending) {
  auto query = db.prepare(pending ? kPendingView : kHistoryView, static_cast<std::int64_t>(kListLimit));
  // A statement that cannot be prepared looks the same to the caller as an outbox with no rows.
  if (!query) return {};
  return core::collect_rows(*query, RefineryOp::from_row);
}

std::optional<std::vector<serial::LockedWeight>> take_failed(core::Connection& db, std::string_view client_ref) {
  std::optional<std::string> kept;
  // The locks must be read before the delete, which removes their only source here. Both
  // statements repeat the `failed` condition, so a pending or synced row is neither read nor
  // deleted.
  if (auto query = db.prepare("SELECT locks FROM refinery_ops WHERE client_ref = ?1 AND state = 'failed'",
                              std::string(client_ref))) {
    // A NULL in `locks` leaves `kept` empty; the row is still deleted below, and the answer is
    // none.
    if (query->step().value_or(false) && is_text(*query, 0)) kept = query->column_text(0);
  }
  auto deleted =
      db.execute("DELETE FROM refinery_ops WHERE client_ref = ?1 AND state = 'failed'", std::string(client_ref));
  // Locks go back only with the row they were kept in, so they can never be given back twice.
  if (!deleted || db.changes() == 0 || !kept) return std::nullopt;
  return locks_from_text(*kept);
}

void drop_action(vehicle::Store& store, serial::Reader& reader, std::string_view client_ref) {
  const auto locks = store.with_connection([&](core::Connection& db) { return take_failed(db, client_ref); });
  if (!locks) return;
  for (const auto& lock : *locks) reader.return_lock(lock);
}

}  // namespace refinery
