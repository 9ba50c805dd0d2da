// The upload of canvas change sets: an offline sequence replayed against the test server, the order
// of flows, refusals and failures, the lot that must reach the server first, and the refresh of the
// server copy.
#include "canvas/upload_queue.h"

#include <gtest/gtest.h>

#include <future>

#include "canvas/fixture.h"

namespace {

using canvas_test::add_node;
using canvas_test::CanvasFixture;
using canvas_test::server_document;
using nlohmann::json;

class CanvasUpload : public CanvasFixture {
 protected:
  CanvasUpload() { uploader_.add_queue(std::make_shared<canvas::CanvasQueue>()); }
  station::RunResult run() { return uploader_.upload_pending(); }
  std::vector<test_server::Request> posted() {
    std::vector<test_server::Request> out;
    for (auto& request : server_.requests())
      if (request.method == "POST") out.push_back(request);
    return out;
  }

  std::shared_ptr<const core::AppHandle> handle_{&app_, [](const core::AppHandle*) {}};
  station::Uploader uploader_{handle_, store_, events_, {.clock = &clock_, .timeout = std::chrono::seconds(20)}};
};

TEST_F(CanvasUpload, AnOfflineSequenceIsReplayedInOrderAndTheServerCopyRefreshed) {
  go_offline();
  server_flow("L-1", server_document("L-1", 2));
  ASSERT_EQ(post("L-1", {add_node("a"), add_node("b")})["success"], true);
  ASSERT_EQ(post("L-1", {{{"kind", "edge.add"}, {"id", "ab"}, {"source", "a"}, {"target", "b"}, {"quantity", 4}}})["success"],
            true);
  ASSERT_EQ(post("L-1", {{{"kind", "undo"}}})["success"], true);
  operator_id_ = std::nullopt;
  ASSERT_EQ(post("L-1", {{{"kind", "flow.rename"}, {"name", "Washed"}}})["success"], true);
  EXPECT_EQ(ops_rows().size(), 4u);

  go_online();
  const auto result = run();
  EXPECT_TRUE(result.online);
  EXPECT_FALSE(result.message);
  const auto sent = posted();
  ASSERT_EQ(sent.size(), 4u);
  for (const auto& request : sent) EXPECT_EQ(request.target, "/api/v1/native/refinery/canvas/L-1/events");
  EXPECT_EQ(json::parse(sent[0].body)["ops"][1]["id"], "b");
  EXPECT_EQ(json::parse(sent[2].body), (json{{"ops", {{{"kind", "edge.remove"}, {"id", "ab"}}}}}));
  EXPECT_EQ(sent[0].header("X-Operator-Id"), "op-ada");
  EXPECT_EQ(sent[3].header("X-Operator-Id").value_or(""), "");
  EXPECT_TRUE(ops_rows().empty());

  // The server applied the sets; the console's base is now the server's copy, which the current one equals.
  const auto row = flow_row("L-1");
  ASSERT_TRUE(row && row->first);
  const json base = json::parse(*row->first);
  EXPECT_EQ(base["flow"]["name"], "Washed");
  EXPECT_EQ(base["nodes"].size(), 4u);
  EXPECT_TRUE(base["edges"].empty());
  EXPECT_EQ(json::parse(row->second)["nodes"], base["nodes"]);
}

TEST_F(CanvasUpload, RefusalsAndFailuresHoldBackOnlyTheirOwnFlow) {
  go_offline();
  ASSERT_EQ(post("A", {add_node("a1")})["success"], true);  // 1
  ASSERT_EQ(post("B", {add_node("b1")})["success"], true);  // 2
  ASSERT_EQ(post("A", {add_node("a2")})["success"], true);  // 3
  ASSERT_EQ(post("A", {add_node("a3")})["success"], true);  // 4
  ASSERT_EQ(post("C", {add_node("c1")})["success"], true);  // 5
  ASSERT_EQ(post("C", {add_node("c2")})["success"], true);  // 6
  go_online();
  server_.script("POST", "/api/v1/native/refinery/canvas/A/events", test_server::Answer::refused(400, "Not that."), 1);
  server_.script("POST", "/api/v1/native/refinery/canvas/A/events", test_server::Answer::refused(400, "Nor that."), 1);
  server_.script("POST", "/api/v1/native/refinery/canvas/B/events", test_server::Answer::refused(500, "Busy."), 1);
  const auto result = run();
  EXPECT_EQ(result.message, "Busy.");
  std::vector<std::string> order;
  for (const auto& request : posted()) order.push_back(json::parse(request.body)["ops"][0]["id"]);
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "a2", "a3", "b1", "c1", "c2"}));
  const auto rows = ops_rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].state, "failed");
  EXPECT_EQ(rows[0].message, "Not that.");
  EXPECT_EQ(rows[1].flow, "B");
  EXPECT_EQ(rows[1].state, "pending");
  EXPECT_EQ(rows[2].message, "Nor that.");
  // A and C were answered and fetched; B, whose only set failed, was not.
  EXPECT_FALSE(server_.requests_to("/api/v1/native/refinery/canvas/C").empty());
  EXPECT_FALSE(server_.requests_to("/api/v1/native/refinery/canvas/A").empty());
  EXPECT_TRUE(server_.requests_to("/api/v1/native/refinery/canvas/B").empty());
}

// Killed after the server took its sets and before their deletes reached the disk, the console
// sends them again on its next run: the server refuses them (their cards are there already), and
// the console, finding them in the server's copy, counts them as delivered. A refused set the copy
// does not hold stays failed.
TEST_F(CanvasUpload, ASetDeliveredBeforeACrashAndRefusedWhenSentAgainCountsAsDelivered) {
  server_flow("L-1", server_document("L-1", 2));
  go_online();
  ASSERT_EQ(request("GET", "/flows/L-1")["success"], true);  // the server's copy is the console's
  ASSERT_EQ(post("L-1", {add_node("a"), {{"kind", "node.move"}, {"id", "a"}, {"x", 40}, {"y", 50}}})["success"], true);
  ASSERT_EQ(post("L-1", {{{"kind", "node.remove"}, {"id", "s1"}}, {{"kind", "flow.rename"}, {"name", "Washed"}}})["success"],
            true);
  const auto before_crash = ops_rows();
  ASSERT_EQ(before_crash.size(), 2u);
  ASSERT_TRUE(run().online);
  ASSERT_TRUE(ops_rows().empty());

  // The crash: the deletes were lost, so both sets are pending again as they were.
  for (const auto& row : before_crash)
    execute("INSERT INTO canvas_ops (id, flow, ops, state, created_at, operator) VALUES (" + std::to_string(row.id) +
            ", 'L-1', '" + row.ops + "', 'pending', '2025-03-01T08:00:00Z', 'op-ada');");
  server_.clear_requests();
  const auto result = run();
  EXPECT_TRUE(result.online);
  EXPECT_FALSE(result.message);
  EXPECT_EQ(posted().size(), 2u);
  EXPECT_TRUE(ops_rows().empty());
  server_.with_organization([](test_server::Organization& org) {
    EXPECT_EQ(org.canvas_flows["L-1"].change_sets.size(), 2u);  // both were refused the second time
  });

  // Refused and not held: failed with the server's sentence.
  ASSERT_EQ(post("L-1", {{{"kind", "node.move"}, {"id", "a"}, {"x", 9}, {"y", 9}}})["success"], true);
  server_.script("POST", "/api/v1/native/refinery/canvas/L-1/events", test_server::Answer::refused(400, "Not now."));
  ASSERT_TRUE(run().online);
  const auto failed = ops_rows();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].state, "failed");
  EXPECT_EQ(failed[0].message, "Not now.");
}

// A flow's sets are read when the run reaches that flow: a set added to a later flow while an
// earlier flow is being sent goes in the same run.
TEST_F(CanvasUpload, ASetAddedToALaterFlowWhileAnEarlierOneIsSentGoesInTheSameRun) {
  go_offline();
  ASSERT_EQ(post("A", {add_node("a1")})["success"], true);
  ASSERT_EQ(post("B", {add_node("b1")})["success"], true);
  go_online();
  server_.script("POST", "/api/v1/native/refinery/canvas/A/events", test_server::Answer::held());
  auto running = std::async(std::launch::async, [this] { return run(); });
  const bool held = server_.wait_for_held();
  if (held) {
    EXPECT_EQ(post("B", {add_node("b2")})["success"], true);
  }
  server_.release();
  const auto result = running.get();
  ASSERT_TRUE(held);
  EXPECT_TRUE(result.online);
  EXPECT_FALSE(result.message);
  std::vector<std::string> order;
  for (const auto& request : posted()) order.push_back(json::parse(request.body)["ops"][0]["id"]);
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "b2"}));
  EXPECT_TRUE(ops_rows().empty());
}

TEST_F(CanvasUpload, ALotStillBeingCreatedWaits) {
  go_offline();
  ASSERT_EQ(post("ref:c1", {add_node("a")})["success"], true);
  ASSERT_EQ(post("a%2Fb", {add_node("a")})["success"], true);
  execute("INSERT INTO refinery_ops (client_ref, kind, lot, path, payload, created_at) VALUES "
          "('c1', 'lot', '', '/api/v1/native/refinery/lots', '{}', 'x');");
  go_online();
  EXPECT_TRUE(run().online);
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_EQ(posted()[0].target, "/api/v1/native/refinery/canvas/a%2Fb/events");
  EXPECT_EQ(ops_rows().size(), 1u);
  execute("UPDATE refinery_ops SET state = 'synced';");
  EXPECT_TRUE(run().online);
  EXPECT_TRUE(ops_rows().empty());
}

TEST_F(CanvasUpload, AnUnreachableServerEndsTheRunAndKeepsEverything) {
  go_offline();
  ASSERT_EQ(post("L-1", {add_node("a")})["success"], true);
  go_unreachable();
  EXPECT_FALSE(run().online);
  EXPECT_EQ(ops_rows().size(), 1u);
}

}  // namespace
