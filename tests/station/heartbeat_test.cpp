// The heartbeat against the test server: silent without a token, `station-unreachable` (pairing
// kept) when the server itself does not answer or something in between answers for it,
// `station-revoked` (pairing ended) only on the server's own refusal, and `station-online` followed
// by the upload kick, the people sync and the setup refresh, in that order.
#include "station/heartbeat.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <vector>

#include "core/station_config_kept.h"
#include "station/address.h"
#include "station/fixture.h"

namespace station {
namespace {

using json = nlohmann::json;
using station_test::kToken;
using test_server::Answer;

class Beats : public station_test::StationFixture {
 protected:
  Beats() { device_ = paired_console(); }

  BeatOutcome beat_once(const HeartbeatWork& work = {}) { return beat(app_, client_, events_, work); }

  json device_;
  HttpClient client_;
};

TEST_F(Beats, WithoutATokenNothingIsSentBeatAfterBeat) {
  settle(std::nullopt);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(beat_once(), BeatOutcome::skipped);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(Beats, TheServerSwitchedOffKeepsThePairing) {
  settle(kToken, station_test::down_url(), device_);
  const std::string down = *settings().server;
  EXPECT_EQ(beat_once(), BeatOutcome::unreachable);
  EXPECT_EQ(beat_once(), BeatOutcome::unreachable);
  const std::string expected = "station-unreachable " + json(unreachable_message(down)).dump();
  EXPECT_EQ(events(), (std::vector<std::string>{expected, expected}));
  EXPECT_EQ(unreachable_message(down).rfind("Couldn't connect to " + server_host(down), 0), 0u);
  EXPECT_EQ(settings().auth_code, kToken);
  EXPECT_EQ(settings().last_device, device_);
}

TEST_F(Beats, AnswersFromSomethingInBetweenCountAsOutOfReach) {
  settle(kToken, std::nullopt, device_);
  const std::string path(kMePath);
  const Answer cases[] = {Answer::html(503), Answer::refused(500, "Internal error."), Answer::refused(404, "No."),
                          Answer::json_text(200, "<<garbage>>"), Answer::html(200), Answer::redirect("https://x.test/")};
  for (const Answer& answer : cases) {
    server_.script("GET", path, answer);
    EXPECT_EQ(beat_once(), BeatOutcome::unreachable) << answer.status << " " << answer.body;
  }
  EXPECT_EQ(events().size(), std::size(cases));
  for (const auto& event : events()) EXPECT_EQ(event.rfind("station-unreachable ", 0), 0u) << event;
  EXPECT_EQ(settings().auth_code, kToken);
  EXPECT_EQ(stored_token(), kToken);
  EXPECT_EQ(settings().last_device, device_);
}

TEST_F(Beats, TheServersRefusalUnlinksAndLaterBeatsSendNothing) {
  settle(kToken, std::nullopt, device_);
  server_.script("GET", std::string(kMePath), Answer::refused(401, "This console was removed in Dravenley."));
  int sync_runs = 0;
  HeartbeatWork work{.sync_people = [&] { ++sync_runs; }};
  EXPECT_EQ(beat_once(work), BeatOutcome::revoked);
  EXPECT_EQ(events(), (std::vector<std::string>{R"(station-revoked "This console was removed in Dravenley.")"}));
  EXPECT_EQ(settings().auth_code, std::nullopt);
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_EQ(settings().last_device, std::nullopt);
  EXPECT_EQ(sync_runs, 0);

  server_.clear_requests();
  EXPECT_EQ(beat_once(work), BeatOutcome::skipped);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(events().size(), 1u);
}

// The settings file damaged while the console runs: the beat still goes to the paired server with
// its token, never to the product's default address.
TEST_F(Beats, ASettingsFileDamagedWhileRunningKeepsThePairedServer) {
  settle(kToken, std::nullopt, device_);
  states_.manage(std::make_shared<core::KeptSettings>(core::StationConfig::read(app_)));
  std::ofstream(files_.settings_file(), std::ios::in | std::ios::out) << "#####";
  server_.clear_requests();
  EXPECT_EQ(beat_once(), BeatOutcome::online);
  const auto sent = server_.requests_to(std::string(kMePath));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("X-Device-Token"), kToken);
  ASSERT_TRUE(app_.kept_settings()->problem());
  EXPECT_NE(app_.kept_settings()->problem()->find("so the console kept the settings it was using"), std::string::npos);
}

TEST_F(Beats, ARefusalOfAnOldTokenLeavesANewPairingAlone) {
  settle(kToken, std::nullopt, device_);
  ASSERT_TRUE(forget_pairing(app_, "SOME-OLDER-TOKEN").has_value());
  EXPECT_EQ(settings().auth_code, kToken);
  EXPECT_EQ(settings().last_device, device_);
}

TEST_F(Beats, AnAcceptedBeatGoesOnlineThenKicksSyncsAndRefreshes) {
  settle(kToken, std::nullopt, device_);
  std::mutex mutex;
  std::vector<std::string> order;
  auto note = [&](std::string what) {
    std::lock_guard lock(mutex);
    order.push_back(what + " after " + std::to_string(events().size()) + " event(s)");
  };
  HeartbeatWork work{.kick_upload = [&] { note("upload"); },
                     .sync_people = [&] { note("people"); },
                     .refresh_setups = [&] { note("setups"); }};
  EXPECT_EQ(beat_once(work), BeatOutcome::online);
  EXPECT_EQ(events(), (std::vector<std::string>{"station-online null"}));
  EXPECT_EQ(order, (std::vector<std::string>{"upload after 1 event(s)", "people after 1 event(s)",
                                             "setups after 1 event(s)"}));
  const auto requests = server_.requests_to(kMePath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("X-Device-Token"), kToken);
  EXPECT_FALSE(requests[0].header("X-Operator-Id").has_value());
}

TEST_F(Beats, TheHeartbeatBeatsByItsPeriodUntilStopped) {
  settle(kToken, std::nullopt, device_);
  {
    Heartbeat heartbeat(app_, events_, {}, std::chrono::milliseconds(5));
    ASSERT_TRUE(log_.wait_for(3));
  }
  const std::size_t seen = events().size();
  for (const auto& event : events()) EXPECT_EQ(event, "station-online null");
  EXPECT_EQ(server_.requests_to(kMePath).size(), seen);
}

}  // namespace
}  // namespace station
