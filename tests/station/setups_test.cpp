// The setup fetch and cache rule and the setup refresh against the test server: a 2xx JSON object
// with a `data` member is stored and answered fresh, anything else answers the stored copy (never
// overwriting it) or, with none, the unreachable sentence, and a refresh runs one at a time and
// tells the screens when the vehicle-entry setup came fresh.
#include "station/setups.h"

#include <gtest/gtest.h>

#include "station/address.h"
#include "station/fixture.h"

namespace station {
namespace {

using json = nlohmann::json;
using station_test::kToken;
using test_server::Answer;

class Setups : public station_test::StationFixture {
 protected:
  Setups() {
    paired_console();
    settle(kToken);
    server_.with_organization([](test_server::Organization& org) {
      org.setups["vehicle-entry"] = {{"materials", {"copper", "brass"}}, {"note", "<b>kept as text</b>"}};
    });
  }
  util::Result<SetupAnswer> fetch(const SetupSource& source = kVehicleEntrySetup) {
    return fetch_setup(app_, *store_, source, "op-7", clock_);
  }
};

TEST_F(Setups, AFreshAnswerIsStoredAndAnswered) {
  auto answer = fetch();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const json document = {{"materials", {"copper", "brass"}}, {"note", "<b>kept as text</b>"}};
  EXPECT_EQ(answer->data, document);
  EXPECT_FALSE(answer->offline);
  EXPECT_EQ(answer->saved_at, "2024-06-03T12:00:00Z");
  EXPECT_EQ(answer->to_json().dump(), R"({"data":)" + document.dump() + R"(,"offline":false,"saved_at":"2024-06-03T12:00:00Z"})");
  EXPECT_EQ(cache_row(kVehicleEntrySetup.cache_key), std::make_pair(document.dump(), std::string("2024-06-03T12:00:00Z")));

  const auto requests = server_.requests_to(kVehicleEntrySetup.path);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("X-Device-Token"), kToken);
  EXPECT_FALSE(requests[0].header("X-Operator-Id").has_value());

  // The refinery's request names the person.
  ASSERT_TRUE(fetch(kRefinerySetup).has_value());
  EXPECT_EQ(server_.requests_to(kRefinerySetup.path).at(0).header("X-Operator-Id"), "op-7");
}

// Every setup by the same rule: what counts as a fresh answer (stored and answered), what answers
// the stored copy, and what a console with no copy hears.
TEST_F(Setups, EachSetupAnswerFreshFromItsCopyOrAsUnreachable) {
  const std::string kept = R"({"materials":["tin"]})";
  struct Case {
    const char* name;
    Answer answer;
    std::optional<std::string> fresh;  // the fresh document's text; none: not fresh
  } cases[] = {
      {"accepted", Answer::accepted(json{{"materials", json::array()}}), R"({"materials":[]})"},
      {"data null is a fresh null", Answer::accepted(nullptr), "null"},
      {"success false with data", Answer::json_text(200, R"({"success":false,"data":{"m":1}})"), R"({"m":1})"},
      {"201 with data and no success", Answer::json_text(201, R"({"data":[1]})"), "[1]"},
      {"success false without data", Answer::json_text(200, R"({"success":false,"message":"No."})"), std::nullopt},
      {"no data", Answer::json_text(200, R"({"success":true})"), std::nullopt},
      {"refused 401", Answer::refused(401, "Revoked."), std::nullopt},
      {"500 with data", Answer::json_text(500, R"({"success":true,"data":{"m":1},"message":"boom"})"), std::nullopt},
      {"html 503", Answer::html(503), std::nullopt},
      {"html 200", Answer::html(200), std::nullopt},
      {"garbage", Answer::json_text(200, "not json"), std::nullopt},
      {"an array", Answer::json_text(200, R"([{"data":1}])"), std::nullopt},
      {"closed", Answer::closed(), std::nullopt},
  };
  for (const SetupSource& source : kSetupSources) {
    const std::string key = source.key_for("op-7");
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(source.cache_key) + ": " + c.name);
      // With a stored copy.
      put_cache(key, kept, "2024-06-01T08:00:00Z");
      server_.clear_scripts();
      server_.script("GET", std::string(source.path), c.answer, 0);
      auto answer = fetch(source);
      ASSERT_TRUE(answer.has_value()) << answer.error();
      if (c.fresh) {
        EXPECT_EQ(answer->data, json::parse(*c.fresh));
        EXPECT_FALSE(answer->offline);
        EXPECT_EQ(answer->saved_at, "2024-06-03T12:00:00Z");
        EXPECT_EQ(cache_row(key), std::make_pair(*c.fresh, std::string("2024-06-03T12:00:00Z")));
        continue;
      }
      EXPECT_EQ(answer->data, json::parse(kept));
      EXPECT_TRUE(answer->offline);
      EXPECT_EQ(answer->saved_at, "2024-06-01T08:00:00Z");
      EXPECT_EQ(cache_row(key), std::make_pair(kept, std::string("2024-06-01T08:00:00Z")));

      // With nothing stored: the unreachable sentence, never the server's own words.
      {
        auto locked = store_->lock();
        ASSERT_TRUE(locked->execute("DELETE FROM cache WHERE key = ?1", key));
      }
      auto none = fetch(source);
      ASSERT_FALSE(none.has_value());
      EXPECT_EQ(none.error(), unreachable_message(server_.url()));
    }
  }
}

TEST_F(Setups, EachSetupWaitsItsOwnTimeLimit) {
  // In request timeouts (15 s each by default): the unit wall and the refinery wait 30 s.
  EXPECT_EQ(kVehicleEntrySetup.timeouts, 1);
  EXPECT_EQ(kWeighbridgeSetup.timeouts, 1);
  EXPECT_EQ(kUnitWallSetup.timeouts, 2);
  EXPECT_EQ(kRefinerySetup.timeouts, 2);
}

TEST_F(Setups, TheServerAway) {
  settle(kToken, station_test::down_url());
  const std::string down = *settings().server;
  auto none = fetch();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), unreachable_message(down));
  EXPECT_NE(none.error().find(server_host(down)), std::string::npos);

  put_cache(kVehicleEntrySetup.cache_key, "{not json", "2024-06-01T08:00:00Z");
  auto broken = fetch();
  ASSERT_TRUE(broken.has_value());
  EXPECT_EQ(broken->data, nullptr);
  EXPECT_TRUE(broken->offline);

  // Without a token the copy is not tried.
  settle(std::nullopt, down);
  auto unpaired = fetch();
  ASSERT_FALSE(unpaired.has_value());
  EXPECT_EQ(unpaired.error(), kConnectFirst);
}

TEST_F(Setups, KeepSetupsForTheSameOrganizationOnly) {
  const json org1 = {{"org_id", 1}, {"name", "Gate"}};
  auto keep = [&](const json& device) {
    auto locked = store_->lock();
    EXPECT_TRUE(keep_setups_for(locked.connection(), device).has_value());
  };
  keep(org1);
  put_cache(kWeighbridgeSetup.cache_key, "{}", "2024-06-01T08:00:00Z");
  keep(json{{"org_id", 1}, {"name", "Other console"}});
  EXPECT_TRUE(cache_row(kWeighbridgeSetup.cache_key).has_value());
  keep(json{{"org_id", "1"}});  // another id (a text is not the number)
  EXPECT_FALSE(cache_row(kWeighbridgeSetup.cache_key).has_value());

  put_cache(kWeighbridgeSetup.cache_key, "{}", "2024-06-01T08:00:00Z");
  keep(nullptr);  // names no organization
  EXPECT_FALSE(cache_row(kWeighbridgeSetup.cache_key).has_value());
  EXPECT_FALSE(cache_row(kSetupsOrganizationKey).has_value());
}

TEST_F(Setups, RefreshTellsWhenTheVehicleEntrySetupCameFresh) {
  SetupRefresh refresh;
  auto who = [] { return std::string("op-9"); };
  ASSERT_TRUE(refresh_setups(app_, *store_, events_, refresh, who, clock_));
  EXPECT_EQ(events(), (std::vector<std::string>{"setup-refreshed null"}));
  for (const SetupSource& source : kSetupSources) {
    SCOPED_TRACE(source.cache_key);
    EXPECT_EQ(server_.requests_to(source.path).size(), 1u);
    EXPECT_TRUE(cache_row(source.key_for("op-9")).has_value());
  }
  EXPECT_EQ(server_.requests_to(kRefinerySetup.path).at(0).header("X-Operator-Id"), "op-9");
  EXPECT_FALSE(refresh.busy());

  // Only the other three fresh: no event.
  server_.script("GET", std::string(kVehicleEntrySetup.path), Answer::html(502));
  ASSERT_TRUE(refresh_setups(app_, *store_, events_, refresh, who, clock_));
  EXPECT_EQ(events().size(), 1u);

  // The vehicle-entry setup fresh, the other three failing: the event.
  for (const SetupSource& source : kSetupSources)
    if (source.cache_key != kVehicleEntrySetup.cache_key) server_.script("GET", std::string(source.path), Answer::closed());
  ASSERT_TRUE(refresh_setups(app_, *store_, events_, refresh, who, clock_));
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(Setups, ARefreshThatFindsOneRunningEndsAtOnce) {
  SetupRefresh refresh;
  ASSERT_TRUE(refresh.try_begin());  // one runs
  EXPECT_FALSE(refresh_setups(app_, *store_, events_, refresh, {}, clock_));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(refresh.busy());
  refresh.end();
  EXPECT_TRUE(refresh_setups(app_, *store_, events_, refresh, {}, clock_));
  EXPECT_EQ(server_.requests().size(), kSetupSources.size());
}

}  // namespace
}  // namespace station
