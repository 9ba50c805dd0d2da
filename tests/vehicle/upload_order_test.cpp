// The upload run over every queue (vehicle entries, movements, grosses, tares, clears, test checks,
// unit-wall actions, refinery actions, canvas change sets) with the test server scripted to fail:
// a failed answer holds back the rest of its queue until the next run, so records reach the server
// in the order they were made and a failing server gets one failed request per queue per run
// (the canvas queue: per flow), while the later queues are still sent.
#include <gtest/gtest.h>

#include <map>

#include "canvas/upload_queue.h"
#include "refinery/upload_queue.h"
#include "testweight/upload_queue.h"
#include "unitwall/upload_queue.h"
#include "upload_fixture.h"
#include "upload_rows.h"
#include "weighbridge/upload_queues.h"

namespace vehicle_test {
namespace {

using test_server::Answer;

constexpr const char* kWeighments = "/api/v1/native/weighments";
constexpr const char* kTestChecks = "/api/v1/native/weighbridge/test-checks";
constexpr const char* kUnitWallLots = "/api/v1/native/unit-wall/lots";
constexpr const char* kRefineryLots = "/api/v1/native/refinery/lots";
constexpr const char* kFlowA = "/api/v1/native/refinery/canvas/L-A/events";
constexpr const char* kFlowB = "/api/v1/native/refinery/canvas/L-B/events";

// One queue's two pending records, oldest first: where each goes and how its state is read.
struct QueueCase {
  const char* name;
  std::string first_path, second_path;
  std::string table, first, second;  // for state_of
};

class UploadOrderTest : public UploadFixture {
 protected:
  UploadOrderTest() {
    weighbridge::add_upload_queues(*uploader_);
    testweight::add_upload_queue(*uploader_);
    unitwall::add_upload_queue(*uploader_);
    refinery::add_upload_queue(*uploader_);
    uploader_->add_queue(std::make_shared<canvas::CanvasQueue>());
    fill();
  }

  void execute(const std::string& sql) {
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute_batch(sql)) << sql;
  }

  // Two pending records in every queue; what they need from earlier queues is already synced.
  void fill() {
    add_entry("e1", "2025-03-01T08:00:01Z");
    add_entry("e2", "2025-03-01T08:00:02Z");
    add_entry("e0", "2025-03-01T07:00:00Z");
    set_state("vehicle_entries", "e0", "synced");
    server_.with_organization([](test_server::Organization& org) {
      org.uploads.push_back({.path = kEntriesPath, .client_ref = "e0", .id = org.next_id++});
    });
    add_movement("m1", "e0", "2025-03-01T08:10:01Z");
    add_movement("m2", "e0", "2025-03-01T08:10:02Z");
    execute(R"sql(
      INSERT INTO weighments (client_ref, vehicle_number, details, weight_unit, gross, gross_at, gross_checks, gross_state)
        VALUES ('g1', 'KA-1', '{}', 'kg', 12000, '2025-03-01T09:00:01Z', '{}', 'pending'),
               ('g2', 'KA-2', '{}', 'kg', 12000, '2025-03-01T09:00:02Z', '{}', 'pending');
      INSERT INTO weighments (client_ref, vehicle_number, details, weight_unit, gross, gross_at, gross_state,
                              tare, tare_at, tare_state)
        VALUES ('t1', 'KA-3', '{}', 'kg', 12000, '2025-03-01T06:00:00Z', 'synced', 4000, '2025-03-01T09:10:01Z', 'pending'),
               ('t2', 'KA-4', '{}', 'kg', 12000, '2025-03-01T06:00:00Z', 'synced', 4000, '2025-03-01T09:10:02Z', 'pending');
      INSERT INTO weighments (client_ref, vehicle_number, details, weight_unit, gross, gross_at, gross_state,
                              cleared_at, clear_reason, clear_state)
        VALUES ('c1', 'KA-5', '{}', 'kg', 12000, '2025-03-01T06:00:00Z', 'synced', '2025-03-01T09:20:01Z', 'wrong', 'pending'),
               ('c2', 'KA-6', '{}', 'kg', 12000, '2025-03-01T06:00:00Z', 'synced', '2025-03-01T09:20:02Z', 'wrong', 'pending');
      INSERT INTO test_checks (client_ref, test_weight_name, expected, read, allowed, passed, local_date, checked_at)
        VALUES ('k1', 'T1', 1.0, 1.0, 0.1, 1, '2025-03-01', '2025-03-01T09:30:01Z'),
               ('k2', 'T1', 1.0, 1.0, 0.1, 1, '2025-03-01', '2025-03-01T09:30:02Z');
      INSERT INTO unit_wall_ops (client_ref, kind, lot, payload, created_at)
        VALUES ('u1', 'lot', 'W-1', '{}', '2025-03-01T09:40:01Z'),
               ('u2', 'lot', 'W-2', '{}', '2025-03-01T09:40:02Z');
      INSERT INTO refinery_ops (client_ref, kind, lot, path, payload, created_at)
        VALUES ('r1', 'lot', 'ref:r1', '/api/v1/native/refinery/lots', '{}', '2025-03-01T09:50:01Z'),
               ('r2', 'run', 'ref:r1', '/api/v1/native/refinery/lots/ref:r1/runs', '{}', '2025-03-01T09:50:02Z');
      INSERT INTO canvas_ops (flow, ops, created_at) VALUES
        ('L-A', '[{"kind":"flow.rename","name":"A1"}]', '2025-03-01T10:00:01Z'),
        ('L-B', '[{"kind":"flow.rename","name":"B1"}]', '2025-03-01T10:00:02Z'),
        ('L-A', '[{"kind":"flow.rename","name":"A2"}]', '2025-03-01T10:00:03Z');
    )sql");
  }

  std::vector<QueueCase> cases() const {
    return {
        {"vehicle entries", kEntriesPath, kEntriesPath, "vehicle_entries", "e1", "e2"},
        {"movements", movements_path("e0"), movements_path("e0"), "vehicle_movements", "m1", "m2"},
        {"grosses", kWeighments, kWeighments, "weighments", "g1", "g2"},
        {"tares", std::string(kWeighments) + "/t1/tare", std::string(kWeighments) + "/t2/tare", "weighments", "t1", "t2"},
        {"clears", std::string(kWeighments) + "/c1/clear", std::string(kWeighments) + "/c2/clear", "weighments", "c1",
         "c2"},
        {"test checks", kTestChecks, kTestChecks, "test_checks", "k1", "k2"},
        {"unit-wall actions", kUnitWallLots, kUnitWallLots, "unit_wall_ops", "u1", "u2"},
        {"refinery actions", kRefineryLots, std::string(kRefineryLots) + "/ref:r1/runs", "refinery_ops", "r1", "r2"},
    };
  }

  // The upload requests of the run, in arrival order, as "path" (the canvas server copies left out).
  std::vector<std::string> posted() const {
    std::vector<std::string> paths;
    for (const auto& request : server_.requests())
      if (request.method == "POST") paths.push_back(request.path);
    return paths;
  }

  // Every record's upload state, by table and reference.
  std::map<std::string, std::string> states() {
    std::map<std::string, std::string> out;
    for (const auto& c : cases())
      for (const auto& ref : {c.first, c.second}) out[c.table + "/" + ref] = state_of(*store_, c.table, ref);
    return out;
  }

  std::int64_t canvas_sets(const std::string& flow) {
    auto locked = store_->lock();
    auto query = locked->prepare("SELECT COUNT(*) FROM canvas_ops WHERE flow = ?1 AND state = 'pending'", flow);
    EXPECT_TRUE(query && query->step().value_or(false));
    return query ? query->column_int64(0) : -1;
  }
};

TEST_F(UploadOrderTest, AFailingServerGetsOneFailedRequestPerQueueAndRunAndEveryRecordWaits) {
  for (const auto& c : cases()) {
    server_.script("POST", c.first_path, Answer::html(503), 0);
    if (c.second_path != c.first_path) server_.script("POST", c.second_path, Answer::html(503), 0);
  }
  server_.script("POST", kFlowA, Answer::html(503), 0);
  server_.script("POST", kFlowB, Answer::html(503), 0);
  const auto before = states();

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    server_.clear_requests();
    const station::SyncStatus status = uploader_->sync();
    EXPECT_TRUE(status.online);
    EXPECT_EQ(status.message, std::nullopt);  // an error page carries no message
    std::vector<std::string> expected;
    for (const auto& c : cases()) expected.push_back(c.first_path);
    expected.push_back(kFlowA);  // each flow is its own line of change sets
    expected.push_back(kFlowB);
    EXPECT_EQ(posted(), expected);
    EXPECT_EQ(states(), before);
    EXPECT_EQ(canvas_sets("L-A"), 2);
    EXPECT_EQ(canvas_sets("L-B"), 1);
  }
}

TEST_F(UploadOrderTest, AFailedAnswerHoldsBackTheRestOfItsQueueUntilTheNextRunWhichSendsThemInOrder) {
  for (const auto& c : cases()) server_.script("POST", c.first_path, Answer::refused(500, c.name));
  server_.script("POST", kFlowA, Answer::refused(500, "canvas"));
  const auto before = states();

  const station::SyncStatus first = uploader_->sync();
  EXPECT_EQ(first.message, "canvas");  // the last failed answer of the run
  std::vector<std::string> expected;
  for (const auto& c : cases()) expected.push_back(c.first_path);
  expected.push_back(kFlowA);
  expected.push_back(kFlowB);  // the next flow is still sent
  EXPECT_EQ(posted(), expected);
  EXPECT_EQ(states(), before);
  EXPECT_EQ(canvas_sets("L-A"), 2);
  EXPECT_EQ(canvas_sets("L-B"), 0);

  // The next run sends every held-back record, each queue in its order.
  server_.clear_requests();
  const station::SyncStatus second = uploader_->sync();
  EXPECT_EQ(second.message, std::nullopt);
  EXPECT_EQ(second.pending, 0);
  EXPECT_EQ(second.failed, 0);
  expected.clear();
  for (const auto& c : cases()) {
    expected.push_back(c.first_path);
    expected.push_back(c.second_path);
  }
  expected.push_back(kFlowA);
  expected.push_back(kFlowA);
  EXPECT_EQ(posted(), expected);
  EXPECT_EQ(refs_sent_to(kEntriesPath), (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(refs_sent_to(kWeighments), (std::vector<std::string>{"g1", "g2"}));
  EXPECT_EQ(canvas_sets("L-A"), 0);
}

}  // namespace
}  // namespace vehicle_test
