// The unit-wall and refinery queues of the console's upload run against the test server: their
// place in the run's order, what each sends where, the states they leave, and a new lot's canvas
// following the code the server gave it.
#include "refinery/upload_queue.h"

#include <gtest/gtest.h>

#include "app/setup_uploads.h"
#include "refinery/fixture.h"
#include "unitwall/upload_queue.h"

namespace refinery {
namespace {

using nlohmann::json;
using test_server::Answer;

// The same instant twice. The clock is set from the first and each synced_at is compared with the
// second, so they must be changed together.
constexpr std::int64_t kAcceptedMs = 1'741'064'767'000;  // 2025-03-04T05:06:07Z
constexpr const char* kAcceptedAt = "2025-03-04T05:06:07Z";

// Each test queues rows straight in the store, runs one upload pass with sync(), and then reads
// what reached the server and what the rows became.
class UploadQueues : public refinery_test::RefineryFixture {
 protected:
  UploadQueues() {
    clock_.set_wall(util::from_unix_ms(kAcceptedMs));
    auto started = app::start_uploads(app_, events_, {.clock = &clock_, .timeout = std::chrono::seconds(20)});
    EXPECT_TRUE(started.has_value());
    if (started) uploader_ = *started;
  }
  ~UploadQueues() override {
    // The server, the store, the events and the clock belong to the base fixture and are destroyed
    // after this body, so the uploader is stopped while they still exist. The check covers a start
    // that failed.
    if (uploader_) uploader_->stop();
  }

  // Writes the row directly so a test can choose its state and time. The payload is stored as
  // given: the ref column and a client_ref inside the payload are separate, and a test that needs
  // both must write both.
  void insert_unit_wall(const std::string& ref, const std::string& kind, const std::string& lot,
                        const std::string& state, const std::string& created_at, const std::string& payload = "{}") {
    auto locked = store_->lock();
    ASSERT_TRUE(locked
                    ->execute("INSERT INTO unit_wall_ops (client_ref, kind, lot, payload, state, created_at) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                              ref, kind, lot, payload, state, created_at)
                    .has_value());
  }
  // state, message, synced_at of a row.
  std::vector<std::string> marks(const std::string& table, const std::string& ref) {
    // A table name can't be a bound parameter, so it is joined into the SQL; the ref is bound. A
    // missing row gives an empty list, so callers that take [0] need the row to exist. An SQL null
    // is shown as the text "NULL".
    auto locked = store_->lock();
    auto query = locked->prepare("SELECT state, message, synced_at FROM " + table + " WHERE client_ref = ?1", ref);
    if (!query || !query->step().value_or(false)) return {};
    return {query->column_text(0), query->column_optional_text(1).value_or("NULL"),
            query->column_optional_text(2).value_or("NULL")};
  }
  // The targets of the uploads that reached the server, in order.
  std::vector<std::string> posted() {
    std::vector<std::string> targets;
    // Only POSTs are uploads; other requests of a run are left out of the list.
    for (const auto& request : server_.requests())
      if (request.method == "POST") targets.push_back(request.target);
    return targets;
  }
  // Keeps three results apart: "none" when there is no row, "NULL" when the column is null, and
  // otherwise the text. The SQL must take exactly one parameter, the key.
  std::string text_of(const std::string& sql, const std::string& key) {
    auto locked = store_->lock();
    auto query = locked->prepare(sql, key);
    if (!query || !query->step().value_or(false)) return "none";
    return query->column_optional_text(0).value_or("NULL");
  }

  std::shared_ptr<station::Uploader> uploader_;
};

TEST_F(UploadQueues, UnitWallActionsGoBeforeRefineryActionsEachOldestFirst) {
  // Inserted newest first, so sending in insertion order would put r-2 ahead of r-1.
  insert_op("r-2", "run", "/api/v1/native/refinery/lots/L-7/runs", "pending", "2024-06-01T00:00:02Z",
            "[]", R"({"client_ref":"r-2","batch":2})");
  insert_op("r-1", "complete", "/api/v1/native/refinery/lots/L-7/runs/9/stages/S/complete", "pending",
            "2024-06-01T00:00:01Z", "[]", "not json");
  // These two are the oldest refinery rows. If the queue did not look at the state they would be
  // sent first.
  insert_op("r-failed", "run", "/api/v1/native/refinery/lots/L-7/runs", "failed", "2024-06-01T00:00:00Z");
  insert_op("r-synced", "run", "/api/v1/native/refinery/lots/L-7/runs", "synced", "2024-06-01T00:00:00Z");
  // Both unit-wall rows are later than both refinery rows, seconds 4 and 5 against 1 and 2, and
  // still go first. The queue decides before the time does; the time only orders rows within one
  // queue.
  insert_unit_wall("u-finish", "finish", "A/7", "pending", "2024-06-01T00:00:05Z", R"({"client_ref":"u-finish"})");
  // The lot column plays no part in the path of a new lot, so "whatever" does not show up in the
  // target.
  insert_unit_wall("u-lot", "lot", "whatever", "pending", "2024-06-01T00:00:04Z");
  insert_unit_wall("u-failed", "unit", "A", "failed", "2024-06-01T00:00:00Z");
  // The server has to hold A/7, or it would refuse the finish for naming a lot it does not have.
  // The slash also shows that the code is encoded as one path segment, A%2F7.
  server_.with_organization([](test_server::Organization& org) { org.setups["unit-wall"]["lots"] = {{{"code", "A/7"}}}; });
  server_.script("POST", "/api/v1/native/refinery/lots/L-7/runs/9/stages/S/complete",
                 Answer::refused(400, "That stage is closed."));

  const auto status = uploader_->sync();
  EXPECT_TRUE(status.online);
  EXPECT_EQ(posted(), (std::vector<std::string>{
                          "/api/v1/native/unit-wall/lots",
                          "/api/v1/native/unit-wall/lots/A%2F7/finish-unloading",
                          "/api/v1/native/refinery/lots/L-7/runs/9/stages/S/complete",
                          "/api/v1/native/refinery/lots/L-7/runs",
                      }));
  const auto requests = server_.requests();
  // These indexes match those of posted(), so no other request may come before the four uploads.
  EXPECT_EQ(requests[1].body, R"({"client_ref":"u-finish"})");
  EXPECT_EQ(requests[1].header("X-Device-Token"), station_test::kToken);
  EXPECT_EQ(requests[2].body, "null");  // a payload that is not JSON goes as null
  // The payload is parsed and written again: the keys go out sorted, "batch" before "client_ref",
  // and not in the order they were stored.
  EXPECT_EQ(requests[3].body, R"({"batch":2,"client_ref":"r-2"})");

  using Marks = std::vector<std::string>;
  EXPECT_EQ(marks("unit_wall_ops", "u-lot"), (Marks{"synced", "NULL", kAcceptedAt}));
  EXPECT_EQ(marks("unit_wall_ops", "u-finish"), (Marks{"synced", "NULL", kAcceptedAt}));
  EXPECT_EQ(marks("unit_wall_ops", "u-failed"), (Marks{"failed", "NULL", "NULL"}));
  // A 400 is final for the action: it becomes failed with the server's sentence, and synced_at
  // stays null. The run still went on to r-2.
  EXPECT_EQ(marks("refinery_ops", "r-1"), (Marks{"failed", "That stage is closed.", "NULL"}));
  EXPECT_EQ(marks("refinery_ops", "r-2"), (Marks{"synced", "NULL", kAcceptedAt}));
  EXPECT_EQ(marks("refinery_ops", "r-failed"), (Marks{"failed", "NULL", "NULL"}));
}

TEST_F(UploadQueues, AnActionOnALotTheServerDoesNotHoldIsRefusedWithTheServersSentence) {
  // The server refuses the new lot, so the seal opening and the unit of that lot name a lot it does
  // not hold; so does a unit of a lot code it never made.
  insert_unit_wall("u-lot", "lot", "", "pending", "2024-06-01T00:00:01Z", R"({"client_ref":"u-lot"})");
  // "ref:" and the client_ref of the lot action stand for a lot that has no code yet. As u-lot is
  // refused there is never a code to put in its place, and the paths below carry "ref:u-lot" as it
  // is.
  insert_unit_wall("u-seal", "seal_open", "ref:u-lot", "pending", "2024-06-01T00:00:02Z",
                   R"({"client_ref":"u-seal","weighbridge_id":104})");
  insert_unit_wall("u-unit", "unit", "ref:u-lot", "pending", "2024-06-01T00:00:03Z", R"({"client_ref":"u-unit"})");
  insert_unit_wall("u-other", "unit", "LOT-9999", "pending", "2024-06-01T00:00:04Z", R"({"client_ref":"u-other"})");
  // Only the new lot is scripted. The other three refusals come from the test server's own check
  // of the lots it holds.
  server_.script("POST", "/api/v1/native/unit-wall/lots", Answer::refused(400, "Those vehicles are in another lot."));

  const auto status = uploader_->sync();
  EXPECT_TRUE(status.online);
  EXPECT_EQ(status.message, std::nullopt);  // a refusal is the record's, not the run's
  EXPECT_EQ(posted(), (std::vector<std::string>{"/api/v1/native/unit-wall/lots",
                                                "/api/v1/native/unit-wall/lots/ref:u-lot/seal-opening",
                                                "/api/v1/native/unit-wall/lots/ref:u-lot/units",
                                                "/api/v1/native/unit-wall/lots/LOT-9999/units"}));
  using Marks = std::vector<std::string>;
  EXPECT_EQ(marks("unit_wall_ops", "u-lot"), (Marks{"failed", "Those vehicles are in another lot.", "NULL"}));
  for (const char* ref : {"u-seal", "u-unit", "u-other"}) {
    SCOPED_TRACE(ref);
    EXPECT_EQ(marks("unit_wall_ops", ref), (Marks{"failed", "That lot is not in Dravenley.", "NULL"}));
  }
  server_.with_organization([](test_server::Organization& org) {
    EXPECT_TRUE(org.uploads.empty());
    const json& wall = org.setups["unit-wall"];
    // Reading a setup that was never written gives null, and value() throws on anything but an
    // object, so the type is checked first.
    EXPECT_TRUE(!wall.is_object() || wall.value("lots", json::array()).empty());
  });

  // Not sent again by the next run: a refused action waits for a retry.
  server_.clear_requests();
  (void)uploader_->sync();
  EXPECT_TRUE(posted().empty());
}

TEST_F(UploadQueues, AFailedAnswerLeavesTheActionPendingAndUnreachableEndsTheRun) {
  insert_unit_wall("u-1", "quality", "L", "pending", "2024-06-01T00:00:01Z");
  insert_op("r-1", "run", "/api/v1/native/refinery/lots/L/runs", "pending", "2024-06-01T00:00:01Z");
  // A 503 is not a verdict on the action, unlike the 400s above: the row stays pending with no
  // message of its own, and the sentence goes to the status of the run instead.
  server_.script("POST", "/api/v1/native/unit-wall/lots/L/quality", Answer::refused(503, "Later."));
  auto status = uploader_->sync();
  EXPECT_TRUE(status.online);
  EXPECT_EQ(status.message, "Later.");
  EXPECT_EQ(marks("unit_wall_ops", "u-1"), (std::vector<std::string>{"pending", "NULL", "NULL"}));
  // The refinery queue still had its turn after the 503, so one failed answer does not end the
  // run.
  EXPECT_EQ(marks("refinery_ops", "r-1"), (std::vector<std::string>{"synced", "NULL", kAcceptedAt}));

  insert_op("r-2", "run", "/api/v1/native/refinery/lots/L/runs", "pending", "2024-06-01T00:00:02Z");
  // Same token, but nothing answers at this address. Now the run does end: it reports offline, and
  // the rows of both queues keep their state for a later one.
  settle(station_test::kToken, station_test::down_url());
  status = uploader_->sync();
  EXPECT_FALSE(status.online);
  EXPECT_EQ(marks("unit_wall_ops", "u-1")[0], "pending");
  EXPECT_EQ(marks("refinery_ops", "r-2")[0], "pending");
}

TEST_F(UploadQueues, FiveHundredFailedUnitWallActionsHoldBackANewerPendingOne) {
  {
    // The lock is held for the whole loop and released by the block, since insert_unit_wall takes
    // it again.
    auto locked = store_->lock();
    for (int i = 0; i < 500; ++i)
      ASSERT_TRUE(locked
                      ->execute("INSERT INTO unit_wall_ops (client_ref, kind, lot, payload, state, created_at) "
                                "VALUES (?1, 'unit', 'L', '{}', 'failed', '2024-06-01T00:00:00Z')",
                                "u-" + std::to_string(i))
                      .has_value());
  }
  // A day newer than the rest, so this is number 501 by time. Failed rows are not sent, but they
  // do take up places in what a run looks at, and here they leave none for this row.
  insert_unit_wall("u-new", "unit", "L", "pending", "2024-06-02T00:00:00Z");
  (void)uploader_->sync();
  EXPECT_TRUE(posted().empty());
  EXPECT_EQ(marks("unit_wall_ops", "u-new")[0], "pending");
}

TEST(UnitWallUploadPaths, EachKindHasItsPath) {
  // The code is encoded as a single segment: "L 1" becomes L%201 and "A/7" becomes A%2F7, while
  // the colon of "ref:ab" stays. A kind not in the list goes to "runs". A blank code or ".." gives
  // no path, since neither can name one lot, except that the kind "lot" needs no code at all.
  const struct {
    const char* kind;
    const char* lot;
    std::optional<std::string> path;
  } cases[] = {
      {"lot", "", "/api/v1/native/unit-wall/lots"},
      {"lot", "A/7", "/api/v1/native/unit-wall/lots"},
      {"unit", "L 1", "/api/v1/native/unit-wall/lots/L%201/units"},
      {"finish", "A/7", "/api/v1/native/unit-wall/lots/A%2F7/finish-unloading"},
      {"quality", "ref:ab", "/api/v1/native/unit-wall/lots/ref:ab/quality"},
      {"vehicles", "L", "/api/v1/native/unit-wall/lots/L/vehicles"},
      {"seal_open", "L", "/api/v1/native/unit-wall/lots/L/seal-opening"},
      {"run", "L", "/api/v1/native/unit-wall/lots/L/runs"},
      {"anything else", "L", "/api/v1/native/unit-wall/lots/L/runs"},
      {"unit", " ", std::nullopt},
      {"unit", "..", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.lot);
    EXPECT_EQ(unitwall::upload_path(c.kind, c.lot), c.path);
  }
}

TEST(RefineryUploadPaths, OnlyPathsUnderTheRefineryAreSent) {
  // Dots count only as a whole segment: "a..b" passes, "." and ".." do not, as they would lead to
  // another path than the one written. An empty segment passes. A query, a fragment or a backslash
  // is refused even under the right prefix.
  const struct {
    const char* path;
    bool sendable;
  } cases[] = {
      {"/api/v1/native/refinery/lots", true},
      {"/api/v1/native/refinery/lots/a..b/runs", true},
      {"/api/v1/native/refinery/lots//runs", true},
      {"/api/v1/native/refinery/lots/../../operators", false},
      {"/api/v1/native/refinery/lots/./runs", false},
      {"/api/v1/native/weighments", false},
      {"/api/v1/native/refinery/lots?x=1", false},
      {"/api/v1/native/refinery/lots#x", false},
      {"/api/v1/native/refinery/lots\\x", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_sendable_path(c.path), c.sendable);
  }
}

class LotCanvasMove : public UploadQueues {
 protected:
  // A lot action waiting here, its canvas flow, two change sets and two events under "ref:{ref}".
  std::string lot_with_canvas() {
    // The counter gives each call its own ref, so a test can queue several lots in one store. key_
    // always belongs to the latest one.
    const std::string ref = "0190-lot-" + std::to_string(++lots_);
    insert_op(ref, "lot", "/api/v1/native/refinery/lots", "pending", "2024-06-01T00:00:00Z", "[]",
              R"({"client_ref":")" + ref + R"("})");
    key_ = "ref:" + ref;
    // The key stands here both as a whole value and inside a longer id, "l-ref:0190-lot-1-1". A
    // move therefore has to rewrite the text of the document, not just the flow column.
    const std::string doc = R"({"flow_id":")" + key_ + R"(","nodes":[{"id":"l-)" + key_ + R"(-1"}]})";
    auto locked = store_->lock();
    EXPECT_TRUE(locked
                    ->execute("INSERT INTO canvas_flows (flow, base, current, saved_at) VALUES (?1, NULL, ?2, 'x')",
                              key_, doc)
                    .has_value());
    // One set is pending and one failed, because both have to move. The events carry an explicit
    // seq, which the collision test below relies on; the change sets have none.
    for (int seq : {1, 2}) {
      EXPECT_TRUE(locked
                      ->execute("INSERT INTO canvas_ops (flow, ops, state, created_at) VALUES (?1, ?2, ?3, 'x')",
                                key_, R"([{"id":"l-)" + key_ + R"(-1"}])", seq == 1 ? "pending" : "failed")
                      .has_value());
      EXPECT_TRUE(locked
                      ->execute("INSERT INTO canvas_events (flow, seq, kind, payload, inverse, created_at) "
                                "VALUES (?1, ?2, 'node.add', ?3, ?4, 0)",
                                key_, seq, R"({"flow":")" + key_ + R"("})", R"([{"id":"l-)" + key_ + R"(-1"}])")
                      .has_value());
    }
    return ref;
  }
  int count(const std::string& table, const std::string& flow) {
    auto locked = store_->lock();
    auto query = locked->prepare("SELECT COUNT(*) FROM " + table + " WHERE flow = ?1", flow);
    // A query that fails gives -1, so it can't pass for an empty table.
    return query && query->step().value_or(false) ? static_cast<int>(query->column_int64(0)) : -1;
  }
  std::string key_;
  int lots_ = 0;
};

TEST_F(LotCanvasMove, AnAcceptedLotMovesItsCanvasToTheServersCode) {
  const std::string ref = lot_with_canvas();
  (void)uploader_->sync();
  EXPECT_EQ(marks("refinery_ops", ref), (std::vector<std::string>{"synced", "NULL", kAcceptedAt}));
  // The code the test server gives to the first lot it makes.
  const std::string code = "L-0001";
  // The move leaves a record from the old key to the new code.
  EXPECT_EQ(text_of("SELECT new FROM canvas_keys WHERE old = ?1", key_), code);
  EXPECT_EQ(text_of("SELECT current FROM canvas_flows WHERE flow = ?1", code),
            R"({"flow_id":"L-0001","nodes":[{"id":"l-L-0001-1"}]})");
  // The base was null before the move and must stay a real null, not turn into text.
  EXPECT_EQ(text_of("SELECT base FROM canvas_flows WHERE flow = ?1", code), "NULL");
  EXPECT_EQ(count("canvas_ops", code), 2);
  EXPECT_EQ(count("canvas_events", code), 2);
  EXPECT_EQ(count("canvas_ops", key_) + count("canvas_events", key_) + count("canvas_flows", key_), 0);
  EXPECT_EQ(text_of("SELECT ops FROM canvas_ops WHERE flow = ?1", code), R"([{"id":"l-L-0001-1"}])");
  EXPECT_EQ(text_of("SELECT payload FROM canvas_events WHERE flow = ?1 AND seq = 1", code), R"({"flow":"L-0001"})");
  // No longer waiting for its lot, the flow's pending set went in the same run, under the code.
  EXPECT_EQ(server_.requests_to("/api/v1/native/refinery/canvas/L-0001/events").size(), 1u);
}

TEST_F(LotCanvasMove, AFlowAlreadyUnderTheCodeKeepsItsRowAndItsTakenEvents) {
  const std::string ref = lot_with_canvas();
  {
    auto locked = store_->lock();
    // The code is already in use here by a flow with one event, number 2. Of the two events to be
    // moved, number 1 finds a free place and number 2 does not.
    ASSERT_TRUE(locked->execute("INSERT INTO canvas_flows (flow, current, saved_at) VALUES ('L-0001', '{}', 'x')").has_value());
    ASSERT_TRUE(locked
                    ->execute("INSERT INTO canvas_events (flow, seq, kind, payload, created_at) "
                              "VALUES ('L-0001', 2, 'node.add', '{}', 0)")
                    .has_value());
  }
  (void)uploader_->sync();
  // The row under the code is not overwritten. The lot's own flow row therefore stays under the
  // old key, while its change sets, which have no number to collide, both move.
  EXPECT_EQ(text_of("SELECT current FROM canvas_flows WHERE flow = ?1", "L-0001"), "{}");
  EXPECT_EQ(count("canvas_flows", key_), 1);
  EXPECT_EQ(count("canvas_ops", "L-0001"), 2);
  EXPECT_EQ(count("canvas_events", "L-0001"), 2);  // its own seq 2 and the moved seq 1
  EXPECT_EQ(count("canvas_events", key_), 1);       // seq 2 was taken there
  EXPECT_EQ(marks("refinery_ops", ref)[0], "synced");
}

TEST_F(LotCanvasMove, OnlyALotWithATextCodeIsRenamed) {
  // Four accepted answers without a usable code. The upload itself succeeded, so the action is
  // synced all the same; only the rename is left out.
  const struct {
    const char* name;
    json data;
  } cases[] = {
      {"a number", {{"code", 42}}}, {"an empty code", {{"code", ""}}}, {"no object", json::array({"L-9"})},
      {"no code", {{"id", 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ref = lot_with_canvas();
    server_.script("POST", "/api/v1/native/refinery/lots", Answer::accepted(c.data));
    (void)uploader_->sync();
    EXPECT_EQ(marks("refinery_ops", ref)[0], "synced");
    EXPECT_EQ(count("canvas_flows", key_), 1);
    // "none" means there is no row at all, which "NULL" would not prove.
    EXPECT_EQ(text_of("SELECT new FROM canvas_keys WHERE old = ?1", key_), "none");
  }

  // A run accepted with a code renames nothing either.
  insert_op("r-run", "run", "/api/v1/native/refinery/lots/" + key_ + "/runs", "pending", "2024-06-01T00:00:00Z");
  server_.script("POST", "/api/v1/native/refinery/lots/" + key_ + "/runs", Answer::accepted({{"code", "R-1"}}));
  (void)uploader_->sync();
  EXPECT_EQ(marks("refinery_ops", "r-run")[0], "synced");
  EXPECT_EQ(count("canvas_flows", key_), 1);
}

}  // namespace
}  // namespace refinery
