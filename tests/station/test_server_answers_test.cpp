// The test server answers what the console sends as the organization's server does: the refinery's
// incoming list is there (empty) before anything was sent to a store, and every canvas change
// set the console accepts, in whatever form the console takes its members, is taken by the server
// and read back as the console holds it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "canvas/fixture.h"
#include "canvas/upload_queue.h"
#include "refinery/fixture.h"

namespace {

using canvas_test::CanvasFixture;
using canvas_test::server_document;
using nlohmann::json;

class IncomingList : public refinery_test::RefineryFixture {};

TEST_F(IncomingList, IsEmptyWhileNothingWasSentToAStore) {
  auto list = call("refinery_incoming");
  ASSERT_TRUE(list.ok) << list.sentence;
  EXPECT_EQ(list.json, "[]");
  // Taken in, an item leaves the list the server had.
  server_.with_organization([](test_server::Organization& org) {
    org.documents["refinery/incoming"] = json::array({{{"store", "VAULT"}, {"id", 4}, {"material", "Gold"}}});
  });
  ASSERT_TRUE(call("refinery_incoming_step", {{"store", "VAULT"}, {"output", "4"}, {"step", "accept"}}).ok);
  list = call("refinery_incoming");
  ASSERT_TRUE(list.ok) << list.sentence;
  EXPECT_EQ(list.json, "[]");
}

class CanvasChanges : public CanvasFixture {
 protected:
  CanvasChanges() { uploader_.add_queue(std::make_shared<canvas::CanvasQueue>()); }

  std::shared_ptr<const core::AppHandle> handle_{&app_, [](const core::AppHandle*) {}};
  station::Uploader uploader_{handle_, store_, events_, {.clock = &clock_, .timeout = std::chrono::seconds(20)}};
};

// What both sides keep of the cards and connections: ids, types, positions, labels and data of
// cards; ends, handles, quantity, unit and bend of connections.
json kept(const json& document) {
  json cards = json::array();
  for (const json& node : document["nodes"])
    cards.push_back({node["id"], node["type"], node["position"], node["data"]});
  json links = json::array();
  for (const json& edge : document["edges"])
    links.push_back({edge["id"], edge["source"], edge["target"], edge.value("sourceHandle", json()),
                     edge.value("targetHandle", json()), edge["data"].value("quantity", json()),
                     edge["data"].value("unit", json()), edge["data"].value("bend", json())});
  return {{"name", document["flow"]["name"]}, {"cards", cards}, {"links", links}};
}

TEST_F(CanvasChanges, EverySetTheConsoleAcceptsIsTakenAndReadBackAsTheConsoleHoldsIt) {
  const std::vector<json> sets = {
      // Positions as text, an id and a type with spaces around, a label that is a number.
      {{{"kind", "node.add"}, {"id", " a "}, {"type", " step"}, {"label", 5}, {"x", "12.5"}, {"y", " 7 "},
        {"data", {{"label", "old"}, {"note", "n"}}}}},
      // No position; then moved to a position given partly as text.
      {{{"kind", "node.add"}, {"id", "b"}, {"type", "step"}},
       {{"kind", "node.move"}, {"id", "b"}, {"x", "3.25"}, {"y", 4}}},
      {{{"kind", "node.update"}, {"id", "b"}, {"label", " Washed "}}},
      {{{"kind", "node.update"}, {"id", "s1"}, {"data", {{"kind", "melt"}}}}},
      // A quantity as text with four decimals, a unit in capitals, handles empty and given.
      {{{"kind", "edge.add"}, {"id", "ab"}, {"source", " a"}, {"target", "b "}, {"quantity", "1.2345"},
        {"unit", " PCS "}, {"sourceHandle", ""}, {"targetHandle", "in"}}},
      {{{"kind", "edge.add"}, {"id", "bs"}, {"source", "b"}, {"target", "s1"}, {"quantity", ""}}},
      {{{"kind", "edge.update"}, {"id", "ab"}, {"bend", {{"x", 1}, {"y", "2"}}}, {"quantity", 3}}},
      {{{"kind", "edge.update"}, {"id", "bs"}, {"quantity", "0.5"}, {"unit", "T"}, {"bend", nullptr}}},
      {{{"kind", "edge.add"}, {"id", "as"}, {"source", "a"}, {"target", "s1"}, {"quantity", 2}},
       {{"kind", "edge.remove"}, {"id", "as"}}},
      {{{"kind", "flow.rename"}, {"name", " Melted "}}},
      {{{"kind", "node.add"}, {"id", "c"}, {"type", "step"}, {"x", 1e3}, {"y", "-2e1"}},
       {{"kind", "node.remove"}, {"id", "c"}}},
  };
  server_flow("L-1", server_document("L-1", 2));
  go_online();
  ASSERT_EQ(request("GET", "/flows/L-1")["success"], true);
  go_offline();
  for (const json& set : sets) {
    SCOPED_TRACE(set.dump());
    ASSERT_EQ(post("L-1", set)["success"], true);
  }
  const json console = kept(current("L-1"));

  go_online();
  const auto result = uploader_.upload_pending();
  EXPECT_TRUE(result.online);
  EXPECT_FALSE(result.message) << *result.message;
  EXPECT_TRUE(ops_rows().empty());
  json server;
  server_.with_organization([&](test_server::Organization& org) {
    EXPECT_EQ(org.canvas_flows["L-1"].change_sets.size(), sets.size());
    server = org.canvas_flows["L-1"].document;
  });
  EXPECT_EQ(kept(server), console);
  EXPECT_EQ(console["cards"][2][2], (json{{"x", 12.5}, {"y", 7.0}}));  // the position stored as numbers
}

}  // namespace
