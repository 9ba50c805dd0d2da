// The stored copies: the rebuild over a server copy, the readers, and the server copy's fetch.
#include "canvas/store.h"

#include <gtest/gtest.h>

#include "canvas/events.h"
#include "canvas/fixture.h"
#include "canvas/server.h"

namespace {

using canvas::FlowDoc;
using canvas_test::add_node;
using canvas_test::CanvasFixture;
using canvas_test::server_document;
using nlohmann::json;

// Checks how a server document becomes the two stored copies: the base is kept as it came, and the
// current copy is that base with the flow's pending sets applied again. Tests plant rows directly
// in the tables, so that broken text and odd states can be tried, then call the store functions on
// a locked connection and compare the result with the stored row. The last test runs the fetch
// against scripted answers of the test server.
class CanvasStore : public CanvasFixture {
 protected:
  // A string goes in as raw text, other JSON is dumped. Dumping "not json" as well would add
  // quotes and make it valid JSON, so no unreadable row could be planted.
  void queue(const std::string& flow, const json& ops, const std::string& state = "pending") {
    auto locked = store_->lock();
    ASSERT_TRUE(locked
                    ->execute("INSERT INTO canvas_ops (flow, ops, state, created_at) VALUES (?1, ?2, ?3, 'x')", flow,
                              ops.is_string() ? ops.get<std::string>() : ops.dump(), state)
                    .has_value());
  }
  // The server value must be one that from_value() accepts, since the result is dereferenced at
  // once.
  FlowDoc snapshot(const std::string& flow, const json& server) {
    auto locked = store_->lock();
    return canvas::save_snapshot(locked.connection(), flow, *FlowDoc::from_value(server), clock_);
  }
};

TEST_F(CanvasStore, ASnapshotWithoutPendingSetsIsTheServerCopyAtTheHigherVersion) {
  // Event 30 is ahead of server version 20, so the current copy takes the higher of the two, 30,
  // and does not fall behind the console's own history.
  execute("INSERT INTO canvas_events (flow, seq, kind, payload, created_at) VALUES ('L-1', 30, 'undo', '{}', 1);");
  const FlowDoc current = snapshot("L-1", server_document("L-1", 20));
  EXPECT_EQ(current.flow["version"], 30);
  const auto row = flow_row("L-1");
  ASSERT_TRUE(row && row->first);
  EXPECT_EQ(json::parse(*row->first), server_document("L-1", 20));  // the base as it came
  EXPECT_EQ(json::parse(row->second), current.to_value());
}

TEST_F(CanvasStore, PendingSetsAreAppliedAgainChangeByChange) {
  // The move of a missing card fails alone: a and b on either side of it still go in, so one bad
  // change does not drop its set.
  queue("L-1", {add_node("a"), {{"kind", "node.move"}, {"id", "gone"}, {"x", 1}, {"y", 1}}, add_node("b")});
  queue("L-1", "not json");
  queue("L-1", {add_node("c"), {{"kind", "flow.rename"}, {"name", "R"}}, add_node("d")});
  queue("L-1", {add_node("failed-one")}, "failed");
  queue("L-2", {add_node("other")});
  const FlowDoc current = snapshot("L-1", server_document("L-1", 10));
  std::vector<std::string> ids;
  for (const auto& node : current.nodes) ids.push_back(node["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"lot", "s1", "a", "b", "c", "d"}));
  EXPECT_EQ(current.flow["name"], "R");
  // 10 from the server plus one for each change that applied: a, b, c, the rename and d. The
  // failed move, the unreadable set, the failed set and the set of L-2 add nothing.
  EXPECT_EQ(current.flow["version"], 15);
  // Index 2 is a, after the server's lot and s1. queue() stores no operator, so there is no
  // creator to name.
  EXPECT_TRUE(current.nodes[2]["created_by"].is_null());

  // A missing version counts as 0, and L-3 has no events or sets to raise it.
  json without_version = server_document("L-3", 0);
  without_version["flow"].erase("version");
  EXPECT_EQ(snapshot("L-3", without_version).flow["version"], 0);
}

TEST_F(CanvasStore, ReadersAnswerNothingOnUnreadableRows) {
  execute("INSERT INTO canvas_ops (flow, ops, created_at) VALUES ('L-1', '[1]', 'x'), ('L-1', '{}', 'x');"
          "INSERT INTO canvas_events (flow, seq, kind, payload, inverse, created_by, created_at) VALUES "
          "('L-1', 1, 'node.add', 'not json', 'nope', 'op-1', 5), ('L-1', 2, 'node.add', '{}', '[]', NULL, 'x');");
  auto locked = store_->lock();
  const auto pending = canvas::pending_ops(locked.connection(), "L-1");
  ASSERT_EQ(pending.size(), 2u);
  // An array is kept whatever its elements are, here the number 1. An object in place of the array
  // gives no changes, but its row is still listed.
  EXPECT_EQ(pending[0].changes, (std::vector<json>{1}));
  EXPECT_TRUE(pending[1].changes.empty());
  const auto events = canvas::events(locked.connection(), "L-1");
  ASSERT_EQ(events.size(), 1u);  // the row with a text created_at is left out
  EXPECT_TRUE(events[0].payload.is_null());
  EXPECT_TRUE(events[0].inverse.empty());
  EXPECT_EQ(events[0].created_by, "op-1");
  // The event left out above still holds seq 2, so it must count here, or a new event could be
  // given a number already in use.
  EXPECT_EQ(canvas::last_seq(locked.connection(), "L-1"), 2);
  EXPECT_EQ(canvas::last_seq(locked.connection(), "none"), 0);
  EXPECT_EQ(canvas::lot_code(locked.connection(), "ref:x"), "ref:x");
}

TEST_F(CanvasStore, AnUnreadableCurrentCopyIsReplacedByANewDocument) {
  execute("INSERT INTO canvas_flows (flow, base, \"current\", saved_at) VALUES ('L-1', 'kept', 'not json', 'x');");
  EXPECT_EQ(request("PUT", "/flows/L-1")["flow"]["status"], "draft");
  const auto row = flow_row("L-1");
  ASSERT_TRUE(row);
  // Only the current copy is rebuilt; the base keeps its text, even though that is not JSON
  // either.
  EXPECT_EQ(row->first, "kept");
  EXPECT_EQ(json::parse(row->second)["flow"]["flow_id"], "L-1");
}

TEST_F(CanvasStore, TheServerCopyIsReadOnlyFromAGoodAnswer) {
  go_offline();
  EXPECT_FALSE(canvas::fetch_server_flow(app_, "L-1", ""));
  EXPECT_TRUE(server_.requests().empty());
  go_online();
  const std::string path = "/api/v1/native/refinery/canvas/a%2Fb";
  json good = server_document("a/b", 3);
  good["success"] = true;
  struct Case {
    const char* name;
    test_server::Answer answer;
    bool read;
  };
  // Both 200 and 201 pass, but success must be the boolean true and flow an object at the top
  // level. A 404 is turned down even with a body that would pass.
  const Case cases[] = {
      {"good", test_server::Answer::json_text(200, good.dump()), true},
      {"wrapped in data", test_server::Answer::accepted(server_document("a/b", 3)), false},
      {"success as text", test_server::Answer::json_text(200, R"({"success": "true", "flow": {}})"), false},
      {"no flow object", test_server::Answer::json_text(200, R"({"success": true, "flow": []})"), false},
      {"status 201 with a document", test_server::Answer::json_text(201, R"({"success": true, "flow": {}})"), true},
      {"status 404", test_server::Answer::json_text(404, R"({"success": true, "flow": {}})"), false},
      {"not JSON", test_server::Answer::html(200), false},
      {"no answer", test_server::Answer::closed(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.script("GET", "/api/v1/native/refinery/canvas/a/b", c.answer);  // the path as decoded
    EXPECT_EQ(canvas::fetch_server_flow(app_, "a/b", "op-1").has_value(), c.read);
  }
  // This is the request of the last case, recorded although the connection was closed without an
  // answer. The slash of a/b travels as %2F, so the flow stays one path segment.
  const auto sent = server_.requests().back();
  EXPECT_EQ(sent.target, path);
  EXPECT_EQ(sent.header("X-Operator-Id"), "op-1");
}

}  // namespace
