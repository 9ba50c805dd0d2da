// The server-link commands through the dispatcher, against the test server, as the screens call
// them; and the heartbeat as start-up starts it, with a short period.
#include "app/station_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/station_config.h"
#include "core/test_app.h"
#include "host/program_driver.h"
#include "operators/fixture.h"
#include "operators/people.h"
#include "operators/settings.h"
#include "station/fixture.h"
#include "station/setups.h"
#include "test_server.h"

namespace app {
namespace {

using json = nlohmann::json;
using test_server::Answer;

// The same text serves as pairing code and device token: it is typed into connect_station, read
// back as auth_code, and expected in the X-Device-Token header.
constexpr const char* kCode = "GATE-CODE-7";

// Joins the operators fixture's store, operators and event log to a test server over HTTP and a
// dispatcher holding the station commands. Each test drives a command by name, then checks three
// places for its effect: the answer, what the console has stored, and the requests the server saw.
class StationCommands : public operators_test::OperatorsFixture {
 protected:
  // The server has to start before its url() is written into the settings. A constructor cannot
  // use ASSERT macros, as they return from the function, so a failed step here is only recorded
  // and the test body still runs.
  StationCommands() {
    EXPECT_TRUE(server_.start());
    states_.manage(std::make_shared<core::KeyStore>(files_.register_key_store(core::KeyStoreKind::file)));
    states_.manage(app_);
    states_.manage(store_);
    states_.manage(ops_);
    register_station_commands(dispatcher_);
    server_.with_organization([](test_server::Organization& org) {
      org.add_paired_console(kCode);
      org.paired.clear();  // known, not yet paired
      org.add_person({.operator_id = "op-ann", .name = "Ann", .role = "console_admin", .pin = "246810"});
      // The tests read these values back: 20 idle minutes after a heartbeat, and the copper list
      // from vehicle_setup.
      org.console_rules = {{"idle_minutes", 20}};
      org.setups["vehicle-entry"] = {{"materials", {"copper"}}};
    });
    core::StationConfig settings;
    settings.server = server_.url();
    EXPECT_TRUE(core::StationConfig::save_with_token(*app_, settings).has_value());
  }

  kernel::Answer call(std::string_view name, json args = json::object()) {
    return dispatcher_.call(name, std::move(args));
  }
  core::StationConfig settings() const { return core::StationConfig::load(*app_); }
  // Reads the raw file instead of going through StationConfig, so a token written there in plain
  // text would show up.
  std::string settings_text() const {
    std::ifstream in(files_.settings_file(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<operators::OperatorRow> people() {
    auto locked = store_->lock();
    return operators::list_operators(locked.connection(), ops_->now_seconds());
  }
  // An ASSERT that fails in here leaves only this helper; the calling test goes on, with the
  // failure recorded.
  void pair() {
    const auto answer = call("connect_station", {{"authCode", kCode}});
    ASSERT_TRUE(answer.ok) << answer.sentence;
  }
  // Changes the server field alone inside the update, so a test can move a paired console to an
  // address that doesn't answer.
  void set_server(const std::string& url) {
    ASSERT_TRUE(core::StationConfig::update(*app_, [&](core::StationConfig& s) {
                  s.server = url;
                  return util::ok();
                }).has_value());
  }

  // Declaration order matters from here on: app_ is built from states_ and files_, and dispatcher_
  // from states_, so both have to come after what they use.
  test_server::TestServer server_;
  core_test::TestApp files_;
  kernel::States states_;
  std::shared_ptr<kernel::App> app_ =
      std::make_shared<kernel::App>(states_, files_.root() / "config", files_.root() / "data");
  kernel::Dispatcher dispatcher_{states_, events_, 2, 1};
};

TEST_F(StationCommands, PairingKeepsTheTokenInTheKeyStoreAndBringsThePeople) {
  // The spaces are part of the test: the code is stored as GATE-CODE-7, without them.
  const auto answer = call("connect_station", {{"authCode", "  GATE-CODE-7  "}});
  ASSERT_TRUE(answer.ok) << answer.sentence;
  EXPECT_EQ(json::parse(answer.json)["device_id"], "device-1");
  EXPECT_EQ(settings().auth_code, kCode);
  // settings() returned the token just above, yet the file's text doesn't hold it, so the token
  // was loaded from the key store.
  EXPECT_EQ(settings_text().find(kCode), std::string::npos);
  EXPECT_NE(settings_text().find("device-1"), std::string::npos);  // the description is in the file
  // Connecting alone brought the people; no heartbeat has been started.
  ASSERT_EQ(people().size(), 1u);
  EXPECT_EQ(people()[0].id, "op-ann");

  const auto state = call("station_state");
  ASSERT_TRUE(state.ok);
  const json read = json::parse(state.json);
  EXPECT_EQ(read["device"]["device_id"], "device-1");
  EXPECT_EQ(read["offline"], false);
}

TEST_F(StationCommands, DisconnectNeedsSomeoneSignedIn) {
  pair();
  // Drops the pairing's own requests, so the empty list checked below shows that the refusal came
  // before anything was sent.
  server_.clear_requests();
  const auto refused = call("disconnect_station");
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.sentence, "Sign in first.");
  EXPECT_EQ(settings().auth_code, kCode);
  EXPECT_EQ(people().size(), 1u);
  EXPECT_TRUE(server_.requests().empty());

  sign_in("op-ann");
  const auto done = call("disconnect_station");
  ASSERT_TRUE(done.ok) << done.sentence;
  EXPECT_EQ(done.json, "null");
  EXPECT_FALSE(ops_->current().has_value());
  EXPECT_TRUE(people().empty());
  EXPECT_EQ(settings().auth_code, std::nullopt);
  EXPECT_EQ(settings().last_device, std::nullopt);
  // The server is told once, with the old token, although the console no longer has that token
  // when the command returns.
  ASSERT_EQ(server_.requests_to("/api/v1/native/disconnect").size(), 1u);
  EXPECT_EQ(server_.requests_to("/api/v1/native/disconnect")[0].header("X-Device-Token"), kCode);
  const auto entries = audit_entries();
  ASSERT_FALSE(entries.empty());
  // The sign-out is the last audit entry, and its reason tells it apart from a person signing out
  // by hand.
  EXPECT_EQ(entries.back().action, "operator.signed_out");
  EXPECT_EQ(entries.back().reason, "console_disconnected");
}

// Unlike the test above, no pairing has brought any people, so asking for a sign-in here would
// leave no way to disconnect. The command succeeds without one.
TEST_F(StationCommands, DisconnectWhileNobodyCanSignIn) {
  const auto done = call("disconnect_station");
  ASSERT_TRUE(done.ok) << done.sentence;
  EXPECT_TRUE(server_.requests().empty());  // never paired: nothing sent
}

TEST_F(StationCommands, NotificationsListedAndMarkedReadTheirTextsKeptAsText) {
  // The texts mix markup, quotes, a line break and characters of two, three and four UTF-8 bytes,
  // so escaping or re-encoding on the way through would change at least one of them.
  const json bell = {{"unread", 2},
                     {"entries",
                      {{{"event", "entry.flagged"}, {"title", "<b>Truck</b> & \"trailer\""},
                        {"message", "<script>alert(1)</script> \u00e9\u2014\U0001F69A"}, {"created_at", 1717416000},
                        {"is_read", false}},
                       {{"event", "note"}, {"title", "Plain"}, {"message", "two\nlines"}, {"created_at", 1717416060},
                        {"is_read", false}}}}};
  server_.with_organization([&](test_server::Organization& org) { org.notifications = bell; });

  // Not paired: refused at once, nothing sent.
  for (const char* name : {"notifications_list", "notifications_read"}) {
    const auto refused = call(name);
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.sentence, "This console is not connected to Dravenley.");
  }
  EXPECT_TRUE(server_.requests().empty());

  pair();
  sign_in("op-ann");
  const auto listed = call("notifications_list");
  ASSERT_TRUE(listed.ok) << listed.sentence;
  EXPECT_EQ(json::parse(listed.json), bell);
  // Comparing parsed JSON can't show how the text was written, so the raw answer is searched too.
  // Only the quotes gain a backslash; the angle brackets and the ampersand stay as they are. The
  // raw literal ends at its first closing parenthesis and quote, so the text searched for stops at
  // the backslash before the last quote.
  EXPECT_NE(listed.json.find(R"(<b>Truck</b> & \"trailer\")"), std::string::npos) << listed.json;
  EXPECT_NE(listed.json.find("<script>alert(1)</script> \u00e9\u2014\U0001F69A"), std::string::npos);
  EXPECT_EQ(server_.requests_to("/api/v1/native/notifications").at(0).header("X-Operator-Id"), "op-ann");

  const auto read = call("notifications_read");
  ASSERT_TRUE(read.ok) << read.sentence;
  EXPECT_EQ(read.json, "null");
  // Lists again through the command, so the zero count and the read marks come from the server's
  // changed list and not from the answer to notifications_read.
  const json after = json::parse(call("notifications_list").json);
  EXPECT_EQ(after["unread"], 0);
  for (const auto& entry : after["entries"]) EXPECT_EQ(entry["is_read"], true);
  EXPECT_EQ(after["entries"][0]["title"], "<b>Truck</b> & \"trailer\"");

  // The console is still paired and op-ann still signed in, so the only thing left to fail is
  // reaching the server.
  set_server(station_test::down_url());
  for (const char* name : {"notifications_list", "notifications_read"}) {
    const auto away = call(name);
    ASSERT_FALSE(away.ok);
    EXPECT_EQ(away.sentence, "Dravenley can't be reached.");
  }
}

TEST_F(StationCommands, SetupsServedFromTheCacheWhileTheServerIsAway) {
  const auto unpaired = call("vehicle_setup");
  ASSERT_FALSE(unpaired.ok);
  EXPECT_EQ(unpaired.sentence, "Connect this console to Dravenley first.");

  pair();
  const auto fresh = call("vehicle_setup");
  ASSERT_TRUE(fresh.ok) << fresh.sentence;
  const json first = json::parse(fresh.json);
  EXPECT_EQ(first["data"], (json{{"materials", {"copper"}}}));
  EXPECT_EQ(first["offline"], false);
  const std::string saved_at = first["saved_at"];
  // A UTC time to the second, such as 2025-03-01T08:00:00Z, has 20 characters: 10 for the date,
  // the T, 8 for the time and the Z.
  EXPECT_EQ(saved_at.size(), 20u);
  EXPECT_EQ(saved_at.back(), 'Z');

  server_.stop();
  const auto away = call("vehicle_setup");
  ASSERT_TRUE(away.ok) << away.sentence;
  // The whole text is compared: the cached data comes back with offline now true and the first
  // saved_at, so the time says when the copy was fetched, not when it was read.
  EXPECT_EQ(away.json, R"({"data":{"materials":["copper"]},"offline":true,"saved_at":")" + saved_at + "\"}");
}

TEST_F(StationCommands, AHeartbeatWithAShortPeriodSyncsPeopleRulesAndSetups) {
  pair();
  {
    // Emptying the table means that anyone found later was brought by the heartbeat, not left over
    // from pairing. The braces give the lock back before the heartbeat starts to use the store.
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute("DELETE FROM operators").has_value());
  }
  server_.with_organization([](test_server::Organization& org) {
    org.add_person({.operator_id = "op-ben", .name = "Ben", .role = "operator", .pin = "135791"});
  });
  server_.clear_requests();
  // Pairing may already have logged events. This index marks where the heartbeat's own begin, so
  // front() below is its first one.
  const std::size_t before = event_log_.events().size();
  auto link = start_heartbeat(*app_, events_, std::chrono::milliseconds(10));
  // The first accepted beat ends with the setup refresh's event.
  for (;;) {
    // Each round takes a snapshot and waits for one event more than it holds, so an event that
    // lands between the two steps still ends the wait. A wait that fails ends the test instead of
    // looping for ever.
    const auto seen = event_log_.events();
    if (std::find(seen.begin() + before, seen.end(), "setup-refreshed null") != seen.end()) break;
    ASSERT_TRUE(event_log_.wait_for(seen.size() + 1));
  }
  // The heartbeat is let go before the final snapshot and the checks of the store, which look at
  // what it left behind.
  link.reset();

  const auto all = event_log_.events();
  const std::vector<std::string> seen(all.begin() + before, all.end());
  EXPECT_EQ(seen.front(), "station-online null");
  EXPECT_NE(std::find(seen.begin(), seen.end(), "operators-changed null"), seen.end());
  // op-ann, who was deleted above, is back, and op-ben, who was added on the server after pairing,
  // is new.
  EXPECT_EQ(people().size(), 2u);
  EXPECT_EQ(operators::Settings::load(store_->lock().connection()).idle_minutes, 20u);
  for (const auto& source : station::kSetupSources) {
    auto locked = store_->lock();
    // Nobody is signed in: a per-person copy is kept under nobody's key.
    auto row = locked->prepare("SELECT value FROM cache WHERE key = ?1", source.key_for(""));
    ASSERT_TRUE(row.has_value());
    // A lookup that fails counts as a missing row, and the trace then names the setup whose copy
    // isn't there.
    EXPECT_TRUE(row->step().value_or(false)) << source.cache_key;
  }
  EXPECT_EQ(settings().auth_code, kCode);
}

// Runs the program itself with a data folder of its own, so no fixture is needed. The refusal is
// judged by exit code and error text, and the code passed in can be anything.
TEST(HardwareTestPairing, TheHardwareTestProgramRefusesToPair) {
  core_test::TempFolder data("hardware-test-pairing");
  const auto refused =
      host_test::call_program(HARDWARE_TEST_PROGRAM, data.path(), "connect_station", R"({"authCode":"ANY-CODE"})");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            "This is the hardware test build. It checks the hardware only and doesn't connect to Dravenley.\n");
}

}  // namespace
}  // namespace app
