#include "canvas_service.h"

#include <algorithm>
#include <cstdint>

#include "organization.h"

namespace test_server {
namespace {

using json = nlohmann::json;

Reply ok(json answer) {
  answer["success"] = true;
  return {200, answer.dump()};
}

Reply no(int status, std::string_view message) {
  return {status, json{{"success", false}, {"message", std::string(message)}}.dump()};
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::int64_t version_of(const json& document) {
  const json& flow = document["flow"];
  return flow.contains("version") && flow["version"].is_number_integer() ? flow["version"].get<std::int64_t>() : 0;
}

json empty_document(const std::string& key) {
  return {{"flow", {{"flow_id", key}, {"name", key}, {"status", "active"}, {"version", 0}}},
          {"nodes", json::array()},
          {"edges", json::array()}};
}

json* find_by_id(json& list, const json& id) {
  for (auto& item : list)
    if (item.value("id", json()) == id) return &item;
  return nullptr;
}

void erase_by_id(json& list, const json& id) {
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->value("id", json()) == id) {
      list.erase(it);
      return;
    }
}

// Applies one change the way the server's canvas does, roughly: enough for the console's tests.
bool apply(json& document, const json& change) {
  const std::string kind = change.value("kind", "");
  json& nodes = document["nodes"];
  json& edges = document["edges"];
  const json id = change.value("id", json());
  if (kind == "node.add") {
    if (find_by_id(nodes, id)) return false;
    json data = change.value("data", json::object());
    data["label"] = change.value("label", "");
    nodes.push_back({{"id", id}, {"type", change.value("type", "step")}, {"data", data},
                     {"position", {{"x", change.value("x", 0.0)}, {"y", change.value("y", 0.0)}}}});
  } else if (kind == "node.move") {
    json* node = find_by_id(nodes, id);
    if (!node) return false;
    (*node)["position"] = {{"x", change.value("x", json())}, {"y", change.value("y", json())}};
  } else if (kind == "node.update") {
    json* node = find_by_id(nodes, id);
    if (!node) return false;
    const json label = change.contains("label") ? change["label"] : (*node)["data"].value("label", json(""));
    if (change.contains("data") && change["data"].is_object()) (*node)["data"] = change["data"];
    (*node)["data"]["label"] = label;
  } else if (kind == "node.remove") {
    if (!find_by_id(nodes, id)) return false;
    erase_by_id(nodes, id);
    for (auto it = edges.begin(); it != edges.end();)
      it = (it->value("source", json()) == id || it->value("target", json()) == id) ? edges.erase(it) : it + 1;
  } else if (kind == "edge.add") {
    if (find_by_id(edges, id)) return false;
    edges.push_back({{"id", id}, {"source", change.value("source", json())}, {"target", change.value("target", json())},
                     {"data", {{"quantity", change.value("quantity", json())}, {"unit", change.value("unit", "kg")}}}});
  } else if (kind == "edge.update") {
    json* edge = find_by_id(edges, id);
    if (!edge) return false;
    for (const char* key : {"quantity", "unit"})
      if (change.contains(key)) (*edge)["data"][key] = change[key];
  } else if (kind == "edge.remove") {
    if (!find_by_id(edges, id)) return false;
    erase_by_id(edges, id);
  } else if (kind == "flow.rename") {
    document["flow"]["name"] = change.value("name", json());
  } else {
    return false;
  }
  return true;
}

void add_version(CanvasFlow& flow, std::int64_t version) {
  flow.document["flow"]["version"] = version;
  flow.versions.push_back(flow.document);
}

Reply post_events(std::map<std::string, CanvasFlow>& flows, const std::string& key, const Request& request) {
  const json body = json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("ops") || !body["ops"].is_array() || body["ops"].empty())
    return no(400, "Send at least one change.");
  auto found = flows.find(key);
  CanvasFlow fresh{.document = empty_document(key), .versions = {}, .names = {}, .change_sets = {}};
  CanvasFlow& flow = found == flows.end() ? fresh : found->second;
  json document = flow.document;
  for (const auto& change : body["ops"])
    if (!change.is_object() || !apply(document, change)) return no(400, "That change doesn't fit this canvas.");
  const std::int64_t version = version_of(flow.document) + static_cast<std::int64_t>(body["ops"].size());
  if (found == flows.end()) found = flows.emplace(key, std::move(fresh)).first;
  found->second.document = std::move(document);
  found->second.change_sets.push_back(body);
  add_version(found->second, version);
  return ok({{"version", version}});
}

Reply restore(CanvasFlow& flow, const Request& request) {
  const json body = json::parse(request.body, nullptr, false);
  const json seq = body.is_object() ? body.value("seq", json()) : json();
  const auto old = std::find_if(flow.versions.begin(), flow.versions.end(),
                                [&](const json& document) { return document["flow"]["version"] == seq; });
  if (old == flow.versions.end()) return no(404, "That version is not in the history.");
  const std::int64_t version = version_of(flow.document) + 1;
  flow.document = *old;
  add_version(flow, version);
  return ok({{"version", version}});
}

}  // namespace

Reply canvas_answer(std::map<std::string, CanvasFlow>& flows, const Request& request, std::string_view rest) {
  std::string_view query;
  if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
    query = rest.substr(mark + 1);
    rest = rest.substr(0, mark);
  }
  std::vector<std::string> segments;
  for (std::size_t start = 0;;) {
    const auto slash = rest.find('/', start);
    segments.push_back(percent_decoded(rest.substr(start, slash == std::string_view::npos ? slash : slash - start)));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  const std::string key = segments[0];
  segments.erase(segments.begin());
  const std::string& method = request.method;
  if (method == "POST" && segments == std::vector<std::string>{"events"}) return post_events(flows, key, request);

  const auto found = flows.find(key);
  if (found == flows.end()) return no(404, "That flow does not exist.");
  CanvasFlow& flow = found->second;
  if (method == "GET" && segments.empty()) return ok(flow.document);
  if (method == "GET" && segments == std::vector<std::string>{"versions"}) {
    json list = json::array();
    for (const auto& document : flow.versions) {
      const std::int64_t version = version_of(document);
      const auto name = flow.names.find(version);
      list.push_back({{"version", version}, {"name", name == flow.names.end() ? json() : json(name->second)}});
    }
    return ok({{"versions", list}});
  }
  if (method == "GET" && segments.size() == 2 && segments[0] == "at") {
    for (const auto& document : flow.versions)
      if (std::to_string(version_of(document)) == segments[1]) {
        json answer = document;
        answer["query"] = std::string(query);
        return ok(answer);
      }
    return no(404, "That version is not in the history.");
  }
  if (method == "PUT" && segments.size() == 3 && segments[0] == "versions" && segments[2] == "name") {
    const json body = json::parse(request.body, nullptr, false);
    flow.names[std::stoll(segments[1])] = body.is_object() ? body.value("name", "") : "";
    return ok(json::object());
  }
  if (method == "POST" && segments == std::vector<std::string>{"restore"}) return restore(flow, request);
  return no(404, "Not found.");
}

}  // namespace test_server
