// The daily test-weight check over a real database and a Reader playing the weighbridge scale:
// the pass rule, the saved row and answer, the weight lock (used up once, given back on a
// refusal), the day's status, and the upload of a saved check to the test server.
#include "testweight/checks.h"

#include <gtest/gtest.h>

#include "test_server.h"
#include "testweight/commands.h"
#include "testweight/upload_queue.h"
#include "util/time_text.h"
#include "util/uuid.h"
#include "weighbridge/fixture.h"

namespace testweight {
namespace {

using nlohmann::json;

// The rule is that the distance between read and expected may be at most the allowed error, taken
// on the decimal values. Plain double arithmetic would break it at the limit: 1000.1 - 1000 comes
// out slightly above 0.1, and 500.3 - 500.25 slightly above 0.05, yet both cases must pass.
TEST(TestWeightPassRule, ComparesTheDecimalsExactly) {
  struct Case {
    // The limit itself counts as a pass and the direction does not matter: 19995 against 20000
    // with 5 allowed passes, while 20005.5 is 5.5 off and fails.
    double expected, read, allowed;
    bool passed;
  } cases[] = {
      {1000, 1000, 0, true},        {1000, 1000.001, 0, false}, {1000, 1000.1, 0.1, true},
      {1000, 999.9, 0.1, true},     {1000, 1000.2, 0.1, false}, {500.25, 500.3, 0.05, true},
      {500.25, 500.31, 0.05, false}, {20000, 19995, 5, true},   {20000, 20005.5, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.expected << " " << c.read << " " << c.allowed);
    EXPECT_EQ(check_passes(c.expected, c.read, c.allowed), c.passed);
  }
}

class TestChecks : public weighbridge_test::WeighbridgeFixture {
 protected:
  // The tests reach the checks by command name through the dispatcher, so the commands have to be
  // registered before a test body runs.
  TestChecks() { register_commands(dispatcher_); }

  // Writes the cache row that the status command takes its test weights from. The weights go in as
  // given, even entries that are not objects, so a test can see what the command does with them.
  void cache_test_weights(const json& weights) {
    auto locked = store_->lock();
    ASSERT_TRUE(locked
                    ->execute("INSERT OR REPLACE INTO cache (key, value, saved_at) VALUES ('weighbridge-setup', ?1, "
                              "'2024-06-03T10:00:00Z')",
                              json{{"vehicles", json::array()}, {"test_weights", weights}}.dump())
                    .has_value());
  }
  // Sends the lock as JSON, the form in which the command receives it, and hands back the answer
  // unchecked because many tests expect a refusal sentence.
  kernel::Answer save(const json& test_weight, const serial::LockedWeight& lock) {
    return dispatcher_.call("save_test_check", {{"testWeight", test_weight}, {"locked", serial::to_json(lock)}});
  }
  // A failed answer is recorded as a test failure and gives a null json, so its text is not
  // parsed.
  json status() {
    const kernel::Answer answer = dispatcher_.call("test_weight_status", json::object());
    EXPECT_TRUE(answer.ok) << answer.sentence;
    return answer.ok ? json::parse(answer.json) : json();
  }
  // The stored checks, oldest first, each column as text ("NULL" for null).
  std::vector<std::vector<std::string>> rows() {
    std::vector<std::vector<std::string>> out;
    auto locked = store_->lock();
    // Tests pick columns by position: 10 is state, 11 is message and 12 is client_ref. checked_at
    // holds whole seconds, so rowid settles the order of checks saved within the same second.
    auto query = locked->prepare(
        "SELECT test_weight_id, test_weight_name, expected, read, allowed, passed, operator_id, operator_name, "
        "local_date, checked_at, state, message, client_ref FROM test_checks ORDER BY checked_at, rowid");
    EXPECT_TRUE(query.has_value());
    // An error while stepping ends the loop just as the last row does, so it shows up as missing
    // rows in the caller's size check.
    while (query && query->step().value_or(false)) {
      std::vector<std::string> row;
      for (int column = 0; column < 13; ++column) {
        // Null is tested first so that it stays distinct from an empty text. Real columns are
        // written in their shortest form, so a stored 1000.0 reads "1000" and 0.1 reads "0.1".
        if (query->column_is_null(column)) row.push_back("NULL");
        else if (query->column_type(column) == core::ValueType::real)
          row.push_back(util::shortest_decimal(query->column_double(column)));
        else row.push_back(query->column_text(column));
      }
      out.push_back(std::move(row));
    }
    return out;
  }
  // The id and weight are JSON integers on purpose: the check stores the id as the text "7" and
  // answers the weight as 1000.0.
  static json block_a() { return {{"id", 7}, {"name", "Block A"}, {"weight_kg", 1000}, {"allowed_error_kg", 0.1}}; }
};

TEST_F(TestChecks, ASavedCheckIsStoredPendingAndAnswered) {
  add_person("op-ada", "Ada", operators::OperatorRole::operator_, std::nullopt);
  sign_in("op-ada");
  // 1000.1 against 1000 is exactly the 0.1 that Block A allows, so this check sits on the limit
  // and passes.
  const kernel::Answer answer = save(block_a(), lock_at("1000.1", "op-ada"));
  ASSERT_TRUE(answer.ok) << answer.sentence;
  // The clock is set by hand and has not moved since the save, so this is the very time the check
  // was given.
  const std::string at = util::rfc3339_seconds(clock_.now());
  // Compared as text, which also pins the member order and the way numbers are written.
  EXPECT_EQ(answer.json, R"({"test_weight_name":"Block A","expected":1000.0,"read":1000.1,"allowed":0.1,"passed":true,)"
                         R"("operator_name":"Ada","checked_at":")" + at + R"(","state":"pending"})");
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  const std::vector<std::string> expected = {"7",     "Block A", "1000", "1000.1", "0.1",  "1",
                                             "op-ada", "Ada",    local_today(ops_->zone(), clock_.now()),
                                             at,      "pending", "NULL"};
  // The last column, client_ref, is new for each check, so the first twelve are compared by value
  // and that one by its form alone.
  EXPECT_EQ(std::vector<std::string>(stored[0].begin(), stored[0].begin() + 12), expected);
  EXPECT_TRUE(util::is_uuid_text(stored[0][12]));
  EXPECT_EQ(upload_runs(1), 1u);
}

// Apart from the weight, odd members are replaced rather than refused. A negative or non-numeric
// allowed error becomes 0, a blank or missing id becomes null, and a missing or non-text name
// becomes "Test weight", while an empty name is kept. A reading outside the limit is still stored,
// with passed 0: 1000.001 against 1000 with nothing allowed.
TEST_F(TestChecks, TheTestWeightsMembersAsStored) {
  struct Case {
    const char* name;
    json test_weight;
    const char* read_kg;
    std::vector<std::string> columns;  // test_weight_id, test_weight_name, expected, read, allowed, passed
  } cases[] = {
      {"negative allowed error is 0", {{"id", 7}, {"name", "A"}, {"weight_kg", 1000}, {"allowed_error_kg", -2}}, "1000",
       {"7", "A", "1000", "1000", "0", "1"}},
      {"0.001 off with no allowed error", {{"id", "B-2"}, {"name", "B"}, {"weight_kg", 1000}}, "1000.001",
       {"B-2", "B", "1000", "1000.001", "0", "0"}},
      {"no name", {{"id", "  "}, {"weight_kg", 500.5}, {"allowed_error_kg", 0.5}}, "500",
       {"NULL", "Test weight", "500.5", "500", "0.5", "1"}},
      {"empty name kept, id trimmed", {{"id", " 9 "}, {"name", ""}, {"weight_kg", 20}, {"allowed_error_kg", "1"}}, "20",
       {"9", "", "20", "20", "0", "1"}},
      {"name not text", {{"name", 5}, {"weight_kg", 20}}, "21", {"NULL", "Test weight", "20", "21", "0", "0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A later checked_at puts this case's row last in rows(), where it is picked up below.
    advance(std::chrono::seconds(1));
    const kernel::Answer answer = save(c.test_weight, lock_at(c.read_kg));
    ASSERT_TRUE(answer.ok) << answer.sentence;
    const auto row = rows().back();
    EXPECT_EQ(std::vector<std::string>(row.begin(), row.begin() + 6), c.columns);
    // Nobody signed in: no operator.
    EXPECT_EQ(row[6], "NULL");
    EXPECT_EQ(row[7], "NULL");
    EXPECT_EQ(json::parse(answer.json)["operator_name"], nullptr);
  }
}

TEST_F(TestChecks, TheLockIsUsedOnceAndGivenBackWhenTheCheckIsRefused) {
  // This one lock goes through every step up to the successful save, so a refusal that used it up
  // would make that save fail.
  const serial::LockedWeight lock = lock_at("1000");
  // None of these has a weight_kg that is a number above zero: it is absent, text, zero or
  // negative, or the value is no object at all.
  for (const json& wrong : {json(nullptr), json("Block A"), json{{"name", "A"}}, json{{"weight_kg", "1000"}},
                            json{{"weight_kg", 0}}, json{{"weight_kg", -5}}}) {
    SCOPED_TRACE(wrong.dump());
    EXPECT_EQ(save(wrong, lock).sentence, CHOOSE_TEST_WEIGHT);
  }
  EXPECT_TRUE(rows().empty());

  // A row that cannot be stored: refused, the lock stays issued, no upload run.
  {
    auto locked = store_->lock();
    // The trigger makes SQLite fail the INSERT itself, so the save gets past the checks on the
    // lock and the test weight and fails only at storing.
    ASSERT_TRUE(locked->execute("CREATE TRIGGER no_checks BEFORE INSERT ON test_checks BEGIN SELECT RAISE(FAIL, 'full'); END")
                    .has_value());
  }
  EXPECT_EQ(save(block_a(), lock).sentence, CHECK_NOT_SAVED);
  {
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute("DROP TRIGGER no_checks").has_value());
  }
  // Neither the refused test weights nor the failed insert may have asked for an upload.
  EXPECT_EQ(kicks_.load() + upload_runs(0), 0u);

  ASSERT_TRUE(save(block_a(), lock).ok);
  // The same call that just succeeded is now refused, because storing the check used up the lock.
  EXPECT_EQ(save(block_a(), lock).sentence, serial::LOCK_GONE);
  EXPECT_EQ(rows().size(), 1u);

  // A lock never issued is refused first, even with a wrong test weight.
  serial::LockedWeight forged = lock;
  forged.weight = 999;
  // A null test weight alone would give CHOOSE_TEST_WEIGHT, so this answer shows that the lock is
  // looked at before the test weight.
  EXPECT_EQ(save(nullptr, forged).sentence, serial::LOCK_GONE);
}

TEST_F(TestChecks, OnlyALockOfTheWeighbridgesScaleIsChecked) {
  const serial::LockedWeight bench = lock_of_scale("bench", "1000");
  EXPECT_EQ(save(block_a(), bench).sentence, serial::NOT_WEIGHBRIDGE_LOCK);
  EXPECT_TRUE(rows().empty());
  // The refusal leaves the bench lock issued, so it can still be used where a bench weight is
  // wanted.
  EXPECT_TRUE(reader_->check_lock(bench).has_value());
}

TEST_F(TestChecks, ANetOrTareLockIsNoTestCheck) {
  cache_test_weights(json::array({block_a()}));
  const serial::LockedWeight prep_net = prep_net_lock("5000", "15000");
  // The tare lock reads 1000, which would pass for Block A, so its mode alone is the reason for
  // the refusal.
  const serial::LockedWeight tare = issued_in_mode(lock_at("1000"), "T");
  for (const serial::LockedWeight& lock : {prep_net, tare}) {
    SCOPED_TRACE(lock.mode);
    EXPECT_EQ(save(block_a(), lock).sentence, serial::NOT_GROSS_LOCK);
    EXPECT_TRUE(reader_->check_lock(lock).has_value());
  }
  EXPECT_TRUE(rows().empty());
}

TEST_F(TestChecks, TheDaysStatusBeforeAndAfterChecks) {
  json empty = status();
  // With no cached setup the list is empty rather than null, and today is null rather than absent.
  EXPECT_EQ(empty, (json{{"test_weights", json::array()}, {"today", nullptr}}));

  // "odd" is no test weight, but the status hands the cached list on as it stands, without sorting
  // out entries.
  cache_test_weights(json::array({block_a(), "odd"}));
  const kernel::Answer before = dispatcher_.call("test_weight_status", json::object());
  EXPECT_EQ(before.json, R"({"today":null,"test_weights":[{"allowed_error_kg":0.1,"id":7,"name":"Block A",)"
                         R"("weight_kg":1000},"odd"]})");

  // 0.2 off with 0.1 allowed, so the day's first check fails. It is still saved and answered ok,
  // because ok means stored, not passed.
  ASSERT_TRUE(save(block_a(), lock_at("1000.2")).ok);
  advance(std::chrono::minutes(5));
  const kernel::Answer second = save(block_a(), lock_at("1000"));
  ASSERT_TRUE(second.ok);
  const json after = status();
  // The day's status shows the later, passing check with the same members and values that its save
  // answered.
  EXPECT_EQ(after["today"], json::parse(second.json));
  EXPECT_EQ(after["today"]["passed"], true);

  // After local midnight the day has no check yet.
  advance(std::chrono::hours(24));
  // The passing check is still the newest row in the table, so it has to be its local date that
  // keeps it out.
  EXPECT_EQ(status()["today"], nullptr);
}

// Adds a running test server and an uploader that the test drives itself: upload_pending() returns
// when the run is over, so requests and row states can be read straight after it.
class TestCheckUploads : public TestChecks {
 protected:
  // The server has to be started before its url() is read, and the console has to point at it
  // before a run. The token is the same on both sides, since the server knows the console by it.
  TestCheckUploads() {
    server_.with_organization([](test_server::Organization& organization) { organization.add_paired_console("DEVICE-TOKEN"); });
    EXPECT_TRUE(server_.start());
    point_at(server_.url(), "DEVICE-TOKEN");
    add_upload_queue(own_run_);
  }
  // Runs before the members are destroyed, so the uploader is stopped while the server and the
  // store still exist.
  ~TestCheckUploads() override { own_run_.stop(); }

  // Declared before own_run_, and therefore destroyed after it.
  test_server::TestServer server_;
  station::Uploader own_run_{app_, store_, events_, {.clock = &clock_, .timeout = std::chrono::seconds(20)}};
};

TEST_F(TestCheckUploads, EachPendingCheckIsPostedWithSortedKeysAndMarked) {
  add_person("op-ada", "Ada", operators::OperatorRole::operator_, std::nullopt);
  sign_in("op-ada");
  ASSERT_TRUE(save(block_a(), lock_at("1000.1", "op-ada")).ok);
  // Taken before the clock moves on, as the first request must carry the time of its own check.
  const std::string first_at = util::rfc3339_seconds(clock_.now());
  advance(std::chrono::seconds(30));
  {
    auto locked = store_->lock();
    (void)ops_->sign_out(locked.connection(), operators::kSignOutManual);
  }
  // Saved with nobody signed in and without id or name, so that the second request shows how
  // missing values are sent.
  ASSERT_TRUE(save({{"weight_kg", 500}}, lock_at("500")).ok);
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 2u);
  // Each check's client_ref is a time-ordered (version 7) UUID, so the later check's sorts after.
  for (const auto& row : stored) EXPECT_EQ(row[12].substr(14, 1), "7") << row[12];
  EXPECT_LT(stored[0][12], stored[1][12]);

  const station::RunResult result = own_run_.upload_pending();
  EXPECT_TRUE(result.online);
  EXPECT_EQ(result.message, std::nullopt);
  // Requests are in the order they arrived, and the older check goes first, so index 0 is Ada's.
  const auto requests = server_.requests_to(TEST_CHECKS_PATH);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("X-Device-Token"), "DEVICE-TOKEN");
  // The member names differ from the column names: expected, read and allowed are sent as
  // expected_kg, read_kg and allowed_error_kg. The id goes out as the text "7", although the test
  // weight had the number 7.
  EXPECT_EQ(requests[0].body, R"({"allowed_error_kg":0.1,"checked_at":")" + first_at + R"(","client_ref":")" +
                                  stored[0][12] +
                                  R"(","expected_kg":1000.0,"operator_id":"op-ada","operator_name":"Ada",)"
                                  R"("read_kg":1000.1,"test_weight_id":"7","test_weight_name":"Block A"})");
  const json second = json::parse(requests[1].body);
  // Missing values are sent as explicit nulls, while the pass result and the local date below are
  // left out of the body altogether.
  EXPECT_EQ(second["test_weight_id"], nullptr);
  EXPECT_EQ(second["operator_id"], nullptr);
  EXPECT_EQ(second["operator_name"], nullptr);
  EXPECT_EQ(second["test_weight_name"], "Test weight");
  EXPECT_FALSE(second.contains("passed"));
  EXPECT_FALSE(second.contains("local_date"));
  for (const auto& row : rows()) EXPECT_EQ(row[10], "synced");

  // Nothing is pending now: a second run sends nothing.
  server_.clear_requests();
  (void)own_run_.upload_pending();
  EXPECT_TRUE(server_.requests_to(TEST_CHECKS_PATH).empty());
}

TEST_F(TestCheckUploads, ARefusedCheckIsMarkedFailedWithTheServersMessage) {
  ASSERT_TRUE(save(block_a(), lock_at("1000")).ok);
  // The scripted answer has to be in place before the run. The server's sentence ends up in the
  // row's message column, and the state becomes failed instead of synced.
  server_.script("POST", std::string(TEST_CHECKS_PATH), test_server::Answer::refused(400, "Unknown test weight."));
  (void)own_run_.upload_pending();
  const auto row = rows().at(0);
  EXPECT_EQ(row[10], "failed");
  EXPECT_EQ(row[11], "Unknown test weight.");
}

}  // namespace
}  // namespace testweight
