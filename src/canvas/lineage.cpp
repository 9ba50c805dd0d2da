#include "canvas/lineage.h"

#include <algorithm>
#include <deque>
#include <set>

namespace canvas {
namespace {

std::string text_member(const json& item, std::string_view key) {
  const auto found = item.find(key);
  return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

Walk walk_edges(const FlowDoc& doc, std::string_view start, std::string_view match, std::string_view follow) {
  Walk walk;
  std::set<std::string, std::less<>> seen{std::string(start)};
  std::deque<std::string> queue{std::string(start)};
  while (!queue.empty()) {
    const std::string card = std::move(queue.front());
    queue.pop_front();
    for (const auto& edge : doc.edges) {
      if (!has_string_member(edge, match, card)) continue;
      walk.edges.push_back(text_member(edge, "id"));
      std::string next = text_member(edge, follow);
      if (!seen.insert(next).second) continue;
      walk.cards.push_back(next);
      queue.push_back(std::move(next));
    }
  }
  return walk;
}

CanvasResult<json> node_lineage(const FlowDoc& doc, std::string_view id) {
  const bool found = std::ranges::any_of(doc.nodes, [&](const json& node) { return has_string_member(node, "id", id); });
  if (!found) return refuse(404, "This step is no longer on the canvas.");
  Walk upstream = walk_edges(doc, id, "target", "source");
  Walk downstream = walk_edges(doc, id, "source", "target");
  std::vector<std::string> edges = std::move(upstream.edges);
  edges.insert(edges.end(), downstream.edges.begin(), downstream.edges.end());
  std::ranges::sort(edges);
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  return json{{"success", true},
              {"node", id},
              {"upstream", upstream.cards},
              {"downstream", downstream.cards},
              {"edges", edges}};
}

}  // namespace canvas
