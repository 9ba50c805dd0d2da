// The heartbeat against the test server: silent without a token, `station-unreachable` (pairing
// kept) when the server itself does not answer or something in between answers for it (a 404, a
// 5xx, a body that is not JSON), `station-revoked` (pairing ended) on every other answer that is not
// accepted, and `station-online` followed by the upload kick, the people sync and the setup
// refresh, in that order.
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

// Runs single beats and, in the last test, the timed Heartbeat, and judges them by the outcome,
// the events logged, the requests the server saw and what is left in the settings and the key
// store. The constructor makes one console known to the server; each test then calls settle to
// choose the token, the server and the last description before it beats. A scripted answer
// replaces the server's own for one request, so a beat with nothing scripted is accepted. The
// event log is never emptied within a test, so later checks must allow for earlier events.
class Beats : public station_test::StationFixture {
 protected:
  // Only the server's side of the pairing is made here. The settings get their token from settle,
  // which is how a test can beat unpaired against a server that knows this console.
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
  // Read back from the settings because down_url looks for a free port at each call and may return
  // another one; the expected message must name the port that was saved.
  const std::string down = *settings().server;
  EXPECT_EQ(beat_once(), BeatOutcome::unreachable);
  EXPECT_EQ(beat_once(), BeatOutcome::unreachable);
  const std::string expected = "station-unreachable " + json(unreachable_message(down)).dump();
  // Both beats emit the same event: an outage is reported at each beat, not just when it begins.
  EXPECT_EQ(events(), (std::vector<std::string>{expected, expected}));
  EXPECT_EQ(unreachable_message(down).rfind("Couldn't connect to " + server_host(down), 0), 0u);
  EXPECT_EQ(settings().auth_code, kToken);
  EXPECT_EQ(settings().last_device, device_);
}

TEST_F(Beats, AnswersFromSomethingInBetweenCountAsOutOfReach) {
  settle(kToken, std::nullopt, device_);
  const std::string path(kMePath);
  // Two reasons are mixed here. The 500, 503 and 404 count as out of reach by their status, even
  // when they carry a message, while the two answers with status 200 do so because their body is
  // not JSON.
  const Answer cases[] = {Answer::html(503), Answer::refused(500, "Internal error."), Answer::refused(404, "No."),
                          Answer::json_text(200, "<<garbage>>"), Answer::html(200), Answer::redirect("https://x.test/")};
  for (const Answer& answer : cases) {
    server_.script("GET", path, answer);
    EXPECT_EQ(beat_once(), BeatOutcome::unreachable) << answer.status << " " << answer.body;
  }
  EXPECT_EQ(events().size(), std::size(cases));
  for (const auto& event : events()) EXPECT_EQ(event.rfind("station-unreachable ", 0), 0u) << event;
  // Six failures in a row have gone by at this point, and the pairing still stands.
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
  // settings() goes through load, which fills auth_code, while stored_token asks the key store
  // directly. Checking both would show a token that is gone from one and left in the other.
  EXPECT_EQ(settings().auth_code, std::nullopt);
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_EQ(settings().last_device, std::nullopt);
  EXPECT_EQ(sync_runs, 0);

  // Emptied so that the check below sees the second beat alone. That beat finds no token, so it
  // stops before sending, and the event count stays at 1.
  server_.clear_requests();
  EXPECT_EQ(beat_once(work), BeatOutcome::skipped);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(events().size(), 1u);
}

// Every answer that is not an accepted envelope is the server refusing this console, and ends the
// pairing the same way whether the heartbeat or the start's station_state asked; only a 404, a 5xx
// or a body that is not JSON (a proxy's page) keeps it, as out of reach.
TEST_F(Beats, EveryOtherAnswerIsARefusalThatUnlinksForTheBeatAndTheStationState) {
  const std::string path(kMePath);
  const std::string kept = unreachable_message(server_.url());
  struct Case {
    const char* name;
    Answer answer;
    std::optional<std::string> refusal;  // none: kept as out of reach
  } cases[] = {
      {"422 envelope", Answer::refused(422, "This console was removed."), "This console was removed."},
      {"200 success yes", Answer::json_text(200, R"({"success":"yes","data":{"name":"Gate"}})"),
       std::string(kNotAccepted)},
      {"409 envelope", Answer::refused(409, "This console is paired elsewhere."), "This console is paired elsewhere."},
      {"402 envelope", Answer::refused(402, "The organization's plan has ended."),
       "The organization's plan has ended."},
      {"200 data without success", Answer::json_text(200, R"({"data":{"name":"Gate"}})"), std::string(kNotAccepted)},
      {"200 success as text", Answer::json_text(200, R"({"success":"true","data":{"name":"Gate"}})"),
       std::string(kNotAccepted)},
      {"400 message only", Answer::json_text(400, R"({"message":"Device unknown"})"), "Device unknown"},
      {"401 html", Answer::html(401), server_host(server_.url()) +
                                          " doesn't support console connections yet. Check the server address."},
      {"404 envelope", Answer::refused(404, "Not found."), std::nullopt},
      {"500 envelope", Answer::refused(500, "Internal error."), std::nullopt},
      {"503 html", Answer::html(503), std::nullopt},
      {"200 html", Answer::html(200), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The heartbeat.
    settle(kToken, std::nullopt, device_);
    // Events of earlier cases stay in the log, so only those after this position belong to the
    // case. In the third case seen is 2, and the one new event is at index 2.
    const std::size_t seen = events().size();
    server_.script("GET", path, c.answer);
    // events() returns a new vector at each call, so it is taken once; begin and end from two
    // calls would belong to different vectors.
    const auto emitted = [&] {
      auto all = events();
      return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    };
    if (c.refusal) {
      EXPECT_EQ(beat_once(), BeatOutcome::revoked);
      // The log holds an event as its name, a space and its payload in JSON, so the sentence is
      // dumped to get the same quotes and escapes.
      EXPECT_EQ(emitted(), (std::vector<std::string>{"station-revoked " + json(*c.refusal).dump()}));
      EXPECT_EQ(settings().auth_code, std::nullopt);
      EXPECT_EQ(stored_token(), std::nullopt);
      EXPECT_EQ(settings().last_device, std::nullopt);
    } else {
      EXPECT_EQ(beat_once(), BeatOutcome::unreachable);
      EXPECT_EQ(emitted(), (std::vector<std::string>{"station-unreachable " + json(kept).dump()}));
      EXPECT_EQ(stored_token(), kToken);
      EXPECT_EQ(settings().last_device, device_);
    }
    // The start's question, on the same answer.
    settle(kToken, std::nullopt, device_);
    // The beat has used up the scripted answer, so it is set again. The settle before it likewise
    // restores the token and description that a refusal has just removed.
    server_.script("GET", path, c.answer);
    const json state = station_state(app_, store_.get(), std::nullopt);
    EXPECT_EQ(state["message"], c.refusal ? *c.refusal : kept);
    // Out of reach, the answer brings no description, so the one shown is last_device from the
    // settings. After a refusal even that is withheld.
    EXPECT_EQ(state["device"], c.refusal ? json(nullptr) : device_);
    EXPECT_EQ(state["offline"], !c.refusal);
    EXPECT_EQ(stored_token(), c.refusal ? std::nullopt : std::optional<std::string>(kToken));
    EXPECT_EQ(settings().last_device, c.refusal ? std::nullopt : std::optional<json>(device_));
  }
  // Each case asked the server twice, and nothing else was asked.
  EXPECT_EQ(server_.requests_to(path).size(), 2 * std::size(cases));
}

// The settings file damaged while the console runs: the beat still goes to the paired server with
// its token, never to the product's default address.
TEST_F(Beats, ASettingsFileDamagedWhileRunningKeepsThePairedServer) {
  settle(kToken, std::nullopt, device_);
  // Read while the file is still whole: this copy is what the console has to go on once the file
  // is damaged. It must therefore stay ahead of the write below.
  states_.manage(std::make_shared<core::KeptSettings>(core::StationConfig::read(app_)));
  // Opening for both input and output overwrites the first five characters and leaves the rest;
  // output alone would empty the file, which is a different kind of damage. The unnamed stream
  // closes at the end of the statement, so the damage is on disk before the beat.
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
  // The caller names the token that was refused, and the pairing is dropped only if that token is
  // still in use. A refusal can arrive after a new code has been paired, and must not end the new
  // pairing. Having nothing to forget still counts as success.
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
    // The event count is noted along with the name because the order of the callbacks alone would
    // not show that station-online came before the first of them.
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
  // The block's end has destroyed the Heartbeat, so both counts now stand still. Each beat makes
  // one request and one event; counted while it ran, a beat between the two would make them differ
  // by one.
  const std::size_t seen = events().size();
  for (const auto& event : events()) EXPECT_EQ(event, "station-online null");
  EXPECT_EQ(server_.requests_to(kMePath).size(), seen);
}

}  // namespace
}  // namespace station
