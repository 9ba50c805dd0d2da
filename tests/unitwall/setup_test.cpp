// The unit-wall setup against the test server: fresh (and cached with its time), offline from the
// cached copy, unreachable with nothing cached, and refused on a console that is not paired; the
// pending actions and the station stage are laid beside it in every answer.
#include "unitwall/setup.h"

#include <gtest/gtest.h>

#include "station/address.h"
#include "station/fixture.h"
#include "station/setups.h"

namespace unitwall {
namespace {

using nlohmann::json;
using station_test::kToken;

// Runs fetch_setup against a test server, a store and a clock that the tests control. The
// constructor leaves the console paired, with one setup on the server; each test then changes the
// server, the cache, the rows or the settings and fetches. The setup data may come from the server
// or from the cache, whereas the actions and the stage are read anew for each answer. The
// `offline` flag and `saved_at` tell which of the two sources was used and how old it is.
constexpr const char* kPath = "/api/v1/native/unit-wall/setup";

class UnitWallSetupTest : public station_test::StationFixture {
 protected:
  UnitWallSetupTest() {
    paired_console();
    settle(kToken);
    server_.with_organization([](test_server::Organization& org) {
      // The nested braces build JSON: `lots` becomes a list holding one object, as the dumped text
      // in the first test shows.
      org.setups["unit-wall"] = {{"lots", {{{"code", "LOT-7"}}}}, {"stages", {"sorting"}}};
    });
  }
  // Loads the current settings and changes one field before saving, so the server and token set by
  // settle() survive. Passing nothing clears the stage.
  void stage(std::optional<std::string> stage) {
    core::StationConfig current = settings();
    current.station_stage = std::move(stage);
    ASSERT_TRUE(core::StationConfig::save(app_, current).has_value());
  }
  // Writes straight into the table, so a test can choose a state and a creation time freely; kind,
  // lot and payload are the same for each row.
  void insert_row(const std::string& ref, const std::string& state, const std::string& created_at,
                  std::optional<std::string> message = std::nullopt) {
    auto locked = store_->lock();
    ASSERT_TRUE(locked
                    ->execute("INSERT INTO unit_wall_ops (client_ref, kind, lot, payload, state, message, created_at) "
                              "VALUES (?1, 'finish', 'LOT-7', '{}', ?2, ?3, ?4)",
                              ref, state, message, created_at)
                    .has_value());
  }
  // Uses the fixture's clock, which makes `saved_at` a fixed text that can be compared.
  util::Result<UnitWallSetup> fetch() { return fetch_setup(app_, *store_, clock_); }
};

TEST_F(UnitWallSetupTest, FreshThenOfflineFromTheCachedCopy) {
  stage("sorting");
  // The oldest row, but already synced, so it must not appear among the actions. The other two are
  // inserted against their time order to show that the answer sorts them by `created_at`.
  insert_row("r-synced", "synced", "2024-06-01T00:00:00Z");
  insert_row("r-failed", "failed", "2024-06-01T00:00:02Z", "Lot closed.");
  insert_row("r-pending", "pending", "2024-06-01T00:00:01Z");

  auto fresh = fetch();
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  // Comparing the whole text fixes the order of the keys too, and that the payload comes out as an
  // object and not as quoted text.
  EXPECT_EQ(fresh->to_json().dump(),
            R"({"data":{"lots":[{"code":"LOT-7"}],"stages":["sorting"]},"offline":false,)"
            R"("saved_at":"2024-06-03T12:00:00Z","ops":[)"
            R"({"client_ref":"r-pending","kind":"finish","lot":"LOT-7","payload":{},"state":"pending",)"
            R"("message":null,"created_at":"2024-06-01T00:00:01Z"},)"
            R"({"client_ref":"r-failed","kind":"finish","lot":"LOT-7","payload":{},"state":"failed",)"
            R"("message":"Lot closed.","created_at":"2024-06-01T00:00:02Z"}],"station":"sorting"})");
  // The cache holds only the server's data with the time of the fetch; actions and stage are left
  // out, as they would be stale in a later offline answer.
  EXPECT_EQ(cache_row("unit-wall-setup"),
            std::make_pair(std::string(R"({"lots":[{"code":"LOT-7"}],"stages":["sorting"]})"),
                           std::string("2024-06-03T12:00:00Z")));
  const auto requests = server_.requests_to(kPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("X-Device-Token"), kToken);

  // The server goes away: the copy of that fetch, with the actions and stage of now.
  clock_.advance(std::chrono::hours(2));
  settle(kToken, station_test::down_url());
  stage(std::nullopt);
  insert_row("r-new", "pending", "2024-06-03T13:00:00Z");
  auto offline = fetch();
  ASSERT_TRUE(offline.has_value()) << offline.error();
  EXPECT_TRUE(offline->offline);
  EXPECT_EQ(offline->data, fresh->data);
  EXPECT_EQ(offline->saved_at, "2024-06-03T12:00:00Z");
  // Pending, failed and the new row; the synced one is still left out. The new row's time of 13:00
  // is the latest, which puts it last.
  ASSERT_EQ(offline->ops.size(), 3u);
  EXPECT_EQ(offline->ops.back().client_ref, "r-new");
  EXPECT_EQ(offline->to_json()["station"], nullptr);
}

TEST_F(UnitWallSetupTest, AnAnswerWithoutDataAnswersTheCachedCopy) {
  // The cached text cannot be parsed on purpose: the answer then has null data but still carries
  // the time stored with it.
  put_cache("unit-wall-setup", "{not json", "2024-06-01T08:00:00Z");
  // The request succeeds with status 200 but has no `data`, and is handled like an unreachable
  // server.
  server_.script("GET", kPath, test_server::Answer::json_text(200, R"({"success":true})"));
  auto answer = fetch();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(answer->offline);
  EXPECT_EQ(answer->data, nullptr);
  EXPECT_EQ(answer->saved_at, "2024-06-01T08:00:00Z");
}

TEST_F(UnitWallSetupTest, UnreachableWithNothingCachedAndNotPaired) {
  settle(kToken, station_test::down_url());
  // Read after settle(), so the expected message names the address that is down and not the one
  // set before.
  const std::string down = *settings().server;
  auto none = fetch();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), station::unreachable_message(down));

  settle(std::nullopt);
  auto unpaired = fetch();
  ASSERT_FALSE(unpaired.has_value());
  EXPECT_EQ(unpaired.error(), station::kConnectFirst);
  // Without a token the fetch is refused before a request goes out; the first fetch went to the
  // address that is down, so the test server has seen none.
  EXPECT_TRUE(server_.requests_to(kPath).empty());
}

}  // namespace
}  // namespace unitwall
