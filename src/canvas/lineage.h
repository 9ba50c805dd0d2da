// File: canvas/lineage.h
//
// The lineage of one card of a lot canvas: the cards upstream (walking the connections against
// their direction) and downstream (along it), breadth first, each card once, and the connections
// walked. Reads only the document.
//
// Thread safety: pure functions.
//
//   auto answer = canvas::node_lineage(doc, "n1");   // {"success", "node", "upstream", "downstream", "edges"}
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "canvas/document.h"

namespace canvas {

struct Walk {
  std::vector<std::string> cards;  // in the order found, the start card left out
  std::vector<std::string> edges;  // a connection once per time it was followed
};

// Breadth first from `start`: a connection whose `match` member is the text of the card taken is
// followed to the card its `follow` member names ("" for a connection without one).
Walk walk_edges(const FlowDoc& doc, std::string_view start, std::string_view match, std::string_view follow);

// {"success": true, "node", "upstream", "downstream", "edges" (sorted, without repeats)}; 404
// "This step is no longer on the canvas." when no card has the id.
CanvasResult<json> node_lineage(const FlowDoc& doc, std::string_view id);

}  // namespace canvas
