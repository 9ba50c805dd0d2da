/*
 * Holds the editing rules of a canvas document, which is a flow object, a list of cards (nodes)
 * and a list of connections (edges), all kept as JSON. apply_change picks a handler by the
 * change's kind; the handler finds its target by id, checks the fields, writes to the document and
 * returns a history payload with the inverse changes. Handlers check before they write, so a
 * refused change leaves the document as it was. Inverses are ordinary changes for apply_change, so
 * their keys must stay in step with what the handlers read.
 */
#include "canvas/document.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace canvas {
namespace {

using fields::bounded_text;
using fields::handle_name;
using fields::number_field;
using fields::quantity_field;
using fields::required_id;
using fields::unit_field;

// Longest card id and card type; also the base limit for connection ids, which edge_id_limit may
// raise.
constexpr std::size_t kIdLimit = 40;

// The change's member `key`; null pointer when absent.
const json* member(const json& object, std::string_view key) {
  // A value that is not an object has no members, so calls can be chained on unchecked JSON. A
  // member that is present but null gives a real pointer, which is how edge_update tells "clear
  // this" from "not mentioned". The pointer leads into `object` and is good only while that is
  // unchanged.
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A copy of `object`'s member `key`, or null when absent.
json member_or_null(const json& object, std::string_view key) {
  // Absent and null become the same here, so use member() where the difference matters.
  const json* found = member(object, key);
  return found == nullptr ? json(nullptr) : *found;
}

// A number never matches: an item with id 7 is not found under "7".
bool has_string_id(const json& item, std::string_view id) {
  const json* found = member(item, "id");
  return found != nullptr && found->is_string() && found->get_ref<const std::string&>() == id;
}

// The position holds only until the list is next changed; with repeated ids the first one wins.
std::optional<std::size_t> index_of(const std::vector<json>& items, std::string_view id) {
  for (std::size_t i = 0; i < items.size(); ++i)
    if (has_string_id(items[i], id)) return i;
  return std::nullopt;
}

json point(double x, double y) { return json{{"x", x}, {"y", y}}; }

// The card's data "label" when it is text, else "".
std::string node_label(const json& node) {
  const json* data = member(node, "data");
  const json* label = data == nullptr ? nullptr : member(*data, "label");
  return label != nullptr && label->is_string() ? label->get<std::string>() : std::string();
}

// A copy of the card's data object without "label"; {} when "data" is not an object.
json node_data(const json& node) {
  const json* data = member(node, "data");
  if (data == nullptr || !data->is_object()) return json::object();
  json copy = *data;
  copy.erase("label");
  return copy;
}

// Takes `data` by value, so the caller's object keeps its own content. The label is stored inside
// the card's data but travels as a separate field in changes; node_label and node_data split the
// two again.
json with_label(json data, const std::string& label) {
  data["label"] = label;
  return data;
}

// Returns a position rather than a reference, so a handler can both edit the card in place and
// erase it.
CanvasResult<std::size_t> find_node(const FlowDoc& doc, const json* id_member) {
  auto id = required_id(id_member, "node", kIdLimit);
  if (!id) return std::unexpected(id.error());
  if (auto index = index_of(doc.nodes, *id)) return *index;
  return refuse(404, "This step is no longer on the canvas.");
}

// Connection ids are longer on a lot made on this console: its "ref:" key may be part of them.
std::size_t edge_id_limit(const FlowDoc& doc) {
  const json* flow_id = member(doc.flow, "flow_id");
  if (flow_id != nullptr && flow_id->is_string()) {
    const auto& text = flow_id->get_ref<const std::string&>();
    // The whole key is added to the limit: a flow_id of "ref:abc123" has 10 bytes, so connection
    // ids may have 50 instead of 40.
    if (text.size() >= 4 && text.starts_with("ref:")) return kIdLimit + text.size();
  }
  return kIdLimit;
}

CanvasResult<std::size_t> find_edge(const FlowDoc& doc, const json* id_member) {
  auto id = required_id(id_member, "connection", edge_id_limit(doc));
  if (!id) return std::unexpected(id.error());
  if (auto index = index_of(doc.edges, *id)) return *index;
  return refuse(404, "This connection is no longer on the canvas.");
}

// The connection's data member `key`, copied, or null.
json data_member(const json& edge, std::string_view key) {
  const json* data = member(edge, "data");
  return data == nullptr ? json(nullptr) : member_or_null(*data, key);
}

// Flattens the editable fields, which are stored partly on the connection and partly in its data,
// into the key names edge.update reads. That lets edge_update use the snapshot as its inverse.
// "iteration" is left out because no change sets it directly.
json edge_fields(const json& edge) {
  return json{{"quantity", data_member(edge, "quantity")},
              {"unit", data_member(edge, "unit")},
              {"sourceHandle", member_or_null(edge, "sourceHandle")},
              {"targetHandle", member_or_null(edge, "targetHandle")},
              {"bend", data_member(edge, "bend")}};
}

// Up to two changes bring a connection back. edge_add starts each connection with a null bend, so
// a bent line needs an edge.update after the add, and in that order, since the update looks the
// connection up by id. The iteration and created_at are not carried over; edge_add sets them anew.
void edge_restore_changes(const json& edge, std::vector<json>& out) {
  json add = {{"kind", "edge.add"},
              {"id", member_or_null(edge, "id")},
              {"source", member_or_null(edge, "source")},
              {"sourceHandle", member_or_null(edge, "sourceHandle")},
              {"target", member_or_null(edge, "target")},
              {"targetHandle", member_or_null(edge, "targetHandle")},
              {"quantity", data_member(edge, "quantity")},
              {"unit", data_member(edge, "unit")}};
  out.push_back(std::move(add));
  const json bend = data_member(edge, "bend");
  if (bend.is_object()) out.push_back(json{{"kind", "edge.update"}, {"id", member_or_null(edge, "id")}, {"bend", bend}});
}

// Missing and null handles compare equal here, because both sides come down to null.
bool same_link(const json& edge, const json& source, const json& target, const json& source_handle,
               const json& target_handle) {
  return member_or_null(edge, "source") == source && member_or_null(edge, "target") == target &&
         member_or_null(edge, "sourceHandle") == source_handle && member_or_null(edge, "targetHandle") == target_handle;
}

// Only a boolean true is recorded; false, 1 or "true" leave the payload without the key.
void mark_auto(json& payload, const json& change) {
  const json* automatic = member(change, "auto");
  if (automatic != nullptr && automatic->is_boolean() && automatic->get<bool>()) payload["auto"] = true;
}

using Applied = CanvasResult<AppliedChange>;

// Every field is checked before the card is pushed. The inverse needs only the id, as a card that
// was just added has no connections yet.
Applied node_add(FlowDoc& doc, const json& change, const json& actor, std::int64_t now) {
  auto id = required_id(member(change, "id"), "node", kIdLimit);
  if (!id) return std::unexpected(id.error());
  if (index_of(doc.nodes, *id)) return refuse(400, fmt::format("Step {} is already on this canvas.", *id));
  auto type = required_id(member(change, "type"), "node type", kIdLimit);
  if (!type) return std::unexpected(type.error());
  auto label = bounded_text(member(change, "label"), 150, "node label");
  if (!label) return std::unexpected(label.error());
  // A coordinate that is left out becomes 0, so a card without x and y lands at (0, 0); node_move,
  // in contrast, hands an absent coordinate to number_field.
  double x = 0, y = 0;
  if (const json* given = member(change, "x")) {
    auto read = number_field(given, "position");
    if (!read) return std::unexpected(read.error());
    x = *read;
  }
  if (const json* given = member(change, "y")) {
    auto read = number_field(given, "position");
    if (!read) return std::unexpected(read.error());
    y = *read;
  }
  const json* given_data = member(change, "data");
  const json data = given_data != nullptr && given_data->is_object() ? *given_data : json::object();

  // with_label puts the checked label over any "label" the sender placed inside data, so the
  // separate field wins.
  doc.nodes.push_back(json{{"id", *id},
                           {"type", *type},
                           {"position", point(x, y)},
                           {"data", with_label(data, *label)},
                           {"created_at", now},
                           {"created_by", actor}});
  AppliedChange applied;
  applied.payload = {{"node", *id}, {"type", *type}, {"label", *label}, {"x", x}, {"y", y}, {"data", data}};
  mark_auto(applied.payload, change);
  applied.inverse.push_back(json{{"kind", "node.remove"}, {"id", *id}});
  return applied;
}

Applied node_move(FlowDoc& doc, const json& change) {
  auto index = find_node(doc, member(change, "id"));
  if (!index) return std::unexpected(index.error());
  auto x = number_field(member(change, "x"), "position");
  if (!x) return std::unexpected(x.error());
  auto y = number_field(member(change, "y"), "position");
  if (!y) return std::unexpected(y.error());
  json& node = doc.nodes[*index];
  // Copied before the overwrite, since both the payload and the inverse need the old position.
  const json before = member_or_null(node, "position");
  node["position"] = point(*x, *y);
  const json id = node["id"];
  AppliedChange applied;
  applied.payload = {{"node", id}, {"before", before}, {"after", point(*x, *y)}};
  applied.inverse.push_back(
      json{{"kind", "node.move"}, {"id", id}, {"x", member_or_null(before, "x")}, {"y", member_or_null(before, "y")}});
  return applied;
}

Applied node_update(FlowDoc& doc, const json& change) {
  auto index = find_node(doc, member(change, "id"));
  if (!index) return std::unexpected(index.error());
  json& node = doc.nodes[*index];
  const std::string old_label = node_label(node);
  const json old_data = node_data(node);
  const json* type = member(node, "type");
  const bool lot_card = type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "lot";

  std::string new_label = old_label;
  if (const json* given = member(change, "label")) {
    auto label = bounded_text(given, 150, "node label");
    if (!label) return std::unexpected(label.error());
    // The lot card may be sent its present label, so an edit of its data that repeats the label
    // still passes; only a different one is refused.
    if (lot_card && *label != old_label)
      return refuse(409, "The lot card's name comes from Dravenley and can't be changed here.");
    new_label = *std::move(label);
  }
  json new_data = old_data;
  if (const json* given = member(change, "data"); given != nullptr && given->is_object()) {
    // The data is replaced whole, not merged: {"a": 1, "b": 2} updated with {"a": 3} leaves {"a":
    // 3}. A "label" inside it is dropped, so the name changes only through the separate field,
    // where the lot card's check applies.
    new_data = *given;
    new_data.erase("label");
  }
  node["data"] = with_label(new_data, new_label);
  const json id = node["id"];
  AppliedChange applied;
  applied.payload = {{"node", id},
                     {"before", {{"label", old_label}, {"data", old_data}}},
                     {"after", {{"label", new_label}, {"data", new_data}}}};
  json inverse = {{"kind", "node.update"}, {"id", id}, {"data", old_data}};
  // The old label goes into the inverse only when it changed, so undoing a pure data edit doesn't
  // put the label through its checks again.
  if (new_label != old_label) inverse["label"] = old_label;
  applied.inverse.push_back(std::move(inverse));
  return applied;
}

Applied node_remove(FlowDoc& doc, const json& change) {
  auto index = find_node(doc, member(change, "id"));
  if (!index) return std::unexpected(index.error());
  // A full copy, because the card is erased below while `type` and the inverse still read from it.
  // A reference into doc.nodes would by then show another card or none.
  const json node = doc.nodes[*index];
  const json* type = member(node, "type");
  const bool typed = type != nullptr && type->is_string();
  if (typed && type->get_ref<const std::string&>() == "lot")
    return refuse(409, "The lot card comes from Dravenley, so it stays on the canvas.");
  const std::string id = node["id"].get<std::string>();
  const json position = member_or_null(node, "position");

  std::vector<json> kept, removed;
  // Splits the connections into those that touch the card at either end and the rest, keeping the
  // order of both. The list is moved from, so nothing may refuse the change from here on.
  for (auto& edge : doc.edges) {
    const bool joined = has_string_member(edge, "source", id) || has_string_member(edge, "target", id);
    (joined ? removed : kept).push_back(std::move(edge));
  }
  doc.edges = std::move(kept);
  doc.nodes.erase(doc.nodes.begin() + static_cast<std::ptrdiff_t>(*index));

  AppliedChange applied;
  json removed_ids = json::array();
  for (const auto& edge : removed) removed_ids.push_back(member_or_null(edge, "id"));
  applied.payload = {{"node", id}, {"edges", removed_ids}};
  // The card comes first in the inverse, because edge_add refuses a connection whose end is not on
  // the canvas. For a card with two connections, one of them bent, the list is node.add, then two
  // edge.add and one edge.update: four changes.
  applied.inverse.push_back(json{{"kind", "node.add"},
                                 {"id", id},
                                 {"type", typed ? type->get<std::string>() : std::string()},
                                 {"label", node_label(node)},
                                 {"x", member_or_null(position, "x")},
                                 {"y", member_or_null(position, "y")},
                                 {"data", node_data(node)}});
  for (const auto& edge : removed) edge_restore_changes(edge, applied.inverse);
  return applied;
}

// Checks the id, both ends, the handles and the amounts before it writes. Several connections may
// share the same ends and handles; "iteration" tells them apart.
Applied edge_add(FlowDoc& doc, const json& change, std::int64_t now) {
  auto id = required_id(member(change, "id"), "connection", edge_id_limit(doc));
  if (!id) return std::unexpected(id.error());
  if (index_of(doc.edges, *id)) return refuse(400, fmt::format("Connection {} is already on this canvas.", *id));
  auto source_index = find_node(doc, member(change, "source"));
  if (!source_index) return std::unexpected(source_index.error());
  const json source = doc.nodes[*source_index]["id"];
  auto target_index = find_node(doc, member(change, "target"));
  if (!target_index) return std::unexpected(target_index.error());
  const json target = doc.nodes[*target_index]["id"];
  if (source == target) return refuse(400, "A node can't be connected to itself.");
  auto source_handle = handle_name(member(change, "sourceHandle"), "output name");
  if (!source_handle) return std::unexpected(source_handle.error());
  auto target_handle = handle_name(member(change, "targetHandle"), "input name");
  if (!target_handle) return std::unexpected(target_handle.error());

  // Looks for the highest iteration among connections with the same ends and handles. If those
  // carry 1 and 3, the new one gets 4, so a gap is not filled; with none it gets 1.
  std::optional<std::int64_t> last;
  for (const auto& edge : doc.edges) {
    if (!same_link(edge, source, target, *source_handle, *target_handle)) continue;
    const json iteration = data_member(edge, "iteration");
    // True for signed and unsigned whole numbers alike; a fraction, text or null is passed over,
    // so such a connection doesn't count.
    if (!iteration.is_number_integer()) continue;
    // An unsigned value may be too large for int64, so it is capped one below the maximum, which
    // leaves room for the + 1 that follows.
    const auto value = iteration.is_number_unsigned()
                           ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                 iteration.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max() - 1))
                           : iteration.get<std::int64_t>();
    if (!last || value > *last) last = value;
  }
  const std::int64_t iteration = last ? *last + 1 : 1;

  auto quantity = quantity_field(member(change, "quantity"));
  if (!quantity) return std::unexpected(quantity.error());
  auto unit = unit_field(member(change, "unit"));
  if (!unit) return std::unexpected(unit.error());
  // The outer `*` opens the result and the inner one the optional; no quantity is stored as null,
  // so the key is present either way.
  const json quantity_value = *quantity ? json(**quantity) : json(nullptr);

  doc.edges.push_back(json{{"id", *id},
                           {"source", source},
                           {"sourceHandle", *source_handle},
                           {"target", target},
                           {"targetHandle", *target_handle},
                           {"data", {{"quantity", quantity_value}, {"unit", *unit}, {"iteration", iteration}, {"bend", nullptr}}},
                           {"created_at", now}});
  AppliedChange applied;
  applied.payload = {{"edge", *id},         {"source", source}, {"sourceHandle", *source_handle},
                     {"target", target},    {"targetHandle", *target_handle}, {"quantity", quantity_value},
                     {"unit", *unit},       {"iteration", iteration}};
  mark_auto(applied.payload, change);
  applied.inverse.push_back(json{{"kind", "edge.remove"}, {"id", *id}});
  return applied;
}

// The connection's data object to write into: made when it is absent, null or not an object.
json& writable_data(json& edge) {
  // The non-const operator[] adds "data" as null when it is absent, so one check covers absent,
  // null and wrongly typed data.
  json& data = edge["data"];
  if (!data.is_object()) data = json::object();
  return data;
}

Applied edge_update(FlowDoc& doc, const json& change) {
  auto index = find_edge(doc, member(change, "id"));
  if (!index) return std::unexpected(index.error());
  // Edits go to a copy that is put back only at the end. If the quantity is fine but the bend is
  // refused, the document keeps the old quantity too.
  json edge = doc.edges[*index];
  const json before = edge_fields(edge);
  // A field that is left out keeps its value; each field present is checked on its own.
  if (const json* given = member(change, "quantity")) {
    auto quantity = quantity_field(given);
    if (!quantity) return std::unexpected(quantity.error());
    writable_data(edge)["quantity"] = *quantity ? json(**quantity) : json(nullptr);
  }
  if (const json* given = member(change, "unit")) {
    auto unit = unit_field(given);
    if (!unit) return std::unexpected(unit.error());
    writable_data(edge)["unit"] = *unit;
  }
  if (const json* given = member(change, "sourceHandle")) {
    auto handle = handle_name(given, "output name");
    if (!handle) return std::unexpected(handle.error());
    edge["sourceHandle"] = *handle;
  }
  if (const json* given = member(change, "targetHandle")) {
    auto handle = handle_name(given, "input name");
    if (!handle) return std::unexpected(handle.error());
    edge["targetHandle"] = *handle;
  }
  if (const json* given = member(change, "bend")) {
    // Null clears the bend, while a point needs both x and y to pass number_field.
    if (given->is_null()) {
      writable_data(edge)["bend"] = nullptr;
    } else if (given->is_object()) {
      auto x = number_field(member(*given, "x"), "line position");
      if (!x) return std::unexpected(x.error());
      auto y = number_field(member(*given, "y"), "line position");
      if (!y) return std::unexpected(y.error());
      writable_data(edge)["bend"] = point(*x, *y);
    } else {
      return refuse(400, "The line's shape must be a point.");
    }
  }
  const json after = edge_fields(edge);
  const json id = member_or_null(edge, "id");
  doc.edges[*index] = std::move(edge);
  AppliedChange applied;
  applied.payload = {{"edge", id}, {"before", before}, {"after", after}};
  // The inverse sets all five fields, not just the changed ones. Raising the quantity from 5 to 8
  // gives an inverse with quantity 5 and the former unit, handles and bend.
  json inverse = before;
  inverse["kind"] = "edge.update";
  inverse["id"] = id;
  applied.inverse.push_back(std::move(inverse));
  return applied;
}

Applied edge_remove(FlowDoc& doc, const json& change) {
  auto index = find_edge(doc, member(change, "id"));
  if (!index) return std::unexpected(index.error());
  // Copied before the erase, because the payload and the inverse are built from it afterwards.
  const json edge = doc.edges[*index];
  doc.edges.erase(doc.edges.begin() + static_cast<std::ptrdiff_t>(*index));
  AppliedChange applied;
  applied.payload = {{"edge", member_or_null(edge, "id")}};
  edge_restore_changes(edge, applied.inverse);
  return applied;
}

Applied flow_rename(FlowDoc& doc, const json& change) {
  auto name = bounded_text(member(change, "name"), 150, "canvas name");
  if (!name) return std::unexpected(name.error());
  // Checked on the text bounded_text returns, not on what was sent.
  if (name->empty()) return refuse(400, "Give the canvas a name.");
  const json before = member_or_null(doc.flow, "name");
  doc.flow["name"] = *name;
  AppliedChange applied;
  applied.payload = {{"before", before}, {"after", *name}};
  applied.inverse.push_back(json{{"kind", "flow.rename"}, {"name", before}});
  return applied;
}

}  // namespace

// False for anything that is not an object, so callers such as has_undo can pass unchecked items.
// The match is exact, with no trimming or change of case.
bool has_string_member(const json& item, std::string_view key, std::string_view text) {
  const json* found = member(item, key);
  return found != nullptr && found->is_string() && found->get_ref<const std::string&>() == text;
}

json error_json(const CanvasError& error) {
  return json{{"success", false}, {"message", error.message}, {"status", error.status}};
}

// The three keys are the ones from_value reads; an empty list is written as [] and not as null.
json FlowDoc::to_value() const {
  return json{{"flow", flow}, {"nodes", json(nodes)}, {"edges", json(edges)}};
}

// Only the flow object is required. Lists that are absent or not arrays become empty, other
// top-level keys are dropped, and the items themselves are not checked, which is why the helpers
// above test the type at each step.
std::optional<FlowDoc> FlowDoc::from_value(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto flow = value.find("flow");
  if (flow == value.end() || !flow->is_object()) return std::nullopt;
  FlowDoc doc;
  doc.flow = *flow;
  if (const auto nodes = value.find("nodes"); nodes != value.end() && nodes->is_array())
    doc.nodes = nodes->get<std::vector<json>>();
  if (const auto edges = value.find("edges"); edges != value.end() && edges->is_array())
    doc.edges = edges->get<std::vector<json>>();
  return doc;
}

std::optional<FlowDoc> FlowDoc::from_text(std::string_view text) {
  // With exceptions off, broken JSON comes back as a discarded value, which is turned into "no
  // document".
  const json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return from_value(value);
}

std::string FlowDoc::to_text() const { return compact(to_value()); }

// Writes one line without added spaces. Bytes that are not valid UTF-8 are replaced instead of
// making dump() throw, so such text doesn't come back byte for byte.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::int64_t flow_version(const json& flow) {
  const json* version = member(flow, "version");
  if (version == nullptr) return 0;
  if (version->is_number_unsigned()) {
    const auto value = version->get<std::uint64_t>();
    // A version above the int64 maximum counts as 0 instead of turning negative in the cast.
    // Fractions and text also give 0, while a negative whole number is returned as it is.
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0
                                                                                        : static_cast<std::int64_t>(value);
  }
  if (version->is_number_integer()) return version->get<std::int64_t>();
  return 0;
}

// Edits `doc` in place, so a caller that wants all or nothing across several changes must work on
// a copy. `actor` is used only for added cards, and `now` only for added cards and connections.
CanvasResult<AppliedChange> apply_change(FlowDoc& doc, const json& change, const json& actor, std::int64_t now) {
  const json* kind = member(change, "kind");
  // Also catches a change that is not an object, since member() finds nothing in it.
  if (kind == nullptr || !kind->is_string()) return refuse(400, "Unknown change type.");
  const auto& name = kind->get_ref<const std::string&>();
  if (name == "node.add") return node_add(doc, change, actor, now);
  if (name == "node.move") return node_move(doc, change);
  if (name == "node.update") return node_update(doc, change);
  if (name == "node.remove") return node_remove(doc, change);
  if (name == "edge.add") return edge_add(doc, change, now);
  if (name == "edge.update") return edge_update(doc, change);
  if (name == "edge.remove") return edge_remove(doc, change);
  if (name == "flow.rename") return flow_rename(doc, change);
  return refuse(400, "Unknown change type.");
}

}  // namespace canvas
