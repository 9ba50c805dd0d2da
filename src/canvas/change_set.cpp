/*
 * Runs a posted list of changes against a copy of a canvas document and returns the copy with its
 * history events, or the first refusal. apply_change does the editing; the code here adds the
 * checks on the whole set, the event numbers and the version stamp. holds_change_set replays
 * changes on a scratch copy and compares the result with the start.
 */
#include "canvas/change_set.h"

#include <fmt/format.h>

#include <limits>

namespace canvas {
namespace {

// Whether `items` holds one whose "id" is the change's id (trimmed text).
bool holds_id(const std::vector<json>& items, const json& change) {
  const auto id_member = change.find("id");
  if (id_member == change.end()) return false;
  // The length limit is the largest there is, so a long id is still looked up; an id that can't be
  // read counts as not held.
  const auto id = fields::required_id(&*id_member, "id", std::numeric_limits<std::size_t>::max());
  if (!id) return false;
  for (const auto& item : items)
    if (has_string_member(item, "id", *id)) return true;
  return false;
}

}  // namespace

CanvasResult<void> check_change_set(const json& flow, std::size_t count) {
  if (count == 0) return refuse(400, "Send at least one change.");
  if (count > kMaxChanges) return refuse(400, fmt::format("Send at most {} changes at a time.", kMaxChanges));
  if (has_string_member(flow, "status", "closed")) return refuse(409, "This canvas is closed.");
  return {};
}

void stamp_version(json& flow, std::int64_t version, std::int64_t now) {
  flow["version"] = version;
  flow["updated_at"] = now;
  if (has_string_member(flow, "status", "draft")) flow["status"] = "active";
}

bool has_undo(const std::vector<json>& changes) {
  for (const auto& change : changes)
    if (has_string_member(change, "kind", "undo")) return true;
  return false;
}

CanvasResult<ChangeOutcome> apply_change_set(const FlowDoc& doc, const std::vector<json>& changes, const json& actor,
                                            std::int64_t now, std::int64_t first_seq) {
  if (auto checked = check_change_set(doc.flow, changes.size()); !checked) return std::unexpected(checked.error());
  ChangeOutcome outcome{.doc = doc, .events = {}, .queued = changes};
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const json& change = changes[i];
    if (!change.is_object()) return refuse(400, "Unknown change type.");
    // Each change sees the result of those before it, so one set can add a card and then connect
    // it.
    auto applied = apply_change(outcome.doc, change, actor, now);
    if (!applied) return std::unexpected(applied.error());
    applied->payload["group"] = first_seq;
    // Reading "kind" unchecked relies on apply_change having refused a change whose kind is absent
    // or not text.
    outcome.events.push_back(CanvasEvent{.seq = first_seq + static_cast<std::int64_t>(i),
                                         .kind = change["kind"].get<std::string>(),
                                         .payload = std::move(applied->payload),
                                         .reverts_seq = std::nullopt,
                                         .inverse = std::move(applied->inverse),
                                         .created_by = actor,
                                         .created_at = now});
  }
  // With first_seq 41 and three changes, the events are 41, 42 and 43, each in group 41, and the
  // version becomes 43.
  stamp_version(outcome.doc.flow, first_seq + static_cast<std::int64_t>(changes.size()) - 1, now);
  return outcome;
}

bool holds_change_set(const FlowDoc& doc, const std::vector<json>& changes) {
  if (changes.empty()) return false;
  FlowDoc copy = doc;
  for (const json& change : changes) {
    if (!change.is_object()) return false;
    // apply_change would refuse a repeated add or a repeated removal, so these four cases are
    // passed over before it is called.
    if (has_string_member(change, "kind", "node.add") && holds_id(copy.nodes, change)) continue;
    if (has_string_member(change, "kind", "edge.add") && holds_id(copy.edges, change)) continue;
    if (has_string_member(change, "kind", "node.remove") && !holds_id(copy.nodes, change)) continue;
    if (has_string_member(change, "kind", "edge.remove") && !holds_id(copy.edges, change)) continue;
    // The null actor and time 0 reach only items added here, which make the lists differ below
    // unless a later change removes them again.
    if (!apply_change(copy, change, nullptr, 0)) return false;
  }
  const auto name = [](const FlowDoc& d) { return d.flow.value("name", json()); };
  return copy.nodes == doc.nodes && copy.edges == doc.edges && name(copy) == name(doc);
}

}  // namespace canvas
