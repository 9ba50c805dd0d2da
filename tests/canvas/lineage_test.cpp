// The lineage of one card: the cards up and down its connections, breadth first, each card once,
// and the connections walked, on small flows of known shape and on a long chain.
#include "canvas/lineage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;

json edge(const std::string& id, const std::string& source, const std::string& target) {
  return {{"id", id}, {"source", source}, {"target", target}};
}

canvas::FlowDoc flow_of(const std::vector<std::string>& cards, std::vector<json> edges) {
  canvas::FlowDoc doc;
  for (const auto& card : cards) doc.nodes.push_back({{"id", card}});
  doc.edges = std::move(edges);
  return doc;
}

TEST(CanvasLineage, KnownShapes) {
  struct Case {
    const char* name;
    canvas::FlowDoc doc;
    std::string card;
    json answer;
  };
  const Case cases[] = {
      {"a cycle A->B->A", flow_of({"A", "B"}, {edge("e1", "A", "B"), edge("e2", "B", "A")}), "A",
       {{"success", true}, {"node", "A"}, {"upstream", {"B"}}, {"downstream", {"B"}}, {"edges", {"e1", "e2"}}}},
      {"a diamond, found breadth first in list order",
       flow_of({"a", "b", "c", "d"}, {edge("x3", "c", "d"), edge("x1", "a", "c"), edge("x0", "a", "b"),
                                      edge("x2", "b", "d")}),
       "a",
       {{"success", true}, {"node", "a"}, {"upstream", json::array()}, {"downstream", {"c", "b", "d"}},
        {"edges", {"x0", "x1", "x2", "x3"}}}},
      {"an arrow without id or source, and items that are not arrows",
       flow_of({"m"}, {json{{"target", "m"}}, json("m"), json{{"id", 7}, {"source", "m"}, {"target", "n"}}}), "m",
       {{"success", true}, {"node", "m"}, {"upstream", {""}}, {"downstream", {"n"}}, {"edges", {""}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = canvas::node_lineage(c.doc, c.card);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, c.answer);
  }
}

// Every card of a chain of arrows n0 -> n1 -> ... is downstream of n0 in chain order, and every
// arrow once; walked from the middle, the cards before it are upstream, nearest first.
TEST(CanvasLineage, ALongChainIsWalkedWhole) {
  constexpr int kCards = 3000;
  std::vector<std::string> cards;
  std::vector<json> edges;
  for (int i = 0; i < kCards; ++i) cards.push_back("n" + std::to_string(i));
  // Listed from the far end, so a walk that scans the list per card meets the next arrow last.
  for (int i = kCards - 2; i >= 0; --i) edges.push_back(edge("e" + std::to_string(i), cards[i], cards[i + 1]));
  const canvas::FlowDoc doc = flow_of(cards, edges);

  const auto from_start = canvas::node_lineage(doc, "n0");
  ASSERT_TRUE(from_start);
  const std::vector<std::string> after_start(cards.begin() + 1, cards.end());
  EXPECT_EQ((*from_start)["downstream"], json(after_start));
  EXPECT_EQ((*from_start)["upstream"], json::array());
  ASSERT_EQ((*from_start)["edges"].size(), static_cast<std::size_t>(kCards - 1));
  EXPECT_EQ((*from_start)["edges"][0], "e0");
  EXPECT_EQ((*from_start)["edges"][1], "e1");  // sorted by bytes: e1, e10, e100, ...
  EXPECT_EQ((*from_start)["edges"][2], "e10");

  const auto from_middle = canvas::node_lineage(doc, "n1500");
  ASSERT_TRUE(from_middle);
  EXPECT_EQ((*from_middle)["upstream"].size(), 1500u);
  EXPECT_EQ((*from_middle)["upstream"][0], "n1499");
  EXPECT_EQ((*from_middle)["upstream"][1499], "n0");
  EXPECT_EQ((*from_middle)["downstream"].size(), static_cast<std::size_t>(kCards - 1501));
}

}  // namespace
