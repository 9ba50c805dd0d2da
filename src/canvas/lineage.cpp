/*
 * Finds what lies before and after a card by following the connections breadth-first.
 * `node_lineage` runs `walk_edges` twice with the two end names swapped, then merges the
 * connection ids of both walks.
 */
#include "canvas/lineage.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>

namespace canvas {
namespace {

std::string text_member(const json& item, std::string_view key) {
  const auto found = item.find(key);
  return found != item.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

// With connections A to B and B to C, matching "source" and following "target" from A gives the
// cards B, C, nearest first.
Walk walk_edges(const FlowDoc& doc, std::string_view start, std::string_view match, std::string_view follow) {
  // The connections leaving each card, in list order: every card is taken once, so every
  // connection is looked at once per walk, however long the flow.
  std::unordered_map<std::string_view, std::vector<const json*>> by_card;
  for (const auto& edge : doc.edges) {
    if (!edge.is_object()) continue;
    const auto found = edge.find(match);
    if (found == edge.end() || !found->is_string()) continue;
    // The map's keys and pointers refer into `doc`, which must stay unchanged during the walk.
    by_card[found->get_ref<const std::string&>()].push_back(&edge);
  }
  Walk walk;
  // The start counts as seen, so a loop back to it ends there and does not list it.
  std::unordered_set<std::string> seen{std::string(start)};
  std::deque<std::string> queue{std::string(start)};
  while (!queue.empty()) {
    const std::string card = std::move(queue.front());
    queue.pop_front();
    const auto leaving = by_card.find(card);
    if (leaving == by_card.end()) continue;
    for (const json* edge : leaving->second) {
      // Recorded before the seen check, so a second connection into a known card is still
      // reported.
      walk.edges.push_back(text_member(*edge, "id"));
      std::string next = text_member(*edge, follow);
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
  // std::unique removes just neighbouring duplicates, hence the sort. In a loop both walks collect
  // the same connections.
  std::ranges::sort(edges);
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  return json{{"success", true},
              {"node", id},
              {"upstream", upstream.cards},
              {"downstream", downstream.cards},
              {"edges", edges}};
}

}  // namespace canvas
