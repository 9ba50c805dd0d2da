/*
 * Answers the canvas requests of the test server from flows held in a map. canvas_answer splits
 * the target, finds the flow and hands the request to a handler; only posting events may create a
 * flow. Such a post runs each change through apply on a working copy of the document, and
 * add_version then stores the result as a full snapshot with its notes. Snapshots, notes and names
 * meet only by version number, so the number inside the document must be right before a snapshot
 * is kept. The reading helpers tell a valid JSON null from a refused value by returning an empty
 * optional for the latter.
 */
#include "canvas_service.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "organization.h"

namespace test_server {
namespace {

using json = nlohmann::json;

// Takes the answer by value, so setting "success" on a flow's document marks the copy and never
// the stored one. The answer must be a JSON object, because a string key cannot be set on an
// array.
Reply ok(json answer) {
  answer["success"] = true;
  return {200, answer.dump()};
}

Reply no(int status, std::string_view message) {
  return {status, json{{"success", false}, {"message", std::string(message)}}.dump()};
}

// Turns "a%2Fb" into "a/b". A "%" without two hex digits after it stays as it is, and "+" is not
// read as a space.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    int value = 0;
    const char* digits = text.data() + i + 1;
    // The first test keeps both digits inside the text, so a trailing "%2" is copied unchanged.
    // Comparing the end pointer demands that both characters were read: "%2G" stops after the "2"
    // and does not count.
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(digits, digits + 2, value, 16) == std::from_chars_result{digits + 2, std::errc()}) {
      out += static_cast<char>(value);
      // Skips the two digits; the loop's own step passes the "%".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The document must hold "flow". A missing or non-integer version reads as 0, so the next change
// becomes version 1.
std::int64_t version_of(const json& document) {
  const json& flow = document["flow"];
  return flow.contains("version") && flow["version"].is_number_integer() ? flow["version"].get<std::int64_t>() : 0;
}

// Version 0 stands for "no change yet". flow_at also uses this document as the baseline that has
// no cards and no arrows.
json empty_document(const std::string& key) {
  return {{"flow", {{"flow_id", key}, {"name", key}, {"status", "active"}, {"version", 0}}},
          {"nodes", json::array()},
          {"edges", json::array()}};
}

// The pointer leads into the array's own storage, so adding to or erasing from the list ends its
// use. An item without an id compares as null, which the text ids from apply never equal.
json* find_by_id(json& list, const json& id) {
  for (auto& item : list)
    if (item.value("id", json()) == id) return &item;
  return nullptr;
}

// Removes the first match and returns at once, because the erase makes the loop's iterator
// unusable.
void erase_by_id(json& list, const json& id) {
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->value("id", json()) == id) {
      list.erase(it);
      return;
    }
}

json text_or_null(const json& value) { return value.is_string() && !value.get<std::string>().empty() ? value : json(); }

// The fields of a change, read as the console reads them before it sends a change, so that every
// change a console accepts is taken here too. A member that is absent reads as null.
json field(const json& change, const char* key) { return change.contains(key) ? change[key] : json(); }

// Text: a string as it is, true as "true", another number than zero as its JSON text, an array or
// object as its JSON text, anything else as empty; trimmed of white space at both ends.
std::string change_text(const json& value) {
  std::string text;
  if (value.is_string()) text = value.get<std::string>();
  else if (value.is_boolean()) text = value.get<bool>() ? "true" : "";
  else if (value.is_number()) text = value == json(0) || value == json(0.0) ? "" : value.dump();
  else if (value.is_structured()) text = value.dump();
  // Text of white space only must return before the cut, since substr throws on a start of npos.
  // For "  kg " the first kept index is 2 and the last 3, giving a length of 2.
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// A number: a JSON number, or a string whose trimmed text is a decimal number; none otherwise.
std::optional<double> change_number(const json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const std::string text = change_text(value);
  // strtod would read "0x10" as 16, so any "x" is refused beforehand. It also reads "inf" and
  // "nan", which do pass here; callers have to test for finite values themselves.
  if (text.empty() || text.find_first_of("xX") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  // The whole text must be used up: "12kg" stops at the "k" and is no number.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return number;
}

// A number as stored: null when it is not finite.
json stored_number(double number) { return std::isfinite(number) ? json(number) : json(); }

// A connection's quantity: null for none (absent, null or ""), a number not below zero rounded to
// three decimals; none when it is no such value.
std::optional<json> quantity_of(const json& value) {
  // The null returned here is an accepted value meaning no quantity, unlike nullopt, which refuses
  // the change. Only the truly empty string counts as none; a string of blanks goes on to
  // change_number and is refused.
  if (value.is_null() || (value.is_string() && value.get<std::string>().empty())) return json();
  const auto number = change_number(value);
  // The finite test is needed beside the sign test, because NaN compares false with 0 and would
  // slip through.
  if (!number || !std::isfinite(*number) || *number < 0) return std::nullopt;
  // 2.34567 becomes 2345.67, rounds to 2346 and is stored as 2.346.
  return json(std::round(*number * 1000) / 1000);
}

// A connection's unit: "kg" when empty, else one of the units in lower case; none otherwise.
std::optional<std::string> unit_of(const json& value) {
  std::string unit = change_text(value);
  // change_text gives empty text for null, false and 0 as well, so these also read as "kg".
  if (unit.empty()) return "kg";
  // tolower is defined only for unsigned char values and EOF, hence the parameter type.
  std::transform(unit.begin(), unit.end(), unit.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const char* known : {"kg", "g", "t", "l", "pcs"})
    if (unit == known) return unit;
  return std::nullopt;
}

// A handle's name: null when empty.
json handle_of(const json& value) {
  const std::string name = change_text(value);
  return name.empty() ? json() : json(name);
}

// A position {"x", "y"} from the change's members; none when one is not a number (or, unless
// `absent_is_zero`, absent).
std::optional<json> position_of(const json& change, bool absent_is_zero) {
  json position = json::object();
  for (const char* key : {"x", "y"}) {
    // Only an absent member defaults to zero. One that is present but null still goes through
    // change_number and is refused.
    if (!change.contains(key) && absent_is_zero) {
      position[key] = 0.0;
      continue;
    }
    const auto number = change_number(field(change, key));
    if (!number) return std::nullopt;
    // Text such as "inf" is a number to change_number, so it is not refused but stored as a null
    // coordinate.
    position[key] = stored_number(*number);
  }
  return position;
}

// Applies one change the way the server's canvas does, roughly: enough for the console's tests.
// Answers the event's payload as the server logs it, or null when the change does not fit.
json apply(json& document, const json& change, const json& group) {
  const json kind_member = field(change, "kind");
  const std::string kind = kind_member.is_string() ? kind_member.get<std::string>() : "";
  // Both references point into the caller's document, so edits below take effect directly. Each
  // branch makes its checks before its first write to a card, an arrow or the name.
  json& nodes = document["nodes"];
  json& edges = document["edges"];
  // Ids are compared as text: a change with id 7 looks for "7" and does not match an item stored
  // with the number 7.
  const std::string id_text = change_text(field(change, "id"));
  const json id = id_text;
  // Renaming concerns the flow itself and is the one kind that needs no id.
  if (kind != "flow.rename" && id_text.empty()) return nullptr;
  if (kind == "node.add") {
    const std::string type = change_text(field(change, "type"));
    const auto position = position_of(change, true);
    if (find_by_id(nodes, id) || type.empty() || !position) return nullptr;
    json data = field(change, "data").is_object() ? change["data"] : json::object();
    // The label lives inside the card's data, and the change's own "label" member wins over a
    // "label" within its "data". Without that member the label becomes empty.
    data["label"] = change_text(field(change, "label"));
    nodes.push_back({{"id", id}, {"type", type}, {"data", data}, {"position", *position}});
    return {{"node", id}, {"type", type}, {"label", data["label"]}, {"group", group}, {"data", data}};
  }
  if (kind == "node.move") {
    json* node = find_by_id(nodes, id);
    const auto position = position_of(change, false);
    if (!node || !position) return nullptr;
    (*node)["position"] = *position;
    // The new position is left out of the event; only the document holds it.
    return {{"node", id}};
  }
  if (kind == "node.update") {
    json* node = find_by_id(nodes, id);
    if (!node) return nullptr;
    // value() throws on anything but an object, so other data is replaced by an empty object
    // before the label is read.
    if (!(*node)["data"].is_object()) (*node)["data"] = json::object();
    // A copy taken before the writes below, which would otherwise show up in "before".
    const json before = {{"label", (*node)["data"].value("label", json(""))}, {"data", (*node)["data"]}};
    // Must be read before the data is replaced, since the old label goes with it.
    const json label = change.contains("label") ? json(change_text(change["label"])) : (*node)["data"].value("label", json(""));
    // The data is replaced, not merged. With {"label": "A", "x": 1} stored and {"y": 2} sent, the
    // card ends as {"y": 2, "label": "A"}.
    if (field(change, "data").is_object()) (*node)["data"] = change["data"];
    (*node)["data"]["label"] = label;
    return {{"node", id}, {"before", before}, {"after", {{"label", label}, {"data", (*node)["data"]}}}};
  }
  if (kind == "node.remove") {
    if (!find_by_id(nodes, id)) return nullptr;
    erase_by_id(nodes, id);
    json gone = json::array();
    // Arrows at either end of the removed card go too, so none is left pointing at a missing card.
    // The loop header has no step because erase already returns the next arrow.
    for (auto it = edges.begin(); it != edges.end();) {
      if (it->value("source", json()) == id || it->value("target", json()) == id) {
        gone.push_back(it->value("id", json()));
        it = edges.erase(it);
      } else {
        ++it;
      }
    }
    return {{"node", id}, {"edges", gone}};
  }
  if (kind == "edge.add") {
    const json source = change_text(field(change, "source"));
    const json target = change_text(field(change, "target"));
    const auto quantity = quantity_of(field(change, "quantity"));
    const auto unit = unit_of(field(change, "unit"));
    // Refuses a repeated id, a missing end and an arrow from a card to itself. Two arrows between
    // the same cards are accepted if their ids differ. Past this test both optionals hold a value
    // and may be dereferenced.
    if (find_by_id(edges, id) || !find_by_id(nodes, source) || !find_by_id(nodes, target) || source == target ||
        !quantity || !unit)
      return nullptr;
    const json data = {{"quantity", *quantity}, {"unit", *unit}};
    edges.push_back({{"id", id}, {"source", source}, {"target", target},
                     {"sourceHandle", handle_of(field(change, "sourceHandle"))},
                     {"targetHandle", handle_of(field(change, "targetHandle"))}, {"data", data}});
    return {{"edge", id},          {"source", source}, {"target", target},
            {"quantity", data["quantity"]}, {"unit", data["unit"]}, {"iteration", 1}, {"group", group}};
  }
  if (kind == "edge.update") {
    json* found = find_by_id(edges, id);
    if (!found) return nullptr;
    // Edits a copy, so a good quantity followed by a bad unit leaves the arrow untouched.
    json edge = *found;
    if (!edge["data"].is_object()) edge["data"] = json::object();
    const json before = {{"quantity", edge["data"].value("quantity", json())}, {"unit", edge["data"].value("unit", json())}};
    // An absent member keeps the stored value, while a present null is applied: it clears the
    // quantity, and for the unit it means "kg".
    if (change.contains("quantity")) {
      const auto quantity = quantity_of(change["quantity"]);
      if (!quantity) return nullptr;
      edge["data"]["quantity"] = *quantity;
    }
    if (change.contains("unit")) {
      const auto unit = unit_of(change["unit"]);
      if (!unit) return nullptr;
      edge["data"]["unit"] = *unit;
    }
    if (change.contains("bend")) {
      const json& bend = change["bend"];
      // An object must give both coordinates, null takes the bend off, and any other type refuses
      // the change.
      if (bend.is_object()) {
        const auto point = position_of(bend, false);
        if (!point) return nullptr;
        edge["data"]["bend"] = *point;
      } else if (bend.is_null()) {
        edge["data"]["bend"] = nullptr;
      } else {
        return nullptr;
      }
    }
    for (const char* key : {"sourceHandle", "targetHandle"})
      if (change.contains(key)) edge[key] = handle_of(change[key]);
    *found = std::move(edge);
    // Only quantity and unit are reported; a change of bend or handles shows in the document but
    // not in this payload.
    return {{"edge", id},
            {"before", before},
            {"after", {{"quantity", (*found)["data"].value("quantity", json())}, {"unit", (*found)["data"].value("unit", json())}}}};
  }
  if (kind == "edge.remove") {
    if (!find_by_id(edges, id)) return nullptr;
    erase_by_id(edges, id);
    return {{"edge", id}};
  }
  if (kind == "flow.rename") {
    const std::string name = change_text(field(change, "name"));
    if (name.empty()) return nullptr;
    // Copied before the name is overwritten. The flow_id stays, so the flow is still reached by
    // the same key.
    const json before = document["flow"].value("name", json());
    document["flow"]["name"] = name;
    return {{"before", before}, {"after", name}};
  }
  return nullptr;
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Keeps the flow's document as a new version `version`, made of `events` (numbered up to it).
void add_version(CanvasFlow& flow, std::int64_t version, const Request& request, json events) {
  // Three events ending at version 7 are numbered 5, 6 and 7.
  const std::int64_t first = version - static_cast<std::int64_t>(events.size()) + 1;
  const json by = text_or_null(json(request.header("X-Operator-Id").value_or("")));
  const std::int64_t at = now_seconds();
  for (std::size_t i = 0; i < events.size(); ++i) {
    events[i]["seq"] = first + static_cast<std::int64_t>(i);
    events[i]["reverts_seq"] = nullptr;
    events[i]["created_by"] = by;
    events[i]["created_at"] = at;
  }
  // Must come before the snapshot is pushed, because version_of later finds a snapshot by the
  // number inside it.
  flow.document["flow"]["version"] = version;
  flow.versions.push_back(flow.document);
  flow.notes[version] = {{"first_seq", first}, {"at", at}, {"created_by", by}, {"via", "Control Console"}, {"events", events}};
}

Reply post_events(std::map<std::string, CanvasFlow>& flows, const std::string& key, const Request& request) {
  // With exceptions off, malformed JSON gives a discarded value that is not an object, so it ends
  // in the 400 below.
  const json body = json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("ops") || !body["ops"].is_array() || body["ops"].empty())
    return no(400, "Send at least one change.");
  auto found = flows.find(key);
  // A new flow is built aside and enters the map only once the whole set is accepted, so a refused
  // first post creates nothing.
  CanvasFlow fresh{.document = empty_document(key), .versions = {}, .names = {}, .change_sets = {}, .notes = {}};
  CanvasFlow& flow = found == flows.end() ? fresh : found->second;
  // The changes run on this copy, each seeing the result of those before it. One refusal drops the
  // copy and with it the entire set.
  json document = flow.document;
  // Also passed to apply as the "group" that ties the added cards and arrows of one set together.
  const std::int64_t first = version_of(flow.document) + 1;
  json events = json::array();
  for (const auto& change : body["ops"]) {
    // A change that is not an object becomes null here and is refused like one that does not fit.
    json payload = change.is_object() ? apply(document, change, first) : json();
    if (payload.is_null()) return no(400, "That change doesn't fit this canvas.");
    events.push_back({{"kind", change["kind"]}, {"payload", std::move(payload)}});
  }
  // A flow at version 4 that gets three changes has first = 5 and ends at version 7.
  const std::int64_t version = first - 1 + static_cast<std::int64_t>(body["ops"].size());
  // After the move `flow` may refer to an emptied object, so the lines from here on go through
  // `found`.
  if (found == flows.end()) found = flows.emplace(key, std::move(fresh)).first;
  found->second.document = std::move(document);
  found->second.change_sets.push_back(body);
  add_version(found->second, version, request, std::move(events));
  // The events are read back from the notes because add_version has filled in their numbers,
  // author and time.
  return ok({{"version", version}, {"events", found->second.notes[version]["events"]}});
}

Reply restore(CanvasFlow& flow, const Request& request) {
  const json body = json::parse(request.body, nullptr, false);
  const json seq = body.is_object() ? body.value("seq", json()) : json();
  // Compares JSON values, so the text "3" does not find version 3, and an absent seq, read as
  // null, matches no numbered version.
  const auto old = std::find_if(flow.versions.begin(), flow.versions.end(),
                                [&](const json& document) { return document["flow"]["version"] == seq; });
  if (old == flow.versions.end()) return no(404, "That version is not in the history.");
  // Taken before the document is replaced, whose number would be the old one. Restoring version 3
  // of a flow at version 7 makes version 8, and nothing is removed from the history.
  const std::int64_t version = version_of(flow.document) + 1;
  const auto noted = seq.is_number_integer() ? flow.notes.find(seq.get<std::int64_t>()) : flow.notes.end();
  const json at = noted == flow.notes.end() ? json() : noted->second["at"];
  // Copied before add_version appends to the list, which may invalidate `old`. The flow's name
  // goes back along with the cards and arrows.
  flow.document = *old;
  add_version(flow, version, request, json::array({{{"kind", "flow.restore"}, {"payload", {{"at", at}}}}}));
  return ok({{"version", version}, {"message", "The canvas is back to that version."}});
}

// The versions list: newest first, with the people, the cards' latest names and the arrows' ends.
json versions_answer(const CanvasFlow& flow, const json& users) {
  // The loop runs oldest first, so later labels and ends overwrite earlier ones, while cards and
  // arrows removed since keep their last known entry.
  json list = json::array();
  json names = json::object();
  json links = json::object();
  std::int64_t previous = 0;
  for (std::size_t i = 0; i < flow.versions.size(); ++i) {
    const json& document = flow.versions[i];
    const std::int64_t version = version_of(document);
    const auto noted = flow.notes.find(version);
    // A version without notes is taken to start right after the one before it. If versions 4 and 9
    // have none, the second gets first_seq 5 and a count of 5. The lower bound of 1 on the count
    // matters for version 0, which would otherwise give 0.
    const json notes = noted == flow.notes.end()
                           ? json{{"first_seq", previous + 1}, {"at", nullptr}, {"created_by", nullptr},
                                  {"via", nullptr}, {"events", json::array()}}
                           : noted->second;
    const auto name = flow.names.find(version);
    const std::int64_t first = notes["first_seq"].get<std::int64_t>();
    list.push_back({{"seq", version},
                    {"first_seq", first},
                    {"at", notes["at"]},
                    {"name", name == flow.names.end() ? json() : json(name->second)},
                    {"created_by", notes["created_by"]},
                    {"via", notes["via"]},
                    {"count", std::max<std::int64_t>(1, version - first + 1)},
                    {"summary", notes["events"]},
                    {"current", i + 1 == flow.versions.size()}});
    for (const auto& node : document["nodes"])
      if (node.contains("id")) names[node["id"].is_string() ? node["id"].get<std::string>() : node["id"].dump()] = node["data"].value("label", json());
    for (const auto& edge : document["edges"])
      if (edge.contains("id") && edge["id"].is_string())
        links[edge["id"].get<std::string>()] = {{"source", edge.value("source", json())}, {"target", edge.value("target", json())}};
    previous = version;
  }
  // Reversed only now, since the loop needs the oldest version first for `previous` and for the
  // latest names.
  std::reverse(list.begin(), list.end());
  return {{"versions", list}, {"users", users}, {"names", names}, {"links", links}};
}

// The ids of `now`'s items that `then` lacks (added) or holds otherwise (changed).
json changes_between(const json& then, const json& now) {
  // Walks `now` only, so removed items are not reported. Items are compared whole: a card that was
  // merely moved counts as changed.
  json added = json::array();
  json changed = json::array();
  for (const auto& item : now) {
    const json id = item.value("id", json());
    bool found = false;
    for (const auto& old : then)
      if (old.value("id", json()) == id) {
        found = true;
        if (old != item) changed.push_back(id);
        break;
      }
    if (!found) added.push_back(id);
  }
  return {{"added", added}, {"changed", changed}};
}

// The flow at version `n`, with what changed since version `since` (the newest version at or below
// it; nothing before the first).
Reply flow_at(const CanvasFlow& flow, std::string_view n, std::string_view query) {
  // -1 means that no version was asked for. If "since" occurs more than once the last one wins,
  // and text that is not a number reads as 0.
  std::int64_t since = -1;
  for (std::size_t start = 0; start <= query.size();) {
    const auto amp = query.find('&', start);
    const std::string_view pair = query.substr(start, amp == std::string_view::npos ? amp : amp - start);
    if (pair.starts_with("since=")) since = std::atoll(std::string(pair.substr(6)).c_str());
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  for (const auto& document : flow.versions) {
    // Compared as text, so "03" does not find version 3.
    if (std::to_string(version_of(document)) != n) continue;
    json answer = document;
    // With this baseline every card and arrow of the version is listed as added.
    json then = empty_document("");
    // Runs on without a break so that the last match wins, which is the newest because versions
    // are kept oldest first. With versions 1, 4 and 7, since=5 picks 4.
    if (since >= 0)
      for (const auto& earlier : flow.versions)
        if (version_of(earlier) <= since) then = earlier;
    answer["changes"] = {{"nodes", changes_between(then["nodes"], document["nodes"])},
                         {"edges", changes_between(then["edges"], document["edges"])}};
    answer["query"] = std::string(query);
    return ok(answer);
  }
  return no(404, "That version is not in the history.");
}

}  // namespace

Reply canvas_answer(std::map<std::string, CanvasFlow>& flows, const Request& request, std::string_view rest,
                    const json& users) {
  std::string_view query;
  // The query is cut off before decoding, so an encoded "%3F" in a flow key stays part of the key.
  if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
    query = rest.substr(mark + 1);
    rest = rest.substr(0, mark);
  }
  std::vector<std::string> segments;
  // Splits on the raw "/" and decodes each piece afterwards: "a%2Fb/events" gives the key "a/b"
  // and the segment "events". At least one segment is pushed even for an empty target, which makes
  // segments[0] valid.
  for (std::size_t start = 0;;) {
    const auto slash = rest.find('/', start);
    segments.push_back(percent_decoded(rest.substr(start, slash == std::string_view::npos ? slash : slash - start)));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  const std::string key = segments[0];
  segments.erase(segments.begin());
  const std::string& method = request.method;
  // Handled before the lookup because a post may name a flow that does not exist yet; the requests
  // below need an existing one.
  if (method == "POST" && segments == std::vector<std::string>{"events"}) return post_events(flows, key, request);

  const auto found = flows.find(key);
  if (found == flows.end()) return no(404, "That flow does not exist.");
  CanvasFlow& flow = found->second;
  if (method == "GET" && segments.empty()) return ok(flow.document);
  if (method == "GET" && segments == std::vector<std::string>{"versions"}) return ok(versions_answer(flow, users));
  if (method == "GET" && segments.size() == 2 && segments[0] == "at") return flow_at(flow, segments[1], query);
  if (method == "PUT" && segments.size() == 3 && segments[0] == "versions" && segments[2] == "name") {
    const json body = json::parse(request.body, nullptr, false);
    const std::string name = body.is_object() ? change_text(field(body, "name")) : "";
    std::int64_t version = 0;
    const std::string& number = segments[1];
    // The whole segment must be a number in range; "3x" leaves a character unread and is answered
    // with 404.
    if (std::from_chars(number.data(), number.data() + number.size(), version) !=
        std::from_chars_result{number.data() + number.size(), std::errc()})
      return no(404, "That version is not in the history.");
    // A blank or absent name and an unreadable body all end here. Erasing a version that has no
    // name does nothing.
    if (name.empty()) {
      flow.names.erase(version);
      return ok({{"name", nullptr}, {"message", "Name taken off."}});
    }
    flow.names[version] = name;
    return ok({{"name", name}, {"message", "Version named."}});
  }
  if (method == "POST" && segments == std::vector<std::string>{"restore"}) return restore(flow, request);
  // A known path with the wrong method also ends here, as 404.
  return no(404, "Not found.");
}

}  // namespace test_server
