// Undo through the router: whole groups, what is never taken back, inverses that no longer fit.
#include "canvas/undo.h"

#include <gtest/gtest.h>

#include "canvas/fixture.h"

namespace {

using canvas_test::add_node;
using canvas_test::CanvasFixture;
using nlohmann::json;

// Checks that undo takes back the newest group that still has something to undo: its inverses are
// applied newest first, logged as undo events and queued together as one new set. Tests post
// changes through the router while offline, so that queued sets stay in place to be inspected,
// then call undo() and compare the answer with the document, the events and the queue. Where the
// canvas must disagree with its history, the stored copy is edited directly. The last test calls
// undo_candidates() without a database.
class CanvasUndo : public CanvasFixture {
 protected:
  void SetUp() override { go_offline(); }
  // Undo is posted like any other change, but what ends up in the queue is the inverse changes,
  // not the undo itself.
  json undo(const std::string& flow = "L-1") { return post(flow, {{{"kind", "undo"}}}); }
  // The document is held in a local so that the nodes outlive the loop that walks them.
  std::vector<std::string> node_ids(const std::string& flow = "L-1") {
    std::vector<std::string> ids;
    const json doc = current(flow);
    for (const auto& node : doc["nodes"]) ids.push_back(node["id"]);
    return ids;
  }
};

TEST_F(CanvasUndo, TakesBackTheNewestGroupWhole) {
  // Seeding seq 3 makes the posted set start at 4. The row has neither a group in its payload nor
  // a stored inverse, and still has to be undoable.
  execute("INSERT INTO canvas_events (flow, seq, kind, payload, created_at) VALUES ('L-1', 3, 'flow.rename', "
          "'{\"after\":\"x\",\"before\":null}', 1);");
  const json set = post("L-1", {add_node("a"), add_node("b"), {{"kind", "node.move"}, {"id", "a"}, {"x", 9}, {"y", 9}}});
  ASSERT_EQ(set["events"][0]["seq"], 4);
  const json answer = undo();
  ASSERT_EQ(answer["success"], true) << answer.dump();
  // The set used 4 to 6 and its three undo events take 7 to 9; the version follows the last of
  // them.
  EXPECT_EQ(answer["version"], 9);
  ASSERT_EQ(answer["events"].size(), 3u);
  // Newest first: the move of a has to be taken back before a is removed, or it would have no card
  // to act on.
  const std::int64_t reverts[] = {6, 5, 4};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(answer["events"][i]["seq"], 7 + i);
    EXPECT_EQ(answer["events"][i]["kind"], "undo");
    EXPECT_EQ(answer["events"][i]["reverts_seq"], reverts[i]);
  }
  EXPECT_EQ(answer["events"][0]["payload"], (json{{"of", "node.move"}, {"node", "a"}}));
  EXPECT_TRUE(node_ids().empty());
  const auto rows = ops_rows();
  ASSERT_EQ(rows.size(), 2u);
  // The queued set holds plain changes in the order they were applied: a returns to 0, 0, where it
  // stood before the move, then b and a are removed.
  EXPECT_EQ(json::parse(rows[1].ops), (json{{{"kind", "node.move"}, {"id", "a"}, {"x", 0.0}, {"y", 0.0}},
                                           {{"kind", "node.remove"}, {"id", "b"}},
                                           {{"kind", "node.remove"}, {"id", "a"}}}));
  // The rename before the set had no group: it goes alone, and then nothing is left.
  EXPECT_EQ(undo()["events"][0]["reverts_seq"], 3);
  // Undo events are not undoable themselves, and the events they revert are used up, so repeated
  // undo comes to an end instead of toggling.
  EXPECT_EQ(undo(), (json{{"success", false}, {"message", "Nothing to undo on this console."}, {"status", 400}}));
}

TEST_F(CanvasUndo, NeverTakesBackWhatTheCanvasPlacedOrTheLotCard) {
  ASSERT_EQ(post("L-1", {add_node("lot", {{"type", "lot"}})})["success"], true);
  ASSERT_EQ(post("L-1", {add_node("p"), add_node("q", {{"auto", true}}),
                         {{"kind", "edge.add"}, {"id", "e"}, {"source", "p"}, {"target", "q"}}})["success"],
            true);
  // The newest group holds only f, which is marked auto. It offers nothing to undo, so the next
  // undo passes over it to the group before.
  ASSERT_EQ(post("L-1", {{{"kind", "edge.add"}, {"id", "f"}, {"source", "q"}, {"target", "p"}, {"auto", true}}})["success"],
            true);
  const json answer = undo();  // the group of p, q and e: p and e only
  ASSERT_EQ(answer["success"], true) << answer.dump();
  EXPECT_EQ(answer["events"].size(), 2u);
  // The lot card stays because of its type and q because of its auto flag, although q was posted
  // in the same set as p.
  EXPECT_EQ(node_ids(), (std::vector<std::string>{"lot", "q"}));
  EXPECT_EQ(undo()["message"], "Nothing to undo on this console.");
}

TEST_F(CanvasUndo, StopsAtACancelledRemoval) {
  ASSERT_EQ(post("L-1", {add_node("a")})["success"], true);
  // The cancelled removal is newer than the add of a, which has seq 1, and acts as a barrier: a
  // could be undone on its own, but undo does not reach past it.
  execute("INSERT INTO canvas_events (flow, seq, kind, payload, created_at) VALUES ('L-1', 2, 'node.remove', "
          "'{\"cancelled\":true,\"node\":\"z\"}', 1);");
  EXPECT_EQ(undo()["message"], "Nothing to undo on this console.");
}

TEST_F(CanvasUndo, LeavesOutConnectionsToCardsThatAreGone) {
  ASSERT_EQ(post("L-1", {add_node("a"), add_node("b"), add_node("c"),
                         {{"kind", "edge.add"}, {"id", "ab"}, {"source", "a"}, {"target", "b"}},
                         {{"kind", "edge.add"}, {"id", "cb"}, {"source", "c"}, {"target", "b"}},
                         {{"kind", "edge.update"}, {"id", "cb"}, {"bend", {{"x", 1}, {"y", 1}}}}})["success"],
            true);
  // Removing b also takes its connections ab and cb, so taking the removal back means restoring a
  // card and two connections.
  ASSERT_EQ(post("L-1", {{{"kind", "node.remove"}, {"id", "b"}}})["success"], true);
  // The server removed c meanwhile and the copy was rebuilt without it.
  json doc = current("L-1");
  // b is already gone, so the nodes are a and c, and index 1 is c.
  doc["nodes"].erase(1);  // c
  execute("UPDATE canvas_flows SET \"current\" = '" + doc.dump() + "' WHERE flow = 'L-1';");
  ASSERT_EQ(undo()["success"], true);
  const json now = current("L-1");
  EXPECT_EQ(node_ids(), (std::vector<std::string>{"a", "b"}));
  // cb has lost its source card and is dropped without failing the undo; ab has both ends and
  // returns with b.
  ASSERT_EQ(now["edges"].size(), 1u);
  EXPECT_EQ(now["edges"][0]["id"], "ab");
}

TEST_F(CanvasUndo, EventsWithoutAGroupGoOneAtATime) {
  // One payload has no group key and the other has it as null. Neither may count as a group the
  // two share, or a single undo would take back both adds.
  execute("INSERT INTO canvas_flows (flow, base, \"current\", saved_at) VALUES ('L-1', NULL, "
          "'{\"edges\":[],\"flow\":{\"version\":2},\"nodes\":[{\"id\":\"a\"},{\"id\":\"b\"}]}', 'x');"
          "INSERT INTO canvas_events (flow, seq, kind, payload, inverse, created_at) VALUES "
          "('L-1', 1, 'node.add', '{\"node\":\"a\"}', '[{\"kind\":\"node.remove\",\"id\":\"a\"}]', 1),"
          "('L-1', 2, 'node.add', '{\"node\":\"b\",\"group\":null}', '[{\"kind\":\"node.remove\",\"id\":\"b\"}]', 1);");
  EXPECT_EQ(undo()["events"].size(), 1u);
  EXPECT_EQ(node_ids(), (std::vector<std::string>{"a"}));
}

TEST_F(CanvasUndo, AClosedCanvasIsNotChanged) {
  ASSERT_EQ(post("L-1", {add_node("a")})["success"], true);
  json doc = current("L-1");
  // The status is set in the stored copy alone, so the refusal has to come from the document and
  // not from an event.
  doc["flow"]["status"] = "closed";
  execute("UPDATE canvas_flows SET \"current\" = '" + doc.dump() + "' WHERE flow = 'L-1';");
  EXPECT_EQ(undo(), (json{{"success", false}, {"message", "This canvas is closed."}, {"status", 409}}));
  EXPECT_EQ(current("L-1"), doc);
}

TEST_F(CanvasUndo, RefusesWhenTheNewestGroupNoLongerApplies) {
  ASSERT_EQ(post("L-1", {add_node("a")})["success"], true);
  ASSERT_EQ(post("L-1", {add_node("b")})["success"], true);
  // b left the canvas without this console's history knowing: its inverse cannot apply.
  json doc = current("L-1");
  // The nodes are a and b in the order they were added, so index 1 is b.
  doc["nodes"].erase(1);
  execute("UPDATE canvas_flows SET \"current\" = '" + doc.dump() + "' WHERE flow = 'L-1';");
  const auto events_before = count("SELECT COUNT(*) FROM canvas_events WHERE flow = 'L-1'");
  const auto ops_before = ops_rows().size();
  // The older group (a's add) is never taken back in its place: the refusal is the answer, and
  // nothing is changed, logged or queued.
  const json refusal = {{"success", false}, {"message", "This step is no longer on the canvas."}, {"status", 404}};
  // A group with nothing undoable is passed over, but a group whose inverse fails ends the undo.
  // Falling back to a would take away a card the operator did not mean.
  EXPECT_EQ(undo(), refusal);
  EXPECT_EQ(current("L-1"), doc);
  EXPECT_EQ(node_ids(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM canvas_events WHERE flow = 'L-1'"), events_before);
  EXPECT_EQ(ops_rows().size(), ops_before);
  // Asking again gives the same answer: the newest group still stands first.
  EXPECT_EQ(undo(), refusal);
  EXPECT_EQ(node_ids(), (std::vector<std::string>{"a"}));
}

// Each event stands for one rule, and the seq numbers in the result tell which ones passed.
TEST(CanvasUndoCandidates, SkipWhatMayNeverBeUndone) {
  using canvas::CanvasEvent;
  const auto event = [](std::int64_t seq, std::string kind, json payload) {
    return CanvasEvent{.seq = seq, .kind = std::move(kind), .payload = std::move(payload)};
  };
  // 2 and 4 are marked auto, 3 is a lot card, 5 is a status change, 6 is an undo and 7 is a
  // cancelled removal. 8 stays a candidate: its payload is text, so there is no flag to read, and
  // looking for one must not throw.
  const std::vector<CanvasEvent> events = {
      event(1, "node.add", {{"node", "a"}}),          event(2, "node.add", {{"node", "b"}, {"auto", true}}),
      event(3, "node.add", {{"type", "lot"}}),        event(4, "edge.add", {{"auto", true}}),
      event(5, "flow.status", json::object()),        event(6, "undo", json::object()),
      event(7, "node.remove", {{"cancelled", true}}), event(8, "edge.add", "not an object"),
      event(9, "node.move", json::object()),
  };
  std::vector<std::int64_t> seqs;
  // The set names events that were already reverted, which rules out 9, a plain move that would
  // otherwise pass.
  for (const auto* candidate : canvas::undo_candidates(events, 0, {9})) seqs.push_back(candidate->seq);
  EXPECT_EQ(seqs, (std::vector<std::int64_t>{1, 8}));
  // The second argument is an exclusive lower bound: with 8, event 8 itself is out. The reverted
  // set is empty this time, so 9 is the one left.
  EXPECT_TRUE(canvas::undo_candidates(events, 8, {}).size() == 1u);
}

}  // namespace
