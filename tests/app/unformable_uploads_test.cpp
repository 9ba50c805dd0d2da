// Records whose upload request cannot be formed (a reference or lot that names no path segment, a
// refinery path outside the refinery) against the test server, through the whole upload run: each
// kind is marked failed with the sentence that says why, as a refused record is, so the pending
// count falls and the person sees it; the records after it in the same run still go; a retry sends
// it back to the run (which fails it again, sending nothing) and a discard removes it.
#include <gtest/gtest.h>

#include <functional>

#include "app/setup_uploads.h"
#include "canvas/commands.h"
#include "refinery/fixture.h"
#include "unitwall/commands.h"
#include "vehicle/upload_commands.h"

namespace app {
namespace {

using nlohmann::json;
using test_server::Answer;

// Holds two ways into one store: the uploader, which sends waiting records to the test server, and
// a separate dispatcher for the retry and discard commands. Tests put rows straight into the
// tables, run sync() themselves, then read back the row's mark, the counts and the posts the
// server received.
class UnformableUploads : public refinery_test::RefineryFixture {
 protected:
  // The quiet states are given the store and the reader but not the uploader, so a command called
  // there changes the rows and nothing is sent until the test calls sync(). The uploader is
  // started on app_ instead, and stays null if that fails.
  UnformableUploads() {
    quiet_states_.manage(store_);
    quiet_states_.manage(reader_);
    vehicle::register_upload_commands(quiet_dispatcher_);
    unitwall::register_commands(quiet_dispatcher_);
    canvas::register_commands(quiet_dispatcher_);
    refinery::register_commands(quiet_dispatcher_);
    auto started = start_uploads(app_, events_, {.clock = &clock_, .timeout = std::chrono::seconds(20)});
    EXPECT_TRUE(started.has_value());
    if (started) uploader_ = *started;
  }
  // Stops the uploader while the fixture's store, clock and server still exist, since members and
  // base are destroyed only after this body. The check covers a start that failed.
  ~UnformableUploads() override {
    if (uploader_) uploader_->stop();
  }

  // The values are bound in order to ?1, ?2 and so on; a statement may use one number twice, as
  // the weighment rows do for their times.
  template <class... Values>
  void exec(const std::string& sql, const Values&... values) {
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute(sql, values...).has_value()) << sql;
  }
  // state and message of the row `sql` selects by ?1; "gone" when there is none.
  std::pair<std::string, std::string> mark(const std::string& sql, const std::string& key) {
    auto locked = store_->lock();
    auto query = locked->prepare(sql, key);
    // A query that can't be prepared or stepped also reads as gone, so a mistake in the SQL looks
    // like a missing row.
    if (!query || !query->step().value_or(false)) return {"gone", ""};
    // A null column becomes the word NULL, which keeps a cleared message apart from an empty one.
    return {query->column_optional_text(0).value_or("NULL"), query->column_optional_text(1).value_or("NULL")};
  }
  // Only POST targets are kept, in the order they arrived, so other requests made during a run
  // don't disturb the comparison.
  std::vector<std::string> posted() {
    std::vector<std::string> targets;
    for (const auto& request : server_.requests())
      if (request.method == "POST") targets.push_back(request.target);
    return targets;
  }

  // The counts as the screens read them.
  station::SyncStatus waiting() { return station::sync_status(*store_, true, std::nullopt); }
  // `name` run where no upload run is kept, so a retry's kick starts none and its effect shows.
  bool quiet(std::string_view name, json args) {
    // The function returns a value, so it can't use ASSERT; it records the refusal's sentence and
    // hands back ok for the caller to assert on.
    const kernel::Answer answer = quiet_dispatcher_.call(name, std::move(args));
    EXPECT_TRUE(answer.ok) << answer.sentence;
    return answer.ok;
  }
  // Card changes are discarded by row id, which the database gives out on insert, so it has to be
  // looked up by flow. No row gives -1.
  std::int64_t canvas_id(const std::string& flow) {
    auto locked = store_->lock();
    auto query = locked->prepare("SELECT id FROM canvas_ops WHERE flow = ?1", flow);
    return query && query->step().value_or(false) ? query->column_int64(0) : -1;
  }

  std::shared_ptr<station::Uploader> uploader_;
  kernel::States quiet_states_;
  kernel::Dispatcher quiet_dispatcher_{quiet_states_, events_, 1, 1};
};

// These queries share one shape, state then message by one key, so mark() can read any of them. A
// weighment has a state for each step, which is why its table appears twice.
constexpr const char* kMovement = "SELECT state, message FROM vehicle_movements WHERE client_ref = ?1";
constexpr const char* kTare = "SELECT tare_state, message FROM weighments WHERE client_ref = ?1";
constexpr const char* kClear = "SELECT clear_state, message FROM weighments WHERE client_ref = ?1";
constexpr const char* kUnitWall = "SELECT state, message FROM unit_wall_ops WHERE client_ref = ?1";
constexpr const char* kRefinery = "SELECT state, message FROM refinery_ops WHERE client_ref = ?1";
constexpr const char* kCanvas = "SELECT state, message FROM canvas_ops WHERE flow = ?1";

TEST_F(UnformableUploads, EachKindIsMarkedFailedWithItsSentenceAndCanBeRetriedOrDiscarded) {
  struct Case {
    const char* name;
    std::function<void()> add;  // the unformable record, then a good one after it
    const char* query;                           // state and message by the key below
    std::string bad, good;                       // keys of the two records
    std::string good_target;                     // where the good one goes
    const char* sentence;
    const char* retry;    // the clientRef to retry, or none
    const char* discard;  // the discarding command, or none
    // Left empty where the command takes a row id, which isn't known until the record has been
    // added.
    json discard_args;
  };
  const char* kMovementSentence = "This movement's vehicle entry has a reference Dravenley can't take, so it was not sent.";
  const char* kLotSentence = "This action's lot has no code Dravenley can take, so it was not sent.";
  // The entry is stored as already synced, so it adds nothing to the run and only the movements
  // that point to it are waiting.
  const auto entry = [this](const std::string& ref) {
    exec("INSERT INTO vehicle_entries (client_ref, recorded_at, fields, photos, state) VALUES (?1, ?2, '{}', '[]', "
           "'synced')",
           ref, "2025-03-01T08:00:00Z");
  };
  // No state is given, so the column's default applies, and the run picks the row up as waiting.
  const auto movement = [this](const std::string& ref, const std::string& entry_ref,
                           const std::string& at) {
    exec("INSERT INTO vehicle_movements (client_ref, entry_ref, recorded_at, fields, photos) VALUES (?1, ?2, ?3, "
           "'{}', '[]')",
           ref, entry_ref, at);
  };
  // A weighment whose gross is synced and whose tare waits.
  const auto weighment = [this](const std::string& ref, const std::string& at) {
    exec("INSERT INTO weighments (client_ref, vehicle_number, details, weight_unit, gross, gross_at, gross_state, "
           "tare, tare_at, tare_state) VALUES (?1, 'KA01', '{}', 'kg', 15000, ?2, 'synced', 5000, ?2, 'pending')",
           ref, at);
  };
  const auto unit_wall = [this](const std::string& ref, const std::string& lot, const std::string& at) {
    exec("INSERT INTO unit_wall_ops (client_ref, kind, lot, payload, created_at) VALUES (?1, 'unit', ?2, '{}', ?3)",
           ref, lot, at);
  };
  const auto change_set = [this](const std::string& flow) {
    exec("INSERT INTO canvas_ops (flow, ops, created_at) VALUES (?1, ?2, ?3)", flow, R"([{"op":"node.add"}])", "x");
  };
  // The cases run in order on one store, and each may build on rows left by earlier ones. In the
  // cases with times, the bad record is one second older than the good one, which puts it ahead by
  // time and lets the test show that it doesn't hold up what follows.
  const Case cases[] = {
      {"a movement of an entry named ..",
       [&] {
         entry("..");
         entry("e-ok");
         movement("m-bad", "..", "2025-03-01T09:00:00Z");
         movement("m-ok", "e-ok", "2025-03-01T09:00:01Z");
       },
       kMovement, "m-bad", "m-ok", "/api/v1/native/vehicle-entries/e-ok/movements", kMovementSentence, "m-bad",
       nullptr, {}},
      {"a movement of an entry named .",
       [&] {
         entry(".");
         movement("m-dot", ".", "2025-03-01T09:10:00Z");
         // The entry e-ok was added by the first case and is still there, so this case can't run
         // without that one.
         movement("m-ok2", "e-ok", "2025-03-01T09:10:01Z");
       },
       kMovement, "m-dot", "m-ok2", "/api/v1/native/vehicle-entries/e-ok/movements", kMovementSentence, "m-dot",
       nullptr, {}},
      {"the tare of a weighment named .",
       [&] {
         // A weighment's own reference goes into the address, so here the dot is the record's key
         // as well as what makes it unformable.
         weighment(".", "2025-03-01T10:00:00Z");
         weighment("w-ok", "2025-03-01T10:00:01Z");
       },
       kTare, ".", "w-ok", "/api/v1/native/weighments/w-ok/tare",
       "This weighment has a reference Dravenley can't take, so its tare was not sent.", ".", nullptr, {}},
      {"the clearing of a weighment named ..",
       [&] {
         // the clear step of a weighment whose tare is done
         exec("INSERT INTO weighments (client_ref, vehicle_number, details, weight_unit, gross, gross_at, "
                "gross_state, cleared_at, clear_reason, clear_state) VALUES (?1, 'KA02', '{}', 'kg', 9000, ?2, "
                "'synced', ?2, 'wrong truck', 'pending')",
                "..", "2025-03-01T11:00:00Z");
         exec("INSERT INTO weighments (client_ref, vehicle_number, details, weight_unit, gross, gross_at, "
                "gross_state, cleared_at, clear_reason, clear_state) VALUES (?1, 'KA03', '{}', 'kg', 9000, ?2, "
                "'synced', ?2, 'wrong truck', 'pending')",
                "w-clear", "2025-03-01T11:00:01Z");
       },
       kClear, "..", "w-clear", "/api/v1/native/weighments/w-clear/clear",
       "This weighment has a reference Dravenley can't take, so its clearing was not sent.", "..", nullptr, {}},
      {"a unit-wall action of an empty lot",
       [&] {
         // The lot is a single space, not an empty string: blank text counts as no code.
         unit_wall("u-empty", " ", "2025-03-01T12:00:00Z");
         unit_wall("u-ok", "L-5", "2025-03-01T12:00:01Z");
       },
       kUnitWall, "u-empty", "u-ok", "/api/v1/native/unit-wall/lots/L-5/units", kLotSentence, "u-empty",
       "drop_unit_wall_action", {{"clientRef", "u-empty"}}},
      {"a unit-wall action of the lot .",
       [&] {
         unit_wall("u-dot", ".", "2025-03-01T12:10:00Z");
         unit_wall("u-ok2", "L-5", "2025-03-01T12:10:01Z");
       },
       kUnitWall, "u-dot", "u-ok2", "/api/v1/native/unit-wall/lots/L-5/units", kLotSentence, nullptr,
       "drop_unit_wall_action", {{"clientRef", "u-dot"}}},
      {"a unit-wall action of the lot ..",
       [&] {
         unit_wall("u-up", "..", "2025-03-01T12:20:00Z");
         unit_wall("u-ok3", "L-5", "2025-03-01T12:20:01Z");
       },
       kUnitWall, "u-up", "u-ok3", "/api/v1/native/unit-wall/lots/L-5/units", kLotSentence, "u-up", nullptr, {}},
      {"a refinery action whose path climbs out of the refinery",
       [&] {
         // The path starts with the refinery's prefix, so comparing the beginning would let it
         // through. Resolved, the first .. removes lots and the second removes refinery, which
         // leaves /api/v1/native/operators.
         insert_op("r-bad", "run", "/api/v1/native/refinery/lots/../../operators", "pending", "2025-03-01T13:00:00Z");
         insert_op("r-ok", "run", "/api/v1/native/refinery/lots/LOT-1/runs", "pending", "2025-03-01T13:00:01Z");
       },
       kRefinery, "r-bad", "r-ok", "/api/v1/native/refinery/lots/LOT-1/runs",
       "This action's address is not one of Dravenley's refinery addresses, so it was not sent.", "r-bad",
       "drop_refinery_action", {{"clientRef", "r-bad"}}},
      {"card changes of a blank lot",
       [&] {
         // The flow is both the lot and the key used to find the row, so the bad key is these two
         // spaces exactly.
         change_set("  ");
         change_set("L-77");
       },
       kCanvas, "  ", "L-77", "/api/v1/native/refinery/canvas/L-77/events",
       "These card changes belong to a lot with no code Dravenley can take, so they were not sent.", nullptr,
       "drop_canvas_change", {}},
      {"card changes of the lot ..",
       [&] {
         change_set("..");
         change_set("L-78");
       },
       kCanvas, "..", "L-78", "/api/v1/native/refinery/canvas/L-78/events",
       "These card changes belong to a lot with no code Dravenley can take, so they were not sent.", nullptr,
       "drop_canvas_change", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the earlier cases' requests, so posted() can be compared with this case's single
    // target.
    server_.clear_requests();
    c.add();
    server_.script("POST", c.good_target, Answer::accepted(nullptr, 201));
    // Taken after the records are added and before the run. Failed records from cases without a
    // discard stay in the store, so counts are compared with this and not with zero: the first
    // four cases leave four behind, and the fifth goes from that count to one more and back again
    // once discarded.
    const station::SyncStatus before = waiting();
    ASSERT_GE(before.pending, 2);

    station::SyncStatus status = uploader_->sync();
    // A record that can't be formed is its own failure and not the connection's: the run still
    // reports online, with no message.
    EXPECT_TRUE(status.online);
    EXPECT_EQ(status.message, std::nullopt);
    EXPECT_EQ(status.pending, 0);
    EXPECT_EQ(status.failed, before.failed + 1);
    EXPECT_EQ(mark(c.query, c.bad), std::make_pair(std::string("failed"), std::string(c.sentence)));
    const auto good = mark(c.query, c.good).first;
    // A sent card change may have been removed instead of marked, so gone is accepted for that
    // kind only. Comparing the pointers is enough, because each case stores the same constant and
    // not a copy of its text.
    EXPECT_TRUE(good == "synced" || (good == "gone" && c.query == kCanvas)) << good;
    EXPECT_EQ(posted(), std::vector<std::string>{c.good_target});  // the unformable one never leaves

    if (c.retry) {
      // The one retry command serves movements, weighments, unit-wall and refinery actions alike,
      // finding the record by its clientRef.
      ASSERT_TRUE(quiet("retry_vehicle_upload", {{"clientRef", c.retry}}));
      // The retry clears the old sentence along with the state, so the person isn't shown a reason
      // for a record that is waiting again.
      EXPECT_EQ(mark(c.query, c.bad), std::make_pair(std::string("pending"), std::string("NULL")));
      EXPECT_EQ(waiting().pending, 1);
      status = uploader_->sync();
      EXPECT_EQ(status.pending, 0);
      // The same record fails again, so the count returns to one above the start and not two.
      EXPECT_EQ(status.failed, before.failed + 1);
      EXPECT_EQ(mark(c.query, c.bad), std::make_pair(std::string("failed"), std::string(c.sentence)));
      // Requests weren't cleared between the runs, so a single post in the list shows both that
      // the bad record was not sent and that the good one was not sent twice.
      EXPECT_EQ(posted(), std::vector<std::string>{c.good_target});
    }
    if (c.discard) {
      json args = c.discard_args;
      // A JSON value left as {} in the table is null, and empty() is true for null, so the
      // card-change cases get their id here, while the row still exists.
      if (args.empty()) args = {{"id", canvas_id(c.bad)}};
      ASSERT_TRUE(quiet(c.discard, args));
      EXPECT_EQ(mark(c.query, c.bad).first, "gone");
      // Discarding takes the record out of the failed count as well, back to what it was before
      // this case.
      EXPECT_EQ(waiting().failed, before.failed);
    }
  }
}

}  // namespace
}  // namespace app
