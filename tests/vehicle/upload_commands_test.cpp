// The upload commands through the dispatcher: a retry turns back only failed rows of the kinds it
// serves and kicks a run, the status command always says online, and the sync command answers the
// status of the run it made.
#include "vehicle/upload_commands.h"

#include <gtest/gtest.h>

#include <map>

#include "kernel/dispatcher.h"
#include "station/address.h"
#include "upload_fixture.h"
#include "upload_rows.h"

namespace vehicle_test {
namespace {

using json = nlohmann::json;

// Calls the upload commands by name with JSON arguments, through a dispatcher that works on the
// fixture's own store and uploader. The constructor hands both to states_, limits the dispatcher
// to the kernel's vocabulary and then registers the commands, so a registration that fails shows
// up before a test body runs. A test then compares three views of one call: the returned Answer,
// the row read back from the database, and the events recorded in log_.
class UploadCommandsTest : public UploadFixture {
 protected:
  UploadCommandsTest() {
    states_.manage(store_);
    states_.manage(uploader_);
    dispatcher_.limit_to(kernel::vocabulary());
    vehicle::register_upload_commands(dispatcher_);
    EXPECT_TRUE(dispatcher_.registration_status().has_value());
  }

  kernel::Answer call(const std::string& name, const json& args = json::object()) {
    return dispatcher_.call(name, args);
  }

  kernel::States states_;
  kernel::Dispatcher dispatcher_{states_, events_};
};

TEST_F(UploadCommandsTest, RetryTurnsBackOnlyFailedRowsOfTheKindsItServesAndKicksARun) {
  pair(std::nullopt);  // the kicked runs send nothing
  add_entry("e1", "2025-03-01T08:00:00Z");
  set_state("vehicle_entries", "e1", "failed");
  add_entry("e2", "2025-03-01T08:00:01Z");
  set_state("vehicle_entries", "e2", "synced");
  add_movement("m1", "e2", "2025-03-01T08:00:02Z");
  set_state("vehicle_movements", "m1", "failed");
  add_weighment(*store_, "w1", "failed", "failed", "failed");
  add_weighment(*store_, "w2", "synced", "failed", "local");
  add_queued(*store_, "unit_wall_ops", "u1", "failed");
  add_queued(*store_, "refinery_ops", "r1", "failed");
  add_queued(*store_, "test_checks", "t1", "failed");
  {
    auto locked = store_->lock();
    // Each entry and weighment gets a message, so the cases can tell a row whose message was
    // cleared from one left alone.
    ASSERT_TRUE(locked->execute_batch("UPDATE vehicle_entries SET message = 'No.';"
                                      "UPDATE weighments SET message = 'No.'"));
  }

  // The expected text is the state, a bar and the message; a weighment has three states. For w2
  // only the failed middle one becomes pending, and that is enough to clear the message, while e2
  // had nothing failed and keeps "No.".
  const std::pair<const char*, const char*> cases[] = {
      {"e1", "pending|"},        {"e2", "synced|No."},          {"m1", "pending|"},
      {"w1", "pending/pending/pending|"}, {"w2", "synced/pending/local|"}, {"u1", "pending|"},
      {"r1", "pending|"},        {"t1", "failed|"},
  };
  const std::map<std::string, std::string> tables = {{"e", "vehicle_entries"}, {"m", "vehicle_movements"},
                                                     {"w", "weighments"},      {"u", "unit_wall_ops"},
                                                     {"r", "refinery_ops"},    {"t", "test_checks"}};
  // Two events are expected for each run, so the third case waits for 6 in total. The cases that
  // change no row, e2 and t1, must bring their two as well.
  std::size_t runs = 0;
  for (const auto& [ref, expected] : cases) {
    SCOPED_TRACE(ref);
    const kernel::Answer answer = call("retry_vehicle_upload", {{"clientRef", ref}});
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, "null");
    EXPECT_EQ(state_of(*store_, tables.at(std::string(1, ref[0])), ref), expected);
    // Every retry kicks a run, which reports through the event.
    ASSERT_TRUE(log_.wait_for(2 * ++runs));
  }
  EXPECT_EQ(call("retry_vehicle_upload", json::object()).sentence,
            "The console was not given \"clientRef\", which this needs.");
}

TEST_F(UploadCommandsTest, TheStatusCommandAlwaysSaysOnlineAndTheSyncCommandAnswersItsRun) {
  add_entry("e1", "2025-03-01T08:00:00Z");
  // The console stays paired, so the run does try to send and fails on the connection, not for
  // want of a token.
  server_.stop();  // nobody answers
  const kernel::Answer synced = call("sync_vehicle_entries");
  ASSERT_TRUE(synced.ok);
  const json offline = json::parse(synced.json);
  EXPECT_EQ(offline["online"], false);
  EXPECT_EQ(offline["message"], station::unreachable_message(server_.url()));
  // The event carries the same JSON as the answer, and it must be recorded by the time the call
  // returns, since nothing waits for it here.
  EXPECT_EQ(log_.events().back(), "vehicle-sync " + synced.json);

  const kernel::Answer status = call("vehicle_sync_status");
  ASSERT_TRUE(status.ok);
  // An unreachable server leaves e1 pending, not failed. The failed run's message is not repeated
  // here either.
  EXPECT_EQ(status.json, R"({"pending":1,"failed":0,"total":1,"online":true,"message":null,"last_synced_at":null})");
}

}  // namespace
}  // namespace vehicle_test
