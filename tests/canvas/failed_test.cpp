// Refused change sets and lot keys: the lists, the drop with its rebuild, and the move of a lot's
// canvas to the code the server gave it.
#include "canvas/failed.h"

#include <gtest/gtest.h>

#include "canvas/commands.h"
#include "canvas/fixture.h"
#include "kernel/app.h"
#include "kernel/dispatcher.h"

namespace {

using canvas_test::add_node;
using canvas_test::CanvasFixture;
using canvas_test::server_document;
using nlohmann::json;

// Registers the canvas commands on a dispatcher of its own, so the tests reach the code by command
// name and JSON arguments, while rows are seeded and read back through the CanvasFixture helpers.
class CanvasFailed : public CanvasFixture {
 protected:
  CanvasFailed() { canvas::register_commands(dispatcher_); }
  // A refusal fails the test with the command's sentence but does not stop it. The caller then
  // gets a null json, the same value a command answering null gives, so the is_null() checks rely
  // on the expectation in here to tell the two apart.
  json call(std::string_view name, json args = json::object()) {
    const auto answer = dispatcher_.call(name, std::move(args));
    EXPECT_TRUE(answer.ok) << answer.sentence;
    return answer.ok ? json::parse(answer.json) : json();
  }
  // states_ and events_ belong to the base fixture, so they are built before the dispatcher and
  // destroyed after it.
  kernel::Dispatcher dispatcher_{states_, events_, 1, 1};
};

TEST_F(CanvasFailed, ListsLotKeysInKeyOrder) {
  EXPECT_EQ(call("canvas_lot_keys"), json::object());
  execute("INSERT INTO canvas_keys (old, new) VALUES ('ref:b', 'L-2'), ('ref:a', 'L-1');");
  // Compared as raw text because a parsed json object sorts its keys itself and would hide the
  // order written. The rows go in with ref:b first, so insertion order would fail here.
  EXPECT_EQ(dispatcher_.call("canvas_lot_keys", json::object()).json, R"({"ref:a":"L-1","ref:b":"L-2"})");
}

TEST_F(CanvasFailed, ListsRefusedSetsWithoutTheirChanges) {
  execute("INSERT INTO canvas_ops (flow, ops, state, message, created_at) VALUES "
          "('L-1', '[{},{}]', 'failed', 'No room', 't1'), ('L-1', '[{}]', 'pending', NULL, 't2'),"
          "('L-2', 'oops', 'failed', NULL, 't3');");
  // The rows took ids 1 to 3, and the pending one, 2, is left out. "changes" is the length of the
  // ops list: '[{},{}]' gives 2, while 'oops', which is not JSON, gives 0 instead of failing the
  // whole list.
  EXPECT_EQ(call("canvas_failed_changes"),
            (json{{{"id", 1}, {"flow", "L-1"}, {"changes", 2}, {"message", "No room"}, {"created_at", "t1"}},
                  {{"id", 3}, {"flow", "L-2"}, {"changes", 0}, {"message", nullptr}, {"created_at", "t3"}}}));
}

TEST_F(CanvasFailed, DroppingARefusedSetRebuildsTheFlowWithoutIt) {
  go_online();
  server_flow("L-1", server_document("L-1", 5));
  // Fetching the flow stores the server's copy as the base, which the rebuild after the drop
  // starts from.
  ASSERT_EQ(request("GET", "/flows/L-1")["success"], true);
  ASSERT_EQ(post("L-1", {add_node("refused")})["success"], true);
  ASSERT_EQ(post("L-1", {add_node("waiting")})["success"], true);
  execute("UPDATE canvas_ops SET state = 'failed', message = 'No' WHERE id = 1;");

  EXPECT_TRUE(call("drop_canvas_change", {{"id", 2}}).is_null());  // pending: left alone
  EXPECT_EQ(ops_rows().size(), 2u);
  EXPECT_TRUE(call("drop_canvas_change", {{"id", 99}}).is_null());
  // A real drop answers null just like the two calls that removed nothing, so only the rows left
  // in canvas_ops show the difference.
  EXPECT_TRUE(call("drop_canvas_change", {{"id", 1}}).is_null());
  ASSERT_EQ(ops_rows().size(), 1u);
  EXPECT_EQ(ops_rows()[0].id, 2);
  // Offline, the GET serves the stored copy, so the ids show what the drop itself rebuilt: lot and
  // s1 from the base, then the card of the set still pending.
  go_offline();
  std::vector<std::string> ids;
  const json served = request("GET", "/flows/L-1");
  for (const auto& node : served["nodes"]) ids.push_back(node["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"lot", "s1", "waiting"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM canvas_events WHERE flow = 'L-1'"), 2);  // the history keeps both
}

TEST_F(CanvasFailed, DroppingFromAFlowNeverFetchedLeavesItsCopy) {
  go_offline();
  ASSERT_EQ(post("ref:new", {add_node("a")})["success"], true);
  execute("UPDATE canvas_ops SET state = 'failed';");
  const json before = current("ref:new");
  // The flow has no base, so there is nothing to rebuild from: the queue row goes, and card a
  // stays in the current copy.
  EXPECT_TRUE(call("drop_canvas_change", {{"id", 1}}).is_null());
  EXPECT_TRUE(ops_rows().empty());
  EXPECT_EQ(current("ref:new"), before);
}

TEST_F(CanvasFailed, DropNeedsAnIntegerId) {
  // Neither a fraction nor a numeric string is converted to an id.
  for (const json& id : {json(1.5), json("7"), json(nullptr)}) {
    SCOPED_TRACE(id.dump());
    EXPECT_FALSE(dispatcher_.call("drop_canvas_change", {{"id", id}}).ok);
  }
  EXPECT_FALSE(dispatcher_.call("drop_canvas_change", json::object()).ok);
}

TEST_F(CanvasFailed, TheCanvasTakesTheBundleThePairedServerOffersOnThisPc) {
  go_online();
  // The empty deleter lets states_ share app_, which the fixture owns, without ever deleting it.
  states_.manage(std::shared_ptr<kernel::App>(&app_, [](kernel::App*) {}));
  server_.with_organization([](test_server::Organization& org) {
    org.canvas_bundle["flow-canvas.js"] = "alert(1)";
    org.canvas_bundle["flow-canvas.css"] = "body{}";
  });
  const json bundle = call("canvas_bundle");
  EXPECT_EQ(bundle["js"], "alert(1)");
  EXPECT_EQ(bundle["css"], "body{}");
  EXPECT_EQ(bundle["offline"], false);
}

TEST_F(CanvasFailed, CanvasRequestAnswersThroughTheDispatcher) {
  go_offline();
  states_.manage(std::shared_ptr<kernel::App>(&app_, [](kernel::App*) {}));
  const json answer = call("canvas_request", {{"method", "POST"},
                                              {"path", "/flows/L-1/events"},
                                              {"body", {{"ops", {add_node("a")}}}}});
  EXPECT_EQ(answer["version"], 1);
  EXPECT_TRUE(answer["events"][0]["created_by"].is_null());  // nobody signed in
  EXPECT_EQ(call("canvas_request", {{"method", "GET"}, {"path", "/flows/L-1"}})["nodes"].size(), 1u);
  // A null body is accepted like an absent one, but a missing path is refused.
  EXPECT_EQ(call("canvas_request", {{"method", "GET"}, {"path", "/flows/L-1"}, {"body", nullptr}})["success"], true);
  EXPECT_FALSE(dispatcher_.call("canvas_request", {{"method", "GET"}}).ok);
}

TEST(CanvasLotKey, RenameWritesTheCodeThroughTheJsonWriter) {
  const std::string text =
      R"({"flow":{"flow_id":"ref:ab","name":"ref:abc"},"nodes":[{"id":"l-ref:ab-1","data":{"k":"ref:ab"}}],"edges":[]})";
  // The quote and the backslash need escaping inside a JSON string, so pasting the code into the
  // text as it stands would break the document.
  const std::string code = R"(L-"7\)";
  const json renamed = json::parse(canvas::rename_lot_key_text(text, "ref:ab", code));
  EXPECT_EQ(renamed["flow"]["flow_id"], code);
  // Here the old key is only the start of a longer key, so it stays. In l-ref:ab-1 a dash follows
  // it, and it is replaced.
  EXPECT_EQ(renamed["flow"]["name"], "ref:abc");
  EXPECT_EQ(renamed["nodes"][0]["id"], "l-" + code + "-1");
  EXPECT_EQ(renamed["nodes"][0]["data"]["k"], code);
  EXPECT_EQ(canvas::rename_lot_key_text("not json", "ref:ab", code), "not json");
}

TEST_F(CanvasFailed, RenameMovesTheLotsRowsToItsCode) {
  go_offline();
  ASSERT_EQ(post("ref:ab", {add_node("l-ref:ab-1")})["success"], true);
  execute("INSERT INTO canvas_events (flow, seq, kind, payload, created_at) VALUES ('L-7', 1, 'undo', '{}', 1);");
  {
    // The lock is given back at the end of this block, before the readers below take it
    // themselves.
    auto locked = store_->lock();
    ASSERT_TRUE(canvas::rename_lot_key(locked.connection(), "ref:ab", "L-7").has_value());
  }
  EXPECT_FALSE(flow_row("ref:ab"));
  EXPECT_EQ(current("L-7")["flow"]["flow_id"], "L-7");
  EXPECT_EQ(current("L-7")["nodes"][0]["id"], "l-L-7-1");
  EXPECT_EQ(ops_rows()[0].flow, "L-7");
  EXPECT_EQ(json::parse(ops_rows()[0].ops)[0]["id"], "l-L-7-1");
  // Event 1 was taken under the code already: it stays under the old key.
  EXPECT_EQ(count("SELECT COUNT(*) FROM canvas_events WHERE flow = 'ref:ab'"), 1);
  EXPECT_EQ(call("canvas_lot_keys"), (json{{"ref:ab", "L-7"}}));
  // The old key still works in a request, because the rename also recorded ref:ab -> L-7 in
  // canvas_keys.
  EXPECT_EQ(request("GET", "/flows/ref:ab")["flow"]["flow_id"], "L-7");
}

}  // namespace
