/*
 * Moves a lot's stored canvas from one key to another. move_lot_canvas first records the pair of
 * keys, then rewrites the flow row, its change sets and its events, each matched by the old key.
 * The stored JSON is not parsed: rename_lot_key edits it as plain text, relying on the quotes
 * around keys and node ids.
 */
#include "refinery/lot_keys.h"

#include <optional>
#include <tuple>
#include <vector>

namespace refinery {

namespace {

// The search resumes behind each match in the original text, so inserted text is not scanned
// again, even when `to` contains `from`. `from` must not be empty, or `start` would stop
// advancing; the patterns built below hold at least a quote.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t found = text.find(from, start);
    if (found == std::string_view::npos) break;
    out.append(text.substr(start, found - start));
    out.append(to);
    start = found + from.size();
  }
  out.append(text.substr(start));
  return out;
}

// The surrounding quotes keep a rename of A1 from touching "A12".
std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }
std::string node_prefix(std::string_view key) { return "\"l-" + std::string(key) + "-"; }

bool is_text(const core::Statement& row, int column) { return row.column_type(column) == core::ValueType::text; }

void move_flow(core::Connection& db, std::string_view old_key, std::string_view new_key) {
  std::optional<std::string> base;
  std::string current;
  {
    auto query = db.prepare("SELECT base, current FROM canvas_flows WHERE flow = ?1", std::string(old_key));
    if (!query || !query->step().value_or(false)) return;
    // A null base is allowed and stays null; any other non-text value leaves the row as it is.
    if ((!query->column_is_null(0) && !is_text(*query, 0)) || !is_text(*query, 1)) return;
    base = query->column_optional_text(0);
    current = query->column_text(1);
  }
  {
    auto taken = db.prepare("SELECT 1 FROM canvas_flows WHERE flow = ?1", std::string(new_key));
    // A flow already stored under the new key wins: it is not overwritten, and the old row keeps
    // its key.
    if (taken && taken->step().value_or(false)) return;
  }
  const std::optional<std::string> new_base =
      base ? std::optional(rename_lot_key(*base, old_key, new_key)) : std::nullopt;
  (void)db.execute("UPDATE canvas_flows SET flow = ?2, base = ?3, current = ?4 WHERE flow = ?1", std::string(old_key),
                   std::string(new_key), new_base, rename_lot_key(current, old_key, new_key));
}

void move_change_sets(core::Connection& db, std::string_view old_key, std::string_view new_key) {
  // Rows are collected before any update, because the updates change the very column the query
  // selects on.
  std::vector<std::pair<std::int64_t, std::string>> sets;
  if (auto query = db.prepare("SELECT id, ops FROM canvas_ops WHERE flow = ?1", std::string(old_key))) {
    while (query->step().value_or(false)) {
      if (query->column_type(0) != core::ValueType::integer || !is_text(*query, 1)) continue;
      sets.emplace_back(query->column_int64(0), query->column_text(1));
    }
  }
  for (const auto& [id, ops] : sets)
    (void)db.execute("UPDATE canvas_ops SET flow = ?2, ops = ?3 WHERE id = ?1", id, std::string(new_key),
                     rename_lot_key(ops, old_key, new_key));
}

void move_events(core::Connection& db, std::string_view old_key, std::string_view new_key) {
  std::vector<std::tuple<std::int64_t, std::string, std::string>> events;
  if (auto query = db.prepare("SELECT seq, payload, inverse FROM canvas_events WHERE flow = ?1", std::string(old_key))) {
    while (query->step().value_or(false)) {
      if (query->column_type(0) != core::ValueType::integer || !is_text(*query, 1) || !is_text(*query, 2)) continue;
      events.emplace_back(query->column_int64(0), query->column_text(1), query->column_text(2));
    }
  }
  // OR IGNORE skips an event whose new key would break a uniqueness rule; it stays under the old
  // key and the others still move.
  for (const auto& [seq, payload, inverse] : events)
    (void)db.execute(
        "UPDATE OR IGNORE canvas_events SET flow = ?3, payload = ?4, inverse = ?5 WHERE flow = ?1 AND seq = ?2",
        std::string(old_key), seq, std::string(new_key), rename_lot_key(payload, old_key, new_key),
        rename_lot_key(inverse, old_key, new_key));
}

}  // namespace

std::string rename_lot_key(std::string_view text, std::string_view old_key, std::string_view new_key) {
  // With A1 renamed to B2, ["A1","l-A1-x"] first becomes ["A1","l-B2-x"], then ["B2","l-B2-x"].
  const std::string first = replace_all(text, node_prefix(old_key), node_prefix(new_key));
  return replace_all(first, quoted(old_key), quoted(new_key));
}

void move_lot_canvas(core::Connection& db, std::string_view old_key, std::string_view new_key) {
  // Returns before canvas_keys is written, so no key is ever recorded as replaced by itself or by
  // an empty one.
  if (new_key.empty() || new_key == old_key) return;
  (void)db.execute("INSERT OR REPLACE INTO canvas_keys (old, new) VALUES (?1, ?2)", std::string(old_key),
                   std::string(new_key));
  move_flow(db, old_key, new_key);
  move_change_sets(db, old_key, new_key);
  move_events(db, old_key, new_key);
}

}  // namespace refinery
