/*
 * Writes and reads the rows of canvas_events. Reading goes from `events`, which runs the query,
 * through `event_from_row`, which checks and decodes one row, to `events_json`, which shapes the
 * answer. The two readers are tied by column position, so the SELECT list and the indexes in
 * `event_from_row` must change together. No function here opens a transaction.
 */
#include "canvas/events.h"

namespace canvas {

// Events before a failing one stay written unless the caller wraps the call in its own
// transaction: if the third of five fails, the first two are already in the table.
util::Status append_event(core::Connection& db, std::string_view flow, const std::vector<CanvasEvent>& events) {
  for (const auto& event : events) {
    // A `created_by` that is not a JSON string, a number included, is stored as NULL.
    const std::optional<std::string> created_by =
        event.created_by.is_string() ? std::optional<std::string>(event.created_by.get<std::string>()) : std::nullopt;
    UTIL_RETURN_IF_ERROR(db.execute(
        "INSERT OR REPLACE INTO canvas_events (flow, seq, kind, payload, reverts_seq, inverse, created_by, created_at)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        flow, event.seq, event.kind, compact(event.payload), event.reverts_seq, compact(json(event.inverse)),
        created_by, event.created_at));
  }
  return {};
}

std::optional<CanvasEvent> event_from_row(const core::Statement& row) {
  using core::ValueType;
  // SQLite types each value rather than the column, so every row is checked before it is read.
  if (row.column_type(0) != ValueType::integer || row.column_type(1) != ValueType::text ||
      row.column_type(2) != ValueType::text || row.column_type(4) != ValueType::text ||
      row.column_type(6) != ValueType::integer)
    return std::nullopt;
  if (!row.column_is_null(3) && row.column_type(3) != ValueType::integer) return std::nullopt;
  if (!row.column_is_null(5) && row.column_type(5) != ValueType::text) return std::nullopt;
  CanvasEvent event;
  event.seq = row.column_int64(0);
  event.kind = row.column_text(1);
  // With exceptions switched off, bad text yields a discarded value, which the next line turns
  // into a plain null.
  event.payload = json::parse(row.column_text_view(2), nullptr, false);
  if (event.payload.is_discarded()) event.payload = nullptr;
  event.reverts_seq = row.column_optional_int64(3);
  const json inverse = json::parse(row.column_text_view(4), nullptr, false);
  if (inverse.is_array()) event.inverse = inverse.get<std::vector<json>>();
  event.created_by = row.column_is_null(5) ? json(nullptr) : json(row.column_text(5));
  event.created_at = row.column_int64(6);
  return event;
}

std::vector<CanvasEvent> events(core::Connection& db, std::string_view flow) {
  std::vector<CanvasEvent> out;
  auto query = db.prepare(
      "SELECT seq, kind, payload, reverts_seq, inverse, created_by, created_at FROM canvas_events WHERE flow = ?1 "
      "ORDER BY seq",
      flow);
  if (!query) return out;
  for (;;) {
    auto step = query->step();
    // A failing step throws away the rows already read, so a history cut short is not taken for a
    // whole one.
    if (!step) return {};
    if (!*step) break;
    if (auto event = event_from_row(*query)) out.push_back(*std::move(event));
  }
  return out;
}

json events_json(const std::vector<CanvasEvent>& events) {
  json out = json::array();
  for (const auto& event : events) {
    out.push_back(json{{"seq", event.seq},
                       {"kind", event.kind},
                       {"payload", event.payload},
                       {"reverts_seq", event.reverts_seq ? json(*event.reverts_seq) : json(nullptr)},
                       {"created_by", event.created_by},
                       {"created_at", event.created_at}});
  }
  return out;
}

std::int64_t last_seq(core::Connection& db, std::string_view flow) {
  // MAX over no rows is NULL, hence the COALESCE. Gaps do not matter: seqs 1, 2 and 5 give 5.
  auto query = db.prepare("SELECT COALESCE(MAX(seq), 0) FROM canvas_events WHERE flow = ?1", flow);
  if (!query) return 0;
  auto step = query->step();
  if (!step || !*step || query->column_type(0) != core::ValueType::integer) return 0;
  return query->column_int64(0);
}

}  // namespace canvas
