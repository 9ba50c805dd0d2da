// The refinery setup through its command against the test server: fresh and kept per person,
// offline from that person's own copy, the answers that are and are not a fresh copy, a refusing
// server with no copy kept told as out of reach, and the actions not yet accepted laid beside every
// answer.
#include "refinery/setup.h"

#include <gtest/gtest.h>

#include "refinery/fixture.h"
#include "station/address.h"
#include "station/setups.h"

namespace refinery {
namespace {

using nlohmann::json;
using std::string;
using test_server::Answer;

// Scripted answers and request counts both go by this path, so it has to be the one the fetch asks
// for. Otherwise a scripted answer would go unused and the counts would stay at zero.
constexpr const char* kPath = "/api/v1/native/refinery/setup";

class RefinerySetupCommand : public refinery_test::RefineryFixture {
 protected:
  RefinerySetupCommand() {
    // What the server hands out until a test scripts something else. The JSON library sorts object
    // keys, so this is written out with "lots" before "mode", whatever the order here.
    server_.with_organization([](test_server::Organization& org) {
      org.setups["refinery"] = {{"mode", "floor"}, {"lots", {{{"code", "L-7"}}}}};
    });
    sign_in("op-ada");
  }
  kernel::Answer setup() { return call("refinery_setup"); }
  // The fetch behind the command, for the person signed in now, on the test's clock.
  util::Result<RefinerySetup> fetch() {
    const auto session = ops_->current();
    // With nobody signed in the id is empty, not an error, and the copy is then kept under
    // "refinery-setup:" with nothing after the colon.
    return fetch_setup(app_, *store_, session ? session->operator_id : "", clock_);
  }
  json setup_json() {
    // Goes through the written text, so the tests look at what the command would send. A failed
    // fetch is recorded as a test failure and gives a JSON null, on which the callers' first
    // lookup by key throws.
    auto answer = fetch();
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer ? json::parse(answer->to_json().dump()) : json();
  }
};

TEST_F(RefinerySetupCommand, FreshIsKeptForThePersonAndServedOfflineToThemOnly) {
  // The three rows are put in out of time order. The synced one must be left out of the answer,
  // and the pending one of second 1 must come before the failed one of second 2.
  insert_op("r-synced", "run", "/api/v1/native/refinery/lots/L-7/runs", "synced", "2024-06-01T00:00:00Z");
  // The run and the stage of the answer are read from this path: "9", and "S%2F1" decoded to
  // "S/1". The lot is not, as the answer says LOT-1 where the path says L-7.
  insert_op("r-failed", "complete", "/api/v1/native/refinery/lots/L-7/runs/9/stages/S%2F1/complete", "failed",
            "2024-06-01T00:00:02Z");
  insert_op("r-pending", "reroute", "/api/v1/native/refinery/lots/L-7/runs/9/outputs/O/reroute", "pending",
            "2024-06-01T00:00:01Z");

  auto fresh = fetch();
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  // Compared as text to fix the order of the keys too: data, offline, saved_at, ops. Only the
  // server's part inside "data" is sorted by name.
  EXPECT_EQ(fresh->to_json().dump(),
            R"({"data":{"lots":[{"code":"L-7"}],"mode":"floor"},"offline":false,"saved_at":"2024-06-03T12:00:00Z",)"
            R"("ops":[{"client_ref":"r-pending","kind":"reroute","lot":"LOT-1","run":"9","stage":null,"payload":{},)"
            R"("state":"pending","message":null,"created_at":"2024-06-01T00:00:01Z"},)"
            R"({"client_ref":"r-failed","kind":"complete","lot":"LOT-1","run":"9","stage":"S/1","payload":{},)"
            R"("state":"failed","message":null,"created_at":"2024-06-01T00:00:02Z"}]})");
  // The kept row holds the server's data alone. The offline mark and the actions are laid beside
  // it at each answer, so they can't go stale in the copy.
  EXPECT_EQ(cache_row("refinery-setup:op-ada"),
            std::make_pair(string(R"({"lots":[{"code":"L-7"}],"mode":"floor"})"), string("2024-06-03T12:00:00Z")));
  EXPECT_FALSE(cache_row("refinery-setup").has_value());
  const auto requests = server_.requests_to(kPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("X-Device-Token"), station_test::kToken);
  EXPECT_EQ(requests[0].header("X-Operator-Id"), "op-ada");

  // Out of reach: Ada works from her copy; Bo has none.
  clock_.advance(std::chrono::hours(1));
  settle(station_test::kToken, station_test::down_url());
  const json offline = setup_json();
  EXPECT_EQ(offline["data"], json::parse(R"({"lots":[{"code":"L-7"}],"mode":"floor"})"));
  EXPECT_EQ(offline["offline"], true);
  EXPECT_EQ(offline["saved_at"], "2024-06-03T12:00:00Z");
  // The actions come from the console's own table, so they are complete without the server.
  EXPECT_EQ(offline["ops"].size(), 2u);

  // Ada's copy is still in the store at this point. Bo is refused because the key carries his own
  // id, and he gets the sentence for the server address in the settings.
  sign_in("op-bo");
  auto none = setup();
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.sentence, station::unreachable_message(*settings().server));
}

TEST_F(RefinerySetupCommand, WhatCountsAsAFreshCopy) {
  // An older time and a mode no answer uses, so each row shows whether its data came from this
  // copy or from the server.
  put_cache("refinery-setup:op-ada", R"({"mode":"kept"})", "2024-06-01T08:00:00Z");
  // What makes an answer fresh is a success status and a JSON object with a "data" key. The value
  // of "data" may be null, and "success" has no say. Anything else falls back to the copy and is
  // marked offline, even though the server did answer.
  const struct {
    const char* name;
    Answer answer;
    const char* data;  // the answer's data
    bool offline;
  } cases[] = {
      {"status 500", Answer::refused(500, "Busy."), R"({"mode":"kept"})", true},
      {"success false, no data", Answer::json_text(200, R"({"success":false,"message":"No."})"), R"({"mode":"kept"})",
       true},
      {"not JSON", Answer::json_text(200, "<html>"), R"({"mode":"kept"})", true},
      {"a list", Answer::json_text(200, R"([{"data":1}])"), R"({"mode":"kept"})", true},
      {"success false with data: success is not read", Answer::json_text(200, R"({"success":false,"data":{"mode":"x"}})"),
       R"({"mode":"x"})", false},
      {"data null is a fresh copy", Answer::json_text(201, R"({"data":null})"), "null", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.script("GET", kPath, c.answer);
    const json answer = setup_json();
    EXPECT_EQ(answer["data"], json::parse(c.data));
    EXPECT_EQ(answer["offline"], c.offline);
    if (!c.offline) {
      EXPECT_EQ(answer["saved_at"], "2024-06-03T12:00:00Z");
      // Compared with the stored text itself, so the literals of the fresh rows must be in
      // written-out form without spaces. Null data is kept as the text "null".
      EXPECT_EQ(cache_row("refinery-setup:op-ada")->first, c.data);
      // A fresh answer has replaced the copy, so it is put back. Without this a row added after a
      // fresh one would find the wrong copy.
      put_cache("refinery-setup:op-ada", R"({"mode":"kept"})", "2024-06-01T08:00:00Z");
    } else {
      EXPECT_EQ(answer["saved_at"], "2024-06-01T08:00:00Z");
    }
  }

  // A copy that can't be parsed still counts as a copy: the answer succeeds with null data and the
  // offline mark, where a missing copy would give the out-of-reach sentence.
  put_cache("refinery-setup:op-ada", "{not json", "2024-06-01T08:00:00Z");
  server_.script("GET", kPath, Answer::html(502));
  const json broken = setup_json();
  EXPECT_EQ(broken["data"], nullptr);
  EXPECT_EQ(broken["offline"], true);
}

TEST_F(RefinerySetupCommand, AServerThatAnswersWithoutTheSetupAndNoCopyIsOutOfReach) {
  // No copy is put in place here, which is the only difference from the cases above. The server's
  // own message, such as "Down for maintenance", does not reach the person; every row ends in the
  // same sentence.
  const struct {
    const char* name;
    Answer answer;
  } cases[] = {
      {"refused with its message", Answer::refused(403, "You may not work this refinery.")},
      {"an error page", Answer::html(500)},
      {"down for maintenance", Answer::refused(503, "Down for maintenance")},
      {"accepted without data", Answer::json_text(200, R"({"success":true})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.script("GET", kPath, c.answer);
    auto answer = setup();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.sentence, station::unreachable_message(server_.url()));
  }
}

TEST_F(RefinerySetupCommand, NeedsAPairedConsoleButNoSignIn) {
  // Ada is signed in and has a copy, yet the next call is refused: the pairing is checked before
  // the copy is looked at.
  put_cache("refinery-setup:op-ada", "{}", "2024-06-01T08:00:00Z");
  settle(std::nullopt);
  EXPECT_EQ(setup().sentence, "Connect this console to Dravenley first.");
  sign_out();
  {
    // Nobody signed in, and nobody who could: the console has no people yet.
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute("DELETE FROM operators").has_value());
  }
  EXPECT_EQ(setup().sentence, "Connect this console to Dravenley first.");
  // Neither refusal went as far as asking the server.
  EXPECT_TRUE(server_.requests_to(kPath).empty());

  // Paired, with nobody signed in: the setup of nobody, kept under the key with nothing after the colon.
  settle(station_test::kToken);
  const auto fresh = setup();
  ASSERT_TRUE(fresh.ok) << fresh.sentence;
  EXPECT_EQ(json::parse(fresh.json)["data"], json::parse(R"({"lots":[{"code":"L-7"}],"mode":"floor"})"));
  const auto requests = server_.requests_to(kPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("X-Operator-Id").value_or(""), "");  // sent empty
  EXPECT_TRUE(cache_row("refinery-setup:").has_value());
}

TEST_F(RefinerySetupCommand, TheRefreshKeepsTheCopyOfWhoeverIsSignedIn) {
  station::SetupRefresh refresh;
  // The id comes from the function passed in, not from the session: the fixture signed in op-ada,
  // and the copy lands under op-bo.
  ASSERT_TRUE(station::refresh_setups(app_, *store_, events_, refresh, [] { return std::string("op-bo"); }, clock_));
  EXPECT_TRUE(cache_row("refinery-setup:op-bo").has_value());
  ASSERT_TRUE(station::refresh_setups(app_, *store_, events_, refresh, [] { return std::string(); }, clock_));
  EXPECT_TRUE(cache_row("refinery-setup:").has_value());

  // Pairing with another organization forgets every person's copy.
  {
    auto locked = store_->lock();
    // Two calls with different ids make a change of organization certain, whatever the store had
    // recorded before. The copy of nobody goes with the others.
    ASSERT_TRUE(station::keep_setups_for(locked.connection(), json{{"org_id", 1}}).has_value());
    ASSERT_TRUE(station::keep_setups_for(locked.connection(), json{{"org_id", 2}}).has_value());
  }
  EXPECT_FALSE(cache_row("refinery-setup:op-bo").has_value());
  EXPECT_FALSE(cache_row("refinery-setup:").has_value());
}

}  // namespace
}  // namespace refinery
