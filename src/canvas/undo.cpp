#include "canvas/undo.h"

#include <algorithm>

namespace canvas {
namespace {

bool flag(const json& payload, std::string_view key) {
  if (!payload.is_object()) return false;
  const auto found = payload.find(key);
  return found != payload.end() && found->is_boolean() && found->get<bool>();
}

bool is_cancelled_removal(const CanvasEvent& event) {
  return event.kind == "node.remove" && flag(event.payload, "cancelled");
}

// The text of a change's member for the presence checks: a string itself, anything else "".
std::string text_of(const json& change, std::string_view key) {
  const auto found = change.find(key);
  return found != change.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool holds_id(const std::vector<json>& items, const std::string& id) {
  return std::ranges::any_of(items, [&](const json& item) { return has_string_member(item, "id", id); });
}

// Whether an inverse change still has what it needs on the canvas: a connection both its cards,
// a connection's update the connection. Others are always tried.
bool applicable(const FlowDoc& doc, const json& change) {
  if (!change.is_object()) return true;
  if (has_string_member(change, "kind", "edge.add"))
    return holds_id(doc.nodes, text_of(change, "source")) && holds_id(doc.nodes, text_of(change, "target"));
  if (has_string_member(change, "kind", "edge.update")) return holds_id(doc.edges, text_of(change, "id"));
  return true;
}

json undo_payload(const CanvasEvent& undone) {
  json payload = {{"of", undone.kind}};
  if (undone.payload.is_object()) {
    for (const char* key : {"node", "edge"})
      if (const auto found = undone.payload.find(key); found != undone.payload.end()) payload[key] = *found;
  }
  return payload;
}

json group_of(const CanvasEvent& event) {
  if (!event.payload.is_object()) return nullptr;
  const auto found = event.payload.find("group");
  return found == event.payload.end() ? json(nullptr) : *found;
}

// What one undo takes back: the newest candidate with every candidate of its group, newest first,
// or the newest alone when it carries no group.
std::vector<const CanvasEvent*> selection(const std::vector<const CanvasEvent*>& newest_first) {
  const json group = group_of(*newest_first.front());
  if (group.is_null()) return {newest_first.front()};
  std::vector<const CanvasEvent*> out;
  for (const CanvasEvent* event : newest_first)
    if (group_of(*event) == group) out.push_back(event);
  return out;
}

CanvasResult<ChangeOutcome> undo_selection(const FlowDoc& doc, const std::vector<const CanvasEvent*>& selection,
                                           const json& actor, std::int64_t now, std::int64_t first_seq) {
  ChangeOutcome outcome{.doc = doc, .events = {}, .queued = {}};
  for (std::size_t i = 0; i < selection.size(); ++i) {
    const CanvasEvent& undone = *selection[i];
    for (const json& change : undone.inverse) {
      if (!applicable(outcome.doc, change)) continue;
      auto applied = apply_change(outcome.doc, change, actor, now);
      if (!applied) return std::unexpected(applied.error());
      outcome.queued.push_back(change);
    }
    outcome.events.push_back(CanvasEvent{.seq = first_seq + static_cast<std::int64_t>(i),
                                         .kind = "undo",
                                         .payload = undo_payload(undone),
                                         .reverts_seq = undone.seq,
                                         .inverse = {},
                                         .created_by = actor,
                                         .created_at = now});
  }
  stamp_version(outcome.doc.flow, first_seq + static_cast<std::int64_t>(selection.size()) - 1, now);
  return outcome;
}

}  // namespace

std::vector<const CanvasEvent*> undo_candidates(const std::vector<CanvasEvent>& events, std::int64_t cut_off,
                                                const std::set<std::int64_t>& reverted) {
  std::vector<const CanvasEvent*> out;
  for (const auto& event : events) {
    if (event.kind == "flow.status" || event.kind == "undo") continue;
    if (event.seq <= cut_off || reverted.contains(event.seq)) continue;
    if (event.kind == "node.add" &&
        (flag(event.payload, "auto") || (event.payload.is_object() && has_string_member(event.payload, "type", "lot"))))
      continue;
    if (event.kind == "edge.add" && flag(event.payload, "auto")) continue;
    if (is_cancelled_removal(event)) continue;
    out.push_back(&event);
  }
  return out;
}

CanvasResult<ChangeOutcome> undo(const FlowDoc& doc, const std::vector<CanvasEvent>& events, const json& actor,
                                 std::int64_t now, std::int64_t first_seq) {
  if (auto checked = check_change_set(doc.flow, 1); !checked) return std::unexpected(checked.error());
  std::set<std::int64_t> reverted;
  std::int64_t cut_off = 0;
  for (const auto& event : events) {
    if (event.reverts_seq) reverted.insert(*event.reverts_seq);
    if (is_cancelled_removal(event)) cut_off = std::max(cut_off, event.seq);
  }
  auto candidates = undo_candidates(events, cut_off, reverted);
  if (candidates.empty()) return refuse(400, "Nothing to undo on this console.");
  std::ranges::sort(candidates, [](const CanvasEvent* a, const CanvasEvent* b) { return a->seq > b->seq; });

  // Only the newest group is ever taken back: when it no longer applies, its refusal is the answer,
  // never an older change the operator did not ask to undo.
  return undo_selection(doc, selection(candidates), actor, now, first_seq);
}

}  // namespace canvas
