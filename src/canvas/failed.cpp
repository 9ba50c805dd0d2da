/*
 * Lists and drops change sets in state 'failed', and moves a canvas from one lot key to another.
 * The two listing functions answer an empty JSON value when a step fails, while `drop_change` logs
 * its failures and `rename_lot_key` returns them. The rename sends each stored JSON text through
 * `rename_lot_key_text`, which parses it, lets `rename_strings` walk the tree and writes it back.
 * It works in a savepoint, which SQLite allows inside a transaction that is already open.
 */
#include "canvas/failed.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "canvas/store.h"
#include "util/log.h"

namespace canvas {
namespace {

using core::ValueType;

// Walks arrays and objects recursively and changes string values, not member names. With old key
// "ref:7" and new key "L-0142", "ref:7" becomes "L-0142" and "l-ref:7-3" becomes "l-L-0142-3".
// "l-ref:70-3" stays, because the prefix ends in a dash.
void rename_strings(json& value, const std::string& old_key, const std::string& new_key) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    const std::string prefix = "l-" + old_key + "-";
    if (text == old_key) {
      value = new_key;
    } else if (text.starts_with(prefix)) {
      // The new string is complete before the assignment replaces the one `text` refers to; `text`
      // must not be read after it.
      value = "l-" + new_key + "-" + text.substr(prefix.size());
    }
  } else if (value.is_structured()) {
    for (auto& item : value) rename_strings(item, old_key, new_key);
  }
}

}  // namespace

json lot_keys(core::Connection& db) {
  json out = json::object();
  auto query = db.prepare("SELECT old, new FROM canvas_keys");
  if (!query) return out;
  for (;;) {
    auto step = query->step();
    // Pairs already read are dropped, so the caller gets the whole map or an empty one.
    if (!step) return json::object();
    if (!*step) break;
    if (query->column_type(0) != ValueType::text || query->column_type(1) != ValueType::text) continue;
    out[query->column_text(0)] = query->column_text(1);
  }
  return out;
}

json failed_changes(core::Connection& db) {
  json out = json::array();
  auto query =
      db.prepare("SELECT id, flow, ops, message, created_at FROM canvas_ops WHERE state = 'failed' ORDER BY id");
  if (!query) return out;
  for (;;) {
    auto step = query->step();
    if (!step) return json::array();
    if (!*step) break;
    if (query->column_type(0) != ValueType::integer || query->column_type(1) != ValueType::text ||
        query->column_type(2) != ValueType::text || query->column_type(4) != ValueType::text ||
        (!query->column_is_null(3) && query->column_type(3) != ValueType::text))
      continue;
    // The changes are parsed just to be counted; text that is not a JSON array counts as 0.
    const json ops = json::parse(query->column_text_view(2), nullptr, false);
    const auto message = query->column_optional_text(3);
    out.push_back(json{{"id", query->column_int64(0)},
                       {"flow", query->column_text(1)},
                       {"changes", ops.is_array() ? ops.size() : 0},
                       {"message", message ? json(*message) : json(nullptr)},
                       {"created_at", query->column_text(4)}});
  }
  return out;
}

void drop_change(core::Connection& db, std::int64_t id, const util::Clock& clock) {
  // Immediate mode takes SQLite's write lock at the start, so no other connection can write
  // between the lookup and the delete.
  auto tx = core::Transaction::begin(db, core::Transaction::Mode::immediate);
  if (!tx) {
    util::log_line("canvas: a refused change set could not be dropped: {}", tx.error());
    return;
  }
  // The flow has to be looked up before the delete removes the row that names it. It stays empty
  // for an unknown id or a set in another state, and then the rebuild is skipped.
  std::optional<std::string> flow;
  if (auto query = db.prepare("SELECT flow FROM canvas_ops WHERE id = ?1 AND state = 'failed'", id)) {
    auto step = query->step();
    if (step && *step && query->column_type(0) == ValueType::text) flow = query->column_text(0);
  }
  if (auto deleted = db.execute("DELETE FROM canvas_ops WHERE id = ?1 AND state = 'failed'", id); !deleted) {
    util::log_line("canvas: a refused change set could not be dropped: {}", deleted.error());
    return;
  }
  // The rebuild comes after the delete, so that the dropped set no longer counts, and before the
  // commit, so that both belong to one transaction. Without a stored base the current copy is left
  // alone.
  if (flow) {
    if (auto base = stored_base(db, *flow)) (void)save_snapshot(db, *flow, *base, clock);
  }
  if (auto committed = tx->commit(); !committed)
    util::log_line("canvas: a refused change set could not be dropped: {}", committed.error());
}

// Text that parses is written afresh even when no key matched, so its spacing and member order can
// change.
std::string rename_lot_key_text(std::string_view text, std::string_view old_key, std::string_view new_key) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::string(text);
  rename_strings(value, std::string(old_key), std::string(new_key));
  return compact(value);
}

util::Status rename_lot_key(core::Connection& db, std::string_view old_key, std::string_view new_key) {
  if (new_key.empty() || new_key == old_key) return {};
  const auto rewrite = [&](std::string_view text) { return rename_lot_key_text(text, old_key, new_key); };
  // Every early return below leaves before the release at the end, which is the one place where
  // the work is accepted.
  UTIL_ASSIGN_OR_RETURN(auto tx, core::Savepoint::begin(db, "canvas_rename"));
  UTIL_RETURN_IF_ERROR(db.execute("INSERT OR REPLACE INTO canvas_keys (old, new) VALUES (?1, ?2)", old_key, new_key));

  {
    UTIL_ASSIGN_OR_RETURN(auto query, db.prepare("SELECT base, \"current\" FROM canvas_flows WHERE flow = ?1", old_key));
    UTIL_ASSIGN_OR_RETURN(const bool found, query.step());
    if (found && query.column_type(1) == ValueType::text) {
      const auto base = query.column_optional_text(0);
      // Taken as a string of its own before the update rewrites the same row.
      const std::string current = query.column_text(1);
      UTIL_ASSIGN_OR_RETURN(auto taken, db.prepare("SELECT 1 FROM canvas_flows WHERE flow = ?1", new_key));
      UTIL_ASSIGN_OR_RETURN(const bool occupied, taken.step());
      // When the new key already has a canvas, that one is kept and the old row stays under the
      // old key; the change sets and events below are still moved.
      if (!occupied) {
        // A missing base stays NULL instead of becoming JSON text.
        const std::optional<std::string> new_base = base ? std::optional<std::string>(rewrite(*base)) : std::nullopt;
        UTIL_RETURN_IF_ERROR(db.execute("UPDATE canvas_flows SET flow = ?2, base = ?3, \"current\" = ?4 WHERE flow = ?1",
                                        old_key, new_key, new_base, rewrite(current)));
      }
    }
  }

  // The rows are gathered before any is updated. The update changes the column the SELECT filters
  // on, and SQLite does not define what a running query sees of rows changed under it.
  std::vector<std::pair<std::int64_t, std::string>> ops;
  {
    UTIL_ASSIGN_OR_RETURN(auto query, db.prepare("SELECT id, ops FROM canvas_ops WHERE flow = ?1", old_key));
    for (;;) {
      UTIL_ASSIGN_OR_RETURN(const bool row, query.step());
      if (!row) break;
      if (query.column_type(0) != ValueType::integer || query.column_type(1) != ValueType::text) continue;
      ops.emplace_back(query.column_int64(0), query.column_text(1));
    }
  }
  // The state is not looked at, so pending and failed sets move alike.
  for (const auto& [id, text] : ops)
    UTIL_RETURN_IF_ERROR(
        db.execute("UPDATE canvas_ops SET flow = ?2, ops = ?3 WHERE id = ?1", id, new_key, rewrite(text)));

  struct Event {
    std::int64_t seq;
    std::string payload, inverse;
  };
  // Gathered first for the same reason as the change sets. Rows with a column of another type are
  // skipped and keep the old key.
  std::vector<Event> events;
  {
    UTIL_ASSIGN_OR_RETURN(auto query,
                          db.prepare("SELECT seq, payload, inverse FROM canvas_events WHERE flow = ?1", old_key));
    for (;;) {
      UTIL_ASSIGN_OR_RETURN(const bool row, query.step());
      if (!row) break;
      if (query.column_type(0) != ValueType::integer || query.column_type(1) != ValueType::text ||
          query.column_type(2) != ValueType::text)
        continue;
      events.push_back({query.column_int64(0), query.column_text(1), query.column_text(2)});
    }
  }
  // If the new key already has seq 3, the old event 3 is ignored by the update and keeps both its
  // old key and its old text, while the loop goes on with the others.
  for (const auto& event : events)
    UTIL_RETURN_IF_ERROR(db.execute(
        "UPDATE OR IGNORE canvas_events SET flow = ?3, payload = ?4, inverse = ?5 WHERE flow = ?1 AND seq = ?2",
        old_key, event.seq, new_key, rewrite(event.payload), rewrite(event.inverse)));
  return tx.release();
}

}  // namespace canvas
