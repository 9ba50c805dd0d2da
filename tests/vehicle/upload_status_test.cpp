// The upload status: what counts as pending and failed across every queue (a weighment once, canvas
// change sets by flow while pending and one by one when refused), the newest time of acceptance,
// and a count that cannot be made giving 0 without spoiling the others.
#include "station/upload_status.h"

#include <gtest/gtest.h>

#include "operators/fixture.h"
#include "upload_rows.h"

namespace vehicle_test {
namespace {

class UploadStatusTest : public ::testing::Test {
 protected:
  void execute(const std::string& sql) {
    auto locked = store_.lock();
    ASSERT_TRUE(locked->execute_batch(sql));
  }

  core_test::TempFolder folder_{"status-test"};
  vehicle::Store store_{operators_test::open_console_database(folder_ / "console.sqlite")};
};

TEST_F(UploadStatusTest, CountsEveryQueueByItsRules) {
  EXPECT_EQ(station::sync_status(store_, true, std::nullopt).serialize().dump(),
            R"({"pending":0,"failed":0,"total":0,"online":true,"message":null,"last_synced_at":null})");

  execute("INSERT INTO vehicle_entries (client_ref, recorded_at, fields, photos, state, synced_at) "
          "VALUES ('e1', 't', '{}', '[]', 'synced', '2025-03-04T05:06:07Z');"
          "INSERT INTO vehicle_movements (client_ref, entry_ref, recorded_at, fields, photos) VALUES ('m1', 'e1', 't', '{}', '[]')");
  add_weighment(store_, "w1", "synced", "pending");
  add_canvas_op(store_, "flow-1", "pending");
  add_canvas_op(store_, "flow-1", "pending");
  station::SyncStatus status = station::sync_status(store_, false, "Offline.");
  EXPECT_EQ(status.serialize().dump(),
            R"({"pending":3,"failed":0,"total":1,"online":false,"message":"Offline.","last_synced_at":"2025-03-04T05:06:07Z"})");

  for (int i = 0; i < 3; ++i) add_canvas_op(store_, "flow-2", "failed");
  add_weighment(store_, "w2", "failed", "failed", "failed");  // counted once
  add_weighment(store_, "w3", "synced", "synced", "local", "2025-03-04T05:06:08Z");
  add_queued(store_, "test_checks", "t1", "pending");
  add_queued(store_, "test_checks", "t2", "failed");
  add_queued(store_, "unit_wall_ops", "u1", "pending");
  add_queued(store_, "refinery_ops", "r1", "failed");
  execute("UPDATE vehicle_movements SET state = 'synced', synced_at = '2025-03-04T05:06:09Z'");
  status = station::sync_status(store_, true, std::nullopt);
  EXPECT_EQ(status.pending, 4);  // w1's tare, the flow, t1, u1
  EXPECT_EQ(status.failed, 6);   // three change sets, w2, t2, r1
  EXPECT_EQ(status.total, 1);
  EXPECT_EQ(status.last_synced_at, "2025-03-04T05:06:09Z");

  // A count that fails (its table gone) gives 0; the others still count.
  execute("DROP TABLE canvas_ops");
  status = station::sync_status(store_, true, std::nullopt);
  EXPECT_EQ(status.pending, 0);
  EXPECT_EQ(status.failed, 0);
  EXPECT_EQ(status.total, 1);
  EXPECT_EQ(status.last_synced_at, "2025-03-04T05:06:09Z");
}

}  // namespace
}  // namespace vehicle_test
