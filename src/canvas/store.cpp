#include "canvas/store.h"

#include <fmt/format.h>

#include <algorithm>

#include "canvas/events.h"
#include "util/log.h"
#include "util/time_text.h"

namespace canvas {

std::vector<PendingSet> pending_ops(core::Connection& db, std::string_view flow) {
  std::vector<PendingSet> out;
  auto query = db.prepare("SELECT id, ops FROM canvas_ops WHERE flow = ?1 AND state = 'pending' ORDER BY id", flow);
  if (!query) return out;
  for (;;) {
    auto step = query->step();
    if (!step) return {};
    if (!*step) break;
    if (query->column_type(0) != core::ValueType::integer || query->column_type(1) != core::ValueType::text) continue;
    PendingSet set{.id = query->column_int64(0), .changes = {}};
    const json ops = json::parse(query->column_text_view(1), nullptr, false);
    if (ops.is_array()) set.changes = ops.get<std::vector<json>>();
    out.push_back(std::move(set));
  }
  return out;
}

FlowDoc save_snapshot(core::Connection& db, std::string_view flow, const FlowDoc& server, const util::Clock& clock) {
  const std::vector<PendingSet> pending = pending_ops(db, flow);
  const std::int64_t now = util::unix_seconds(clock.now());
  FlowDoc current = server;
  std::int64_t version = flow_version(server.flow);
  for (const auto& set : pending) {
    for (const auto& change : set.changes) {
      FlowDoc attempt = current;
      if (apply_change(attempt, change, nullptr, now)) {
        current = std::move(attempt);
        ++version;
      }
    }
  }
  current.flow["version"] = std::max(version, last_seq(db, flow));
  auto written = db.execute(
      "INSERT INTO canvas_flows (flow, base, \"current\", saved_at) VALUES (?1, ?2, ?3, ?4)\n"
      "ON CONFLICT(flow) DO UPDATE SET base = excluded.base, \"current\" = excluded.\"current\", saved_at = "
      "excluded.saved_at",
      flow, server.to_text(), current.to_text(), util::rfc3339_seconds(clock.now()));
  if (!written) util::log_line("canvas: the server copy of a flow was not stored: {}", written.error());
  return current;
}

std::string lot_code(core::Connection& db, std::string_view key) {
  auto query = db.prepare("SELECT new FROM canvas_keys WHERE old = ?1", key);
  if (query) {
    auto step = query->step();
    if (step && *step && query->column_type(0) == core::ValueType::text) return query->column_text(0);
  }
  return std::string(key);
}

FlowDoc new_document(std::string_view flow, std::int64_t now) {
  FlowDoc doc;
  doc.flow = json{{"flow_id", flow},
                  {"name", flow.starts_with("ref:") ? std::string("New Lot") : std::string(flow)},
                  {"kind", "refinery"},
                  {"kind_label", "Refinery"},
                  {"status", "draft"},
                  {"can_rename", true},
                  {"can_close", false},
                  {"template", nullptr},
                  {"version", 0},
                  {"created_by", nullptr},
                  {"created_at", now},
                  {"updated_at", now}};
  return doc;
}

std::optional<std::string> stored_current_text(core::Connection& db, std::string_view flow) {
  auto query = db.prepare("SELECT \"current\" FROM canvas_flows WHERE flow = ?1", flow);
  if (!query) return std::nullopt;
  auto step = query->step();
  if (!step || !*step || query->column_type(0) != core::ValueType::text) return std::nullopt;
  return query->column_text(0);
}

FlowDoc read_flow(core::Connection& db, std::string_view flow, std::int64_t now, const util::Clock& clock) {
  auto query = db.prepare("SELECT \"current\" FROM canvas_flows WHERE flow = ?1", flow);
  if (query) {
    auto step = query->step();
    if (step && *step && query->column_type(0) == core::ValueType::text) {
      if (auto doc = FlowDoc::from_text(query->column_text_view(0))) return *std::move(doc);
    }
  }
  FlowDoc doc = new_document(flow, now);
  if (auto written = save_current(db, flow, doc, clock); !written)
    util::log_line("canvas: a new flow document was not stored: {}", written.error());
  return doc;
}

util::Status save_current(core::Connection& db, std::string_view flow, const FlowDoc& doc, const util::Clock& clock) {
  return db.execute(
      "INSERT INTO canvas_flows (flow, base, \"current\", saved_at) VALUES (?1, NULL, ?2, ?3)\n"
      "ON CONFLICT(flow) DO UPDATE SET \"current\" = excluded.\"current\", saved_at = excluded.saved_at",
      flow, doc.to_text(), util::rfc3339_seconds(clock.now()));
}

util::Status queue_ops(core::Connection& db, std::string_view flow, std::string_view ops_text,
                       std::string_view created_at, const std::optional<std::string>& operator_id) {
  return db.execute("INSERT INTO canvas_ops (flow, ops, created_at, operator) VALUES (?1, ?2, ?3, ?4)", flow, ops_text,
                    created_at, operator_id);
}

std::optional<FlowDoc> stored_base(core::Connection& db, std::string_view flow) {
  auto query = db.prepare("SELECT base FROM canvas_flows WHERE flow = ?1", flow);
  if (!query) return std::nullopt;
  auto step = query->step();
  if (!step || !*step || query->column_type(0) != core::ValueType::text) return std::nullopt;
  return FlowDoc::from_text(query->column_text_view(0));
}

}  // namespace canvas
