#include "canvas/router.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "canvas/change_set.h"
#include "canvas/events.h"
#include "canvas/lineage.h"
#include "canvas/server.h"
#include "canvas/store.h"
#include "canvas/undo.h"
#include "util/log.h"
#include "util/path_segment.h"
#include "util/text.h"
#include "util/time_text.h"

namespace canvas {
namespace {

constexpr std::size_t kMaxKeyBytes = 64;

json refusal(std::uint16_t status, std::string_view message) { return error_json({status, std::string(message)}); }

json with_success(json answer) {
  answer["success"] = true;
  return answer;
}

// An unsigned 32-bit decimal number, optionally after "+".
std::optional<std::uint32_t> read_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct Parsed {
  std::string flow;                // the key as asked for
  std::vector<std::string> route;  // the segments after the flow
  std::string query;
};

std::optional<Parsed> parse_path(std::string_view path) {
  Parsed parsed;
  if (const auto mark = path.find('?'); mark != std::string_view::npos) {
    parsed.query = std::string(path.substr(mark + 1));
    path = path.substr(0, mark);
  }
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  std::vector<std::string> segments;
  for (std::size_t start = 0;;) {
    const auto slash = path.find('/', start);
    segments.push_back(util::decode_path_segment(path.substr(start, slash - start)));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (segments.size() < 2 || segments[0] != "flows") return std::nullopt;
  if (segments[1].size() > kMaxKeyBytes || util::is_blank(segments[1])) return std::nullopt;
  parsed.flow = std::move(segments[1]);
  parsed.route.assign(std::make_move_iterator(segments.begin() + 2), std::make_move_iterator(segments.end()));
  return parsed;
}

json actor_of(const RequestContext& context) {
  return context.operator_id ? json(*context.operator_id) : json(nullptr);
}

std::int64_t now_seconds(const RequestContext& context) { return util::unix_seconds(context.clock.now()); }

json get_flow(const RequestContext& context, const std::string& flow) {
  const auto server = fetch_server_flow(context.app, flow, context.operator_id.value_or(""));
  auto locked = context.store.lock();
  // The server's refusals of this flow's change sets stay until the operator has dropped them.
  const FlowDoc doc = server ? save_snapshot(locked.connection(), flow, *server, context.clock)
                             : read_flow(locked.connection(), flow, now_seconds(context), context.clock);
  return with_success(doc.to_value());
}

json put_flow(const RequestContext& context, const std::string& flow) {
  auto locked = context.store.lock();
  const FlowDoc doc = read_flow(locked.connection(), flow, now_seconds(context), context.clock);
  return json{{"success", true}, {"flow", doc.flow}};
}

json get_events(const RequestContext& context, const std::string& flow) {
  auto locked = context.store.lock();
  return json{{"success", true}, {"events", events_json(events(locked.connection(), flow))}};
}

// Only the stored text is read under the store lock; a long flow is parsed and walked after it,
// so saves beside it never wait for the walk.
json get_lineage(const RequestContext& context, const std::string& flow, const std::string& card) {
  std::optional<FlowDoc> doc;
  if (const auto text = context.store.with_connection([&](core::Connection& db) { return stored_current_text(db, flow); }))
    doc = FlowDoc::from_text(*text);
  if (!doc) {
    // Missing or unreadable: made new and stored, as any read of the flow does.
    auto locked = context.store.lock();
    doc = read_flow(locked.connection(), flow, now_seconds(context), context.clock);
  }
  context.TEST_while_walking_lineage();
  auto lineage = node_lineage(*doc, card);
  return lineage ? *lineage : error_json(lineage.error());
}

// The document, its events and the queued set, written together or not at all.
util::Status store_outcome(core::Connection& db, const RequestContext& context, const std::string& flow,
                           const ChangeOutcome& outcome) {
  UTIL_ASSIGN_OR_RETURN(auto tx, core::Transaction::begin(db, core::Transaction::Mode::immediate));
  UTIL_RETURN_IF_ERROR(save_current(db, flow, outcome.doc, context.clock));
  UTIL_RETURN_IF_ERROR(append_event(db, flow, outcome.events));
  if (!outcome.queued.empty()) {
    UTIL_RETURN_IF_ERROR(queue_ops(db, flow, compact(json(outcome.queued)), util::rfc3339_seconds(context.clock.now()),
                                   context.operator_id));
  }
  return tx.commit();
}

json post_events(const RequestContext& context, const std::string& flow, const std::optional<json>& body) {
  // A change set kept only in the in-memory fallback would be lost and never uploaded.
  if (auto kept = context.store.require_record_storage(); !kept) return refusal(500, kept.error());
  std::vector<json> changes;
  if (body && body->is_object()) {
    const auto ops = body->find("ops");
    if (ops != body->end() && ops->is_array()) changes = ops->get<std::vector<json>>();
  }
  const json actor = actor_of(context);
  const std::int64_t now = now_seconds(context);
  json answer;
  {
    auto locked = context.store.lock();
    core::Connection& db = locked.connection();
    const FlowDoc doc = read_flow(db, flow, now, context.clock);
    const std::int64_t first_seq = std::max(flow_version(doc.flow), last_seq(db, flow)) + 1;
    CanvasResult<ChangeOutcome> outcome;
    if (has_undo(changes)) {
      if (changes.size() > 1) return refusal(400, "Undo goes on its own.");
      outcome = undo(doc, events(db, flow), actor, now, first_seq);
    } else {
      outcome = apply_change_set(doc, changes, actor, now, first_seq);
    }
    if (!outcome) return error_json(outcome.error());
    if (auto stored = store_outcome(db, context, flow, *outcome); !stored) {
      util::log_line("canvas: a change set was not stored: {}", stored.error());
      return refusal(500, kNotSavedHere);
    }
    answer = json{{"success", true},
                  {"version", flow_version(outcome->doc.flow)},
                  {"events", events_json(outcome->events)}};
  }
  context.start_upload();
  return answer;
}

json restore(const RequestContext& context, const std::string& flow, const std::optional<json>& body) {
  context.await_upload();
  {
    auto locked = context.store.lock();
    if (!pending_ops(locked.connection(), flow).empty()) return refusal(409, kRestoreWaiting);
  }
  const std::string operator_id = context.operator_id.value_or("");
  const auto held = fetch_server_flow(context.app, flow, operator_id);
  if (!held) return refusal(503, kHistoryOffline);
  json seq = nullptr;
  if (body && body->is_object()) {
    if (const auto found = body->find("seq"); found != body->end()) seq = *found;
  }
  auto answer = version_history(context.app, flow, "POST", "restore",
                                json{{"seq", seq}, {"version", flow_version(held->flow)}}, operator_id);
  if (!answer) return error_json(answer.error());
  const auto restored = fetch_server_flow(context.app, flow, operator_id);
  if (!restored) return *answer;
  auto locked = context.store.lock();
  core::Connection& db = locked.connection();
  auto tx = core::Transaction::begin(db, core::Transaction::Mode::immediate);
  if (auto cleared = db.execute("DELETE FROM canvas_events WHERE flow = ?1", flow); !cleared)
    util::log_line("canvas: the history of a restored flow was not cleared: {}", cleared.error());
  const FlowDoc current = save_snapshot(db, flow, *restored, context.clock);
  if (tx) (void)tx->commit();
  (*answer)["version"] = flow_version(current.flow);
  return *answer;
}

json version_route(const RequestContext& context, const std::string& flow, const std::string& sub_path,
                   const std::optional<json>& body) {
  if (flow.starts_with("ref:")) return refusal(409, "Version history is available once this lot is in Dravenley.");
  if (sub_path == "restore") return restore(context, flow, body);
  const std::string operator_id = context.operator_id.value_or("");
  const bool naming = sub_path.starts_with("versions/");
  auto answer = version_history(context.app, flow, naming ? "PUT" : "GET", sub_path,
                                naming ? body : std::optional<json>(), operator_id);
  return answer ? *answer : error_json(answer.error());
}

}  // namespace

std::optional<std::string> since_param(std::string_view query) {
  for (std::size_t start = 0;;) {
    const auto amp = query.find('&', start);
    const std::string_view piece = query.substr(start, amp == std::string_view::npos ? amp : amp - start);
    if (piece.starts_with("since=")) return std::string(piece.substr(6));
    if (amp == std::string_view::npos) return std::nullopt;
    start = amp + 1;
  }
}

CanvasResult<std::optional<std::string>> version_path(std::string_view method, const std::vector<std::string>& route,
                                                     std::string_view query) {
  using Named = std::optional<std::string>;
  const auto number = [](const std::string& text) -> CanvasResult<std::uint32_t> {
    if (auto value = read_u32(text)) return *value;
    return refuse(400, "Choose a version from the list.");
  };
  if (method == "POST" && route.size() == 1 && route[0] == "restore") return Named("restore");
  if (method == "GET" && route.size() == 1 && route[0] == "versions") return Named("versions");
  if (method == "GET" && route.size() == 2 && route[0] == "at") {
    auto n = number(route[1]);
    if (!n) return std::unexpected(n.error());
    std::string sub = fmt::format("at/{}", *n);
    if (const auto since = since_param(query)) {
      if (const auto s = read_u32(*since)) sub += fmt::format("?since={}", *s);
    }
    return Named(std::move(sub));
  }
  if (method == "PUT" && route.size() == 3 && route[0] == "versions" && route[2] == "name") {
    auto n = number(route[1]);
    if (!n) return std::unexpected(n.error());
    return Named(fmt::format("versions/{}/name", *n));
  }
  return Named();
}

json handle_request(const RequestContext& context, std::string_view method, std::string_view path,
                    const std::optional<json>& body) {
  auto parsed = parse_path(path);
  if (!parsed) return refusal(404, kOnlyLotCanvases);
  const std::string flow = context.store.with_connection([&](core::Connection& db) { return lot_code(db, parsed->flow); });
  const auto& route = parsed->route;

  auto version = version_path(method, route, parsed->query);
  if (!version) return error_json(version.error());
  if (*version) return version_route(context, flow, **version, body);

  if (route.empty() && method == "GET") return get_flow(context, flow);
  if (route.empty() && method == "PUT") return put_flow(context, flow);
  if (route.size() == 1 && route[0] == "events" && method == "GET") return get_events(context, flow);
  if (route.size() == 1 && route[0] == "events" && method == "POST") return post_events(context, flow, body);
  if (route.size() == 3 && route[0] == "nodes" && route[2] == "lineage" && method == "GET")
    return get_lineage(context, flow, route[1]);
  if (route.size() == 1 && route[0] == "status" && method == "PUT") return refusal(400, "Lots are completed in Dravenley.");
  return refusal(404, kNotOnConsole);
}

}  // namespace canvas
