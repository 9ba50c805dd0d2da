// The canvas request router against a real database and the test server: paths, the flow routes,
// change sets stored with their events and queue row, and the version routes.
#include "canvas/router.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "canvas/fixture.h"

namespace {

using canvas_test::add_node;
using canvas_test::CanvasFixture;
using canvas_test::server_document;
using nlohmann::json;

// Requests go through handle_request with the fixture's context, and the tests then check the
// answer, the stored rows and what the test server received. The two upload callbacks only count
// their calls, so a queued set stays pending until a test changes or deletes its row.
class CanvasRouter : public CanvasFixture {};

TEST_F(CanvasRouter, PathsOutsideALotsFlowAreRefused) {
  go_offline();
  const std::string key64(64, 'k');
  const std::string key65(65, 'k');
  struct Case {
    const char* method;
    std::string path;
    std::uint16_t status;
    std::string message;
  };
  // An empty key and one that decodes to blanks both count as no key, and 65 characters is one too
  // many, while 64 passes below. Methods are matched by case, so "get" is refused. A path outside
  // the lot flows and an unknown route within one get different sentences, though both are 404.
  const Case cases[] = {
      {"GET", "/flows", 404, "The console keeps only the lot canvases."},
      {"GET", "/templates", 404, "The console keeps only the lot canvases."},
      {"GET", "/card-types/refinery", 404, "The console keeps only the lot canvases."},
      {"GET", "/flows//events", 404, "The console keeps only the lot canvases."},
      {"GET", "/flows/%20%20/events", 404, "The console keeps only the lot canvases."},
      {"GET", "/flows/" + key65, 404, "The console keeps only the lot canvases."},
      {"GET", "/flows/L-1/comments", 404, "That isn't available on the console."},
      {"DELETE", "/flows/L-1", 404, "That isn't available on the console."},
      {"get", "/flows/L-1", 404, "That isn't available on the console."},
      {"PUT", "/flows/L-1/status", 400, "Lots are completed in Dravenley."},
      {"GET", "/flows/L-1/nodes/zz/lineage", 404, "This step is no longer on the canvas."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + std::string(" ") + c.path);
    EXPECT_EQ(request(c.method, c.path),
              (json{{"success", false}, {"message", c.message}, {"status", c.status}}));
  }
  EXPECT_EQ(request("GET", "/flows/" + key64)["success"], true);
  // The leading slash may be missing and a trailing one is ignored. In the next request %2D
  // decodes to a dash, and the PUT answers with the flow as a GET does.
  EXPECT_EQ(request("GET", "flows/L-1/events/")["events"], json::array());
  EXPECT_EQ(request("PUT", "/flows/L%2D1")["flow"]["flow_id"], "L-1");
}

TEST_F(CanvasRouter, AFlowNeverSeenOfflineIsANewDocumentThatIsStored) {
  go_offline();
  const json answer = request("GET", "/flows/L-0142");
  // The clock is manual, so the time read after the request is still the one the new document was
  // stamped with.
  const std::int64_t now = util::unix_seconds(clock_.now());
  EXPECT_EQ(answer, (json{{"success", true},
                          {"nodes", json::array()},
                          {"edges", json::array()},
                          {"flow",
                           {{"flow_id", "L-0142"}, {"name", "L-0142"}, {"kind", "refinery"}, {"kind_label", "Refinery"},
                            {"status", "draft"}, {"can_rename", true}, {"can_close", false}, {"template", nullptr},
                            {"version", 0}, {"created_by", nullptr}, {"created_at", now}, {"updated_at", now}}}}));
  const auto row = flow_row("L-0142");
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->first);  // no base until the server's copy was fetched
  // A lot with a ref: key gets a general name, where L-0142 above was named after its key.
  EXPECT_EQ(request("PUT", "/flows/ref:0190-abc")["flow"]["name"], "New Lot");
}

TEST_F(CanvasRouter, AChangeSetIsAppliedLoggedAndQueuedTogether) {
  go_offline();
  // The document stands at version 7, but the log seeded below already reaches seq 9. Numbering
  // has to continue from the higher of the two: the three changes take 10, 11 and 12, and the flow
  // ends at version 12. Counting from the version alone would start at 8 and meet the existing
  // event 9.
  json doc = server_document("L-7", 7);
  doc["flow"]["status"] = "draft";
  execute("INSERT INTO canvas_flows (flow, base, \"current\", saved_at) VALUES ('L-7', NULL, '" + doc.dump() +
          "', 'x');"
          "INSERT INTO canvas_events (flow, seq, kind, payload, created_at) VALUES ('L-7', 9, 'node.move', '{}', 1);");
  // The move refers to n1, which the same set adds, so it passes only if the changes are applied
  // in order, each on the result of the one before.
  const json ops = {add_node("n1"), {{"kind", "node.move"}, {"id", "n1"}, {"x", 5}, {"y", 6}, {"extra", "kept"}},
                    {{"kind", "flow.rename"}, {"name", "Lot seven"}}};
  const json answer = post("L-7", ops);
  ASSERT_EQ(answer["success"], true) << answer.dump();
  EXPECT_EQ(answer["version"], 12);
  ASSERT_EQ(answer["events"].size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(answer["events"][i]["seq"], 10 + i);
    // The group is the seq of the set's first event and is shared by all its events, so the three
    // can be recognised as one set.
    EXPECT_EQ(answer["events"][i]["payload"]["group"], 10);
    EXPECT_EQ(answer["events"][i]["created_by"], "op-ada");
    EXPECT_FALSE(answer["events"][i].contains("inverse"));
  }
  const json stored = current("L-7");
  // The first accepted set turns a draft into an active flow.
  EXPECT_EQ(stored["flow"]["status"], "active");
  EXPECT_EQ(stored["flow"]["version"], 12);
  EXPECT_EQ(stored["flow"]["name"], "Lot seven");
  const auto rows = ops_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(json::parse(rows[0].ops), ops);  // as posted, the unknown member too
  EXPECT_EQ(rows[0].state, "pending");
  EXPECT_EQ(rows[0].made_by, "op-ada");
  // The seeded event and the three new ones.
  EXPECT_EQ(count("SELECT COUNT(*) FROM canvas_events WHERE flow = 'L-7'"), 4);
  // The upload is started once for the set, not once for each change.
  EXPECT_EQ(kicks_.load(), 1);
  EXPECT_EQ(request("GET", "/flows/L-7/events")["events"].size(), 4u);
}

TEST_F(CanvasRouter, ARefusedSetOrAFailedWriteChangesNothing) {
  go_offline();
  ASSERT_EQ(post("L-1", {add_node("a")})["success"], true);
  const json before = current("L-1");
  const auto before_rows = ops_rows().size();

  struct Case {
    const char* name;
    std::optional<json> body;
    std::uint16_t status;
    std::string message;
  };
  json too_many = json::array();
  for (int i = 0; i < 201; ++i) too_many.push_back(add_node("m" + std::to_string(i)));
  // In the first case b could be added, but a is already on the canvas, so the whole set is
  // refused, b included. A missing body, an empty list and an ops member that is not a list all
  // get the same sentence. An undo is refused as soon as another change stands beside it.
  const Case cases[] = {
      {"second change refused", json{{"ops", {add_node("b"), add_node("a"), add_node("c")}}}, 400,
       "Step a is already on this canvas."},
      {"not an object", json{{"ops", {add_node("b"), 5}}}, 400, "Unknown change type."},
      {"empty", json{{"ops", json::array()}}, 400, "Send at least one change."},
      {"no body", std::nullopt, 400, "Send at least one change."},
      {"ops not a list", json{{"ops", "x"}}, 400, "Send at least one change."},
      {"201 changes", json{{"ops", too_many}}, 400, "Send at most 200 changes at a time."},
      {"undo among others", json{{"ops", {{{"kind", "undo"}}, {{"kind", "node.move"}, {"id", "a"}}}}}, 400,
       "Undo goes on its own."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(request("POST", "/flows/L-1/events", c.body),
              (json{{"success", false}, {"message", c.message}, {"status", c.status}}));
  }
  json two_hundred = too_many;
  // Dropping the last change leaves exactly 200, the largest set accepted.
  two_hundred.erase(two_hundred.size() - 1);
  EXPECT_EQ(post("L-9", two_hundred)["success"], true);

  // A queue row that cannot be written: the set is not accepted, and nothing of it stays.
  execute("CREATE TEMP TRIGGER no_queue BEFORE INSERT ON canvas_ops BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  // The trigger stops only the insert into canvas_ops, so the document and the events of this set
  // must not survive without their queue row. Otherwise the card would show on this console and
  // never be sent.
  EXPECT_EQ(post("L-1", {add_node("z")}),
            (json{{"success", false}, {"message", "That could not be saved on this PC."}, {"status", 500}}));
  // Compared with the copy taken before the first refusal, so this covers the refused sets above
  // as well as the failed write.
  EXPECT_EQ(current("L-1"), before);
  EXPECT_EQ(ops_rows().size(), before_rows + 1);  // L-9's set only
  EXPECT_EQ(count("SELECT COUNT(*) FROM canvas_events WHERE flow = 'L-1'"), 1);
}

TEST_F(CanvasRouter, AMappedKeyIsServedChangedAndQueuedUnderItsCode) {
  go_offline();
  execute("INSERT INTO canvas_keys (old, new) VALUES ('ref:abc', 'L-0042');");
  ASSERT_EQ(post("ref:abc", {add_node("a")})["success"], true);
  // The key is translated before anything is stored, so the queue row and the flow row both carry
  // the code, and no flow row appears under ref:abc.
  EXPECT_EQ(ops_rows().at(0).flow, "L-0042");
  EXPECT_FALSE(flow_row("ref:abc"));
  EXPECT_EQ(request("GET", "/flows/ref:abc")["nodes"].size(), 1u);
}

TEST_F(CanvasRouter, GetOnlineRebuildsFromTheServerCopyAndKeepsRefusedSets) {
  go_online();
  server_flow("L-5", server_document("L-5", 20));
  // This first GET stores the server's copy at version 20 as the base of the flow.
  ASSERT_EQ(request("GET", "/flows/L-5")["flow"]["version"], 20);
  ASSERT_EQ(post("L-5", {add_node("mine")})["version"], 21);
  execute("INSERT INTO canvas_ops (flow, ops, state, message, created_at) VALUES ('L-5', '[]', 'failed', 'No', 'x');");
  // The server still has version 20, as the posted set was never uploaded. The rebuild takes that
  // copy and applies the pending set again: two cards and one make three, and 20 plus one change
  // makes version 21. The failed row is neither applied nor removed.
  const json answer = request("GET", "/flows/L-5");
  EXPECT_EQ(answer["nodes"].size(), 3u);  // the server's two and the pending card
  EXPECT_EQ(answer["flow"]["version"], 21);
  EXPECT_EQ(count("SELECT COUNT(*) FROM canvas_ops WHERE state = 'failed'"), 1);
  const auto row = flow_row("L-5");
  ASSERT_TRUE(row && row->first);
  // The base is the server's document exactly as sent. If the pending card got into it, the next
  // rebuild would apply that card a second time.
  EXPECT_EQ(json::parse(*row->first), server_document("L-5", 20));
  EXPECT_EQ(server_.requests_to("/api/v1/native/refinery/canvas/L-5").back().header("X-Operator-Id"), "op-ada");

  // There is a token but no answer, so the GET falls back to the stored copy, pending card
  // included, instead of failing.
  go_unreachable();
  EXPECT_EQ(request("GET", "/flows/L-5")["nodes"].size(), 3u);  // the stored copy
}

TEST_F(CanvasRouter, VersionRoutesForwardToTheServer) {
  go_online();
  server_flow("L-3", server_document("L-3", 7));
  struct Case {
    const char* method;
    std::string path;
    std::string sent;  // the target the server saw; "" when nothing was sent
  };
  // Of the query only a numeric since is passed on: since=12 is kept, while a=1 and since=x are
  // dropped without a refusal. The version is read as a number and written anew, so +7 is sent as
  // 7.
  const Case cases[] = {
      {"GET", "/flows/L-3/versions", "/api/v1/native/refinery/canvas/L-3/versions"},
      {"GET", "/flows/L-3/at/7?since=12", "/api/v1/native/refinery/canvas/L-3/at/7?since=12"},
      {"GET", "/flows/L-3/at/7?a=1&since=x", "/api/v1/native/refinery/canvas/L-3/at/7"},
      {"GET", "/flows/L-3/at/+7", "/api/v1/native/refinery/canvas/L-3/at/7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Cleared for each case, so the count of one below shows that a route sends a single request.
    server_.clear_requests();
    const json answer = request(c.method, c.path);
    EXPECT_EQ(answer["success"], true) << answer.dump();
    ASSERT_EQ(server_.requests().size(), 1u);
    EXPECT_EQ(server_.requests()[0].target, c.sent);
    EXPECT_EQ(server_.requests()[0].header("X-Device-Token"), station_test::kToken);
  }
  server_.clear_requests();
  EXPECT_EQ(request("GET", "/flows/L-3/at/-1"),
            (json{{"success", false}, {"message", "Choose a version from the list."}, {"status", 400}}));
  // 4294967296 is 2^32, one more than an unsigned 32-bit number can hold. It is refused rather
  // than wrapped round to version 0.
  EXPECT_EQ(request("GET", "/flows/L-3/at/4294967296")["status"], 400);
  EXPECT_EQ(request("GET", "/flows/ref:x/versions"),
            (json{{"success", false},
                  {"message", "Version history is available once this lot is in Dravenley."},
                  {"status", 409}}));
  // The negative version, the one too large and the ref: key were all refused on the console,
  // before anything was sent.
  EXPECT_TRUE(server_.requests().empty());

  EXPECT_EQ(request("PUT", "/flows/L-3/versions/7/name", json{{"name", "Before wash"}})["success"], true);
  EXPECT_EQ(json::parse(server_.requests().back().body), (json{{"name", "Before wash"}}));
  // Read back from the server, which shows that the name was stored there and not just accepted.
  EXPECT_EQ(request("GET", "/flows/L-3/versions")["versions"][0]["name"], "Before wash");
}

TEST_F(CanvasRouter, VersionRouteRefusalsKeepOrMapTheServersStatus) {
  go_online();
  const std::string path = "/api/v1/native/refinery/canvas/L-3/versions";
  struct Case {
    const char* name;
    test_server::Answer answer;
    std::uint16_t status;
    std::string message;
  };
  // A 4xx keeps its status, and its message too when the body has one, even an empty one; without
  // a JSON body the general sentence is used. A 502 is reported as 503. A 200 whose success is
  // false is still a refusal and keeps its 200. A closed connection also gives 503, but with the
  // sentence about being connected.
  const Case cases[] = {
      {"404 with a message", test_server::Answer::refused(404, "No such lot."), 404, "No such lot."},
      {"409 with an empty message", test_server::Answer::refused(409, ""), 409, ""},
      {"502", test_server::Answer::html(502), 503, "Version history can't be loaded right now. Try again in a moment."},
      {"200 without success", test_server::Answer::json_text(200, R"({"success": false})"), 200,
       "Version history can't be loaded right now. Try again in a moment."},
      {"403 not JSON", test_server::Answer::html(403), 403,
       "Version history can't be loaded right now. Try again in a moment."},
      {"no answer", test_server::Answer::closed(), 503,
       "Version history is available when this console is connected to Dravenley."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.script("GET", path, c.answer);
    EXPECT_EQ(request("GET", "/flows/L-3/versions"),
              (json{{"success", false}, {"message", c.message}, {"status", c.status}}));
  }
  go_offline();
  // Having no token reads the same to the operator as a server that gave no answer.
  EXPECT_EQ(request("GET", "/flows/L-3/versions")["message"],
            "Version history is available when this console is connected to Dravenley.");
}

TEST_F(CanvasRouter, RestoreWaitsForPendingSetsAndThenReplacesTheHistory) {
  go_online();
  server_flow("L-8", server_document("L-8", 4));
  ASSERT_EQ(request("GET", "/flows/L-8")["success"], true);
  ASSERT_EQ(post("L-8", {add_node("a")})["version"], 5);
  // The restore first waits for the upload, but the fixture's callback only counts the call. The
  // set is therefore still pending afterwards, and the restore is refused without a request to the
  // server. Going ahead would replace the document under a change that has yet to be sent.
  EXPECT_EQ(request("POST", "/flows/L-8/restore", json{{"seq", 4}}),
            (json{{"success", false},
                  {"message",
                   "This console still has card changes waiting for Dravenley. Restore the version once they are "
                   "uploaded."},
                  {"status", 409}}));
  EXPECT_EQ(awaits_.load(), 1);
  EXPECT_TRUE(server_.requests_to("/api/v1/native/refinery/canvas/L-8/restore").empty());

  // The set reached the server: it has versions 4 and 5.
  server_.with_organization([](test_server::Organization& org) {
    auto& flow = org.canvas_flows["L-8"];
    flow.document["nodes"].push_back({{"id", "a"}, {"type", "step"}, {"data", {{"label", "a"}}}});
    flow.document["flow"]["version"] = 5;
    flow.versions.push_back(flow.document);
  });
  // The other half of the pretended upload: while the row is still queued, the restore would be
  // refused again.
  execute("DELETE FROM canvas_ops;");
  // The version in the posted body is not trusted to be current. The request that goes out carries
  // 5, the version the flow has now, in place of the 1 given here.
  const json answer = request("POST", "/flows/L-8/restore", json{{"seq", 4}, {"version", 1}});
  ASSERT_EQ(answer["success"], true) << answer.dump();
  // Restoring version 4 does not take the number back: the result is a new version, 6, with the
  // content of version 4.
  EXPECT_EQ(answer["version"], 6);
  EXPECT_EQ(json::parse(server_.requests_to("/api/v1/native/refinery/canvas/L-8/restore").back().body),
            (json{{"seq", 4}, {"version", 5}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM canvas_events WHERE flow = 'L-8'"), 0);
  // The lot card and the step card of version 4; card a is gone.
  EXPECT_EQ(current("L-8")["nodes"].size(), 2u);
  // The local events were deleted, so the numbering can continue only from the document's version:
  // 6 gives 7. Starting again from an empty log would give 1.
  EXPECT_EQ(post("L-8", {add_node("b")})["events"][0]["seq"], 7);
}

TEST_F(CanvasRouter, VersionRoutesForALotTheServerDoesNotKnowAreRefusedEvenOffline) {
  go_offline();
  ASSERT_EQ(post("ref:new", {add_node("a")})["success"], true);
  EXPECT_EQ(request("GET", "/flows/ref:new")["nodes"].size(), 1u);
  // The ref: key is refused with 409 before the connection is looked at, and before any wait for
  // an upload, as the count below shows.
  EXPECT_EQ(request("POST", "/flows/ref:new/restore", json{{"seq", 1}})["status"], 409);
  EXPECT_EQ(awaits_.load(), 0);
}

// The lineage walk runs on a copy of the flow: a save beside it takes the store while it runs, and
// the answer is the walk of the stored flow.
TEST_F(CanvasRouter, LineageIsWalkedWithoutHoldingTheStore) {
  go_offline();
  canvas::FlowDoc doc;
  doc.flow = {{"flow_id", "LOT-1"}, {"name", "LOT-1"}, {"status", "active"}, {"version", 1}};
  // A chain n0 -> n1 -> n2 -> n3 with arrows e0 to e2. From n1 the walk finds n0 upstream, n2 and
  // n3 downstream, and all three arrows.
  for (int i = 0; i < 4; ++i) doc.nodes.push_back({{"id", "n" + std::to_string(i)}});
  for (int i = 0; i < 3; ++i)
    doc.edges.push_back({{"id", "e" + std::to_string(i)}, {"source", "n" + std::to_string(i)},
                         {"target", "n" + std::to_string(i + 1)}});
  {
    // Released at the end of the block, since the request below needs the store to read the flow.
    auto locked = store_->lock();
    ASSERT_TRUE(canvas::save_current(locked.connection(), "LOT-1", doc, clock_));
  }
  canvas::RequestContext walking = context();
  std::future<bool> beside;
  // Called while the walk is under way. The save runs on a second thread, so it has to get the
  // store from whoever holds it. If the walk kept the lock, the wait would run out and fail the
  // test, and the save would finish once the request let go.
  walking.TEST_while_walking_lineage = [&] {
    beside = std::async(std::launch::async, [&] {
      auto locked = store_->lock();
      return locked->execute("INSERT INTO cache (key, value, saved_at) VALUES (?1, ?2, ?3)", std::string("beside"),
                             std::string("saved"), std::string("now")).has_value();
    });
    // Generous: only a store held through the walk keeps the save waiting this long.
    EXPECT_EQ(beside.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the save waited for the walk";
  };
  const json answer = canvas::handle_request(walking, "GET", "/flows/LOT-1/nodes/n1/lineage", std::nullopt);
  // Proves that the hook was called at all. Without this check a walk that skipped it would leave
  // the future empty, and calling get() on that is undefined.
  ASSERT_TRUE(beside.valid());
  // get() also waits for the save to finish, so its row is in place before the count below.
  EXPECT_TRUE(beside.get());
  EXPECT_EQ(answer, (json{{"success", true}, {"node", "n1"}, {"upstream", {"n0"}}, {"downstream", {"n2", "n3"}},
                          {"edges", {"e0", "e1", "e2"}}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM cache WHERE key = 'beside'"), 1);
}

}  // namespace

