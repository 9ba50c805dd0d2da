// Pairing, unpairing and the station state against the test server: where the token is kept,
// which answers end a pairing (every answer that is not accepted, but a 404, a 5xx or a body that
// is not JSON), and what the front end is told at start.
#include "station/pairing.h"

#include <gtest/gtest.h>

#include "audit/log.h"
#include "station/address.h"
#include "station/fixture.h"
#include "station/setups.h"

namespace station {
namespace {

using json = nlohmann::json;
using station_test::kToken;
using test_server::Answer;

// Follows a pairing from the code to the token to its end, with the pure functions tested first
// and the rest run against the test server. connect_station sends the trimmed code and, once it is
// accepted, keeps it as the token. station_state then asks with that token and either renews the
// kept description, falls back on it or ends the pairing, while unpair ends it on request. Each
// fixture test settles the settings before its first call, since settle also points them at the
// test server, and reads the result back from the settings, the key store or the requests
// received.
class Pairing : public station_test::StationFixture {};

// Expected when an address replies with a page instead of an envelope, as with a 403 in HTML to a
// device check or a 502 in HTML to a pairing. The wording is spelled out here, so a change to it
// in the console fails these tests.
std::string not_supported(const std::string& url) {
  return server_host(url) + " doesn't support console connections yet. Check the server address.";
}

TEST(DeviceAnswer, EveryAnswerNotAcceptedRevokesButWhatComesFromSomethingInBetween) {
  const std::string url = "http://127.0.0.1:8080";
  using Kind = DeviceCheck::Kind;
  const std::string html = "<html><body>Bad gateway</body></html>";
  struct Case {
    const char* name;
    // There are two ways to have nothing: no answer at all, or an answer whose status arrived but
    // whose body was cut short. Both are out of reach, and the 200 of the second does not help it.
    std::optional<HttpAnswer> answer;
    Kind kind;
    // Compared for refusals only. The sentence for out of reach depends on the address alone, so
    // those rows leave this empty.
    std::string message;
  } cases[] = {
      {"accepted", HttpAnswer{200, R"({"success":true,"data":{"name":"Gate"}})"}, Kind::accepted, ""},
      {"401 with a message", HttpAnswer{401, R"({"success":false,"message":"Revoked by Ann."})"}, Kind::revoked,
       "Revoked by Ann."},
      {"403 html", HttpAnswer{403, html}, Kind::revoked, not_supported(url)},
      {"401 number message", HttpAnswer{401, R"({"success":false,"message":7})"}, Kind::revoked,
       std::string(kNotAccepted)},
      {"200 success false", HttpAnswer{200, R"({"success":false,"message":"Not this console."})"}, Kind::revoked,
       "Not this console."},
      {"400 success false", HttpAnswer{400, R"({"success":false,"message":"Unknown device."})"}, Kind::revoked,
       "Unknown device."},
      {"404 envelope", HttpAnswer{404, R"({"success":false,"message":"Not found."})"}, Kind::unreachable, ""},
      {"500 envelope", HttpAnswer{500, R"({"success":false,"message":"Oops."})"}, Kind::unreachable, ""},
      {"503 html", HttpAnswer{503, html}, Kind::unreachable, ""},
      {"502 empty", HttpAnswer{502, ""}, Kind::unreachable, ""},
      {"200 html", HttpAnswer{200, html}, Kind::unreachable, ""},
      {"200 garbage", HttpAnswer{200, "\x01\x02garbage"}, Kind::unreachable, ""},
      {"200 success text", HttpAnswer{200, R"({"success":"true","data":1})"}, Kind::revoked, std::string(kNotAccepted)},
      {"422 envelope", HttpAnswer{422, R"({"success":false,"message":"This console was removed."})"}, Kind::revoked,
       "This console was removed."},
      {"400 message only", HttpAnswer{400, R"({"message":"Device unknown"})"}, Kind::revoked, "Device unknown"},
      {"200 array", HttpAnswer{200, "[1]"}, Kind::revoked, std::string(kNotAccepted)},
      {"302 redirect", HttpAnswer{302, ""}, Kind::unreachable, ""},
      {"body cut short", HttpAnswer{200, std::nullopt}, Kind::unreachable, ""},
      {"no answer", std::nullopt, Kind::unreachable, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The status can outweigh the body: a 404 or 500 with a readable envelope is out of reach, and
    // a 403 with an HTML page is a refusal, while the same page under 200 is out of reach. For
    // JSON under 200, success must be the boolean true; the text "true" is a refusal.
    const DeviceCheck check = read_device_answer(c.answer, url);
    EXPECT_EQ(check.kind, c.kind);
    if (c.kind == Kind::unreachable) {
      EXPECT_EQ(check.message, unreachable_message(url));
    } else if (c.kind == Kind::revoked) {
      EXPECT_EQ(check.message, c.message);
    } else {
      // The data is what stood inside the envelope, without the success member. The inner
      // parentheses keep the comma in the braces from splitting the macro's arguments.
      EXPECT_EQ(check.data, (json{{"name", "Gate"}}));
    }
  }
}

TEST(TrimUnicodeSpace, BothEnds) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  CODE-1 ", "CODE-1"},
      {"\t\r\nCODE\n", "CODE"},
      {"\u00a0\u3000CODE\u2003\u200a", "CODE"},
      {"CO DE", "CO DE"},
      {"   ", ""},
      {"\u00a0", ""},
      {"", ""},
      {"\xff CODE \xfe", "\xff CODE \xfe"},
      {"\u200bCODE", "\u200bCODE"},  // a zero-width space is not white space
  };
  // The bytes 0xff and 0xfe are not valid UTF-8. They count as text and stop the trimming, so the
  // spaces next to them stay. Space between two words is left alone too.
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
}

TEST_F(Pairing, ThePairedCodeLivesInTheKeyStoreNeverInTheSettingsFile) {
  const json device = paired_console("PAIR-ME-1");
  settle(std::nullopt);
  // The code comes with a space, a no-break space and a tab around it. Both the body sent and the
  // token kept must hold it without them.
  auto answer = connect_station(app_, store_.get(), " \u00a0PAIR-ME-1\t", false);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, device);

  const auto requests = server_.requests_to(kConnectPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(json::parse(requests[0].body), (json{{"auth_code", "PAIR-ME-1"}}));
  // Before pairing there is no token to send; the code travels in the body only.
  EXPECT_FALSE(requests[0].header("X-Device-Token").has_value());

  EXPECT_EQ(settings().auth_code, "PAIR-ME-1");
  EXPECT_EQ(settings().last_device, device);
  // The raw text is searched so that the code would be found under whatever member it was written.
  // read goes by the file and so finds no token, while load, behind settings(), has it, and the
  // key store holds the entry itself.
  EXPECT_EQ(settings_text().find("PAIR-ME-1"), std::string::npos);
  EXPECT_EQ(core::StationConfig::read(app_).auth_code, std::nullopt);
  EXPECT_EQ(stored_token(), "PAIR-ME-1");
}

TEST_F(Pairing, RefusalsBeforeAnythingIsSent) {
  settle(std::nullopt);
  struct Case {
    const char* code;
    bool hardware_test;
    std::string_view sentence;
  } cases[] = {
      {"GOOD-CODE", true, kHardwareTestCannotPair},
      {"", true, kHardwareTestCannotPair},
      {"", false, kPasteAuthCode},
      {"   \u00a0\t", false, kPasteAuthCode},
  };
  for (const auto& c : cases) {
    auto answer = connect_station(app_, store_.get(), c.code, c.hardware_test);
    ASSERT_FALSE(answer.has_value());
    // The rows fix the order of the checks. An empty code during a hardware test gets the hardware
    // test sentence, so that check comes first. The code is trimmed before it is tested for
    // emptiness, so spaces, a no-break space and a tab count as no code.
    EXPECT_EQ(answer.error(), c.sentence);
  }
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(settings().auth_code, std::nullopt);
}

TEST_F(Pairing, AFailedPairingKeepsTheEarlierToken) {
  const json old_device = paired_console();
  settle(kToken, std::nullopt, old_device);
  // Answers scripted for one path are used in the order given: the first attempt gets the 400 and
  // the second the 502.
  server_.script("POST", std::string(kConnectPath), Answer::refused(400, "This auth code was not accepted."));
  server_.script("POST", std::string(kConnectPath), Answer::html(502));
  auto refused = connect_station(app_, store_.get(), "WRONG", false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "This auth code was not accepted.");
  auto gateway = connect_station(app_, store_.get(), "WRONG", false);
  ASSERT_FALSE(gateway.has_value());
  // Pairing judges a 502 in HTML differently from a device check. Here it points to the server
  // address, whereas a device check would report the server as out of reach.
  EXPECT_EQ(gateway.error(), not_supported(server_.url()));

  settle(kToken, station_test::down_url(), old_device);
  const std::string down = *settings().server;
  auto unreachable = connect_station(app_, store_.get(), "WRONG", false);
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error(), unreachable_message(down));
  EXPECT_EQ(settings().auth_code, kToken);
  EXPECT_EQ(settings().last_device, old_device);
}

TEST_F(Pairing, AcceptedWithNullDataKeepsTheToken) {
  settle(std::nullopt);
  server_.script("POST", std::string(kConnectPath), Answer::accepted(nullptr));
  auto answer = connect_station(app_, store_.get(), "CODE-N", false);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // JSON null inside a successful result is not an error: the server accepted the code, so the
  // token is kept even though there is no description to go with it.
  EXPECT_EQ(*answer, nullptr);
  EXPECT_EQ(settings().auth_code, "CODE-N");
}

TEST_F(Pairing, AnotherOrganizationDoesNotInheritTheCachedSetups) {
  paired_console("ORG1-A");
  paired_console("ORG1-B");
  // A console belongs to the organization set at the time it is added. The two before this line
  // stay with the first organization and only ORG2-A gets id 2, so the order of these calls makes
  // the two groups.
  server_.with_organization([](test_server::Organization& org) { org.organization = {{"id", 2}, {"name", "Other"}}; });
  paired_console("ORG2-A");
  settle(std::nullopt);

  ASSERT_TRUE(connect_station(app_, store_.get(), "ORG1-A", false).has_value());
  put_cache(kVehicleEntrySetup.cache_key, R"({"materials":["copper"]})", "2024-06-01T00:00:00Z");
  put_cache(kRefinerySetup.cache_key, R"({"lines":1})", "2024-06-01T00:00:00Z");
  put_cache("other-row", "1", "2024-06-01T00:00:00Z");

  // The same organization again (another code, after an unpairing): the copies stay.
  ASSERT_TRUE(unpair(app_).has_value());
  ASSERT_TRUE(connect_station(app_, store_.get(), "ORG1-B", false).has_value());
  // Unpairing clears the token and the last description but must leave these rows alone, and so
  // must a new code of the same organization.
  EXPECT_TRUE(cache_row(kVehicleEntrySetup.cache_key).has_value());

  ASSERT_TRUE(connect_station(app_, store_.get(), "ORG2-A", false).has_value());
  // Only the keys listed in kSetupSources go. The unrelated row checked next shows that the cache
  // is not emptied as a whole.
  for (const SetupSource& source : kSetupSources) EXPECT_FALSE(cache_row(source.cache_key).has_value());
  EXPECT_TRUE(cache_row("other-row").has_value());
  // Offline now, the new organization's screens get no copy of the old one's.
  settle(settings().auth_code, station_test::down_url(), settings().last_device);
  // With the server out of reach, a cached copy would be the one source left. It is gone, so the
  // fetch has to fail.
  EXPECT_FALSE(fetch_setup(app_, *store_, kVehicleEntrySetup).has_value());
}

TEST_F(Pairing, UnpairTellsTheServerAndForgetsTheToken) {
  const json device = paired_console();
  settle(kToken, std::nullopt, device);
  ASSERT_TRUE(unpair(app_).has_value());
  const auto requests = server_.requests_to(kDisconnectPath);
  ASSERT_EQ(requests.size(), 1u);
  // The request is identified by the token, so the server has to be told before the token is
  // forgotten.
  EXPECT_EQ(requests[0].header("X-Device-Token"), kToken);
  EXPECT_EQ(settings().auth_code, std::nullopt);
  EXPECT_EQ(settings().last_device, std::nullopt);
  EXPECT_EQ(stored_token(), std::nullopt);

  // Never paired: nothing is sent.
  server_.clear_requests();
  // Unpairing a console that has no pairing succeeds and is not an error.
  ASSERT_TRUE(unpair(app_).has_value());
  EXPECT_TRUE(server_.requests().empty());

  // The server away: the token still goes.
  settle(kToken, station_test::down_url(), device);
  // The failed request does not fail the call, so a console can be unpaired during an outage.
  ASSERT_TRUE(unpair(app_).has_value());
  EXPECT_EQ(settings().auth_code, std::nullopt);
}

TEST_F(Pairing, StationStateWithoutATokenAsksNobody) {
  // A description is saved without a token on purpose: the state below must still give a null
  // device, because without a token the kept description is not shown.
  settle(std::nullopt, std::nullopt, json{{"name", "kept"}});
  const auto state = station_state(app_, store_.get(), std::string("The saved data could not be opened."));
  // Compared as text so that the order of the members counts too. Plain json would sort its keys
  // and put device ahead of server.
  EXPECT_EQ(state.dump(), R"({"server":")" + server_.url() +
                              R"(","device":null,"message":null,"offline":false,)"
                              R"("storage_problem":"The saved data could not be opened.","tamper_warning":null})");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Pairing, StationStateByTheServersAnswer) {
  const json device = paired_console();
  const json kept = {{"name", "kept"}};
  using Kind = DeviceCheck::Kind;
  struct Case {
    const char* name;
    std::optional<Answer> answer;  // none: the server's own
    std::optional<json> last_device;
    Kind kind;
  } cases[] = {
      {"accepted", std::nullopt, kept, Kind::accepted},
      {"503 html with a description", Answer::html(503), kept, Kind::unreachable},
      {"500 envelope without a description", Answer::refused(500, "Busy."), std::nullopt, Kind::unreachable},
      {"404", Answer::refused(404, "Gone."), kept, Kind::unreachable},
      {"401", Answer::refused(401, "This console was removed."), kept, Kind::revoked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settle(kToken, std::nullopt, c.last_device);
    if (c.answer) server_.script("GET", std::string(kMePath), *c.answer);
    const json state = station_state(app_, store_.get(), std::nullopt);
    switch (c.kind) {
      case Kind::accepted:
        EXPECT_EQ(state["device"], device);
        EXPECT_EQ(state["message"], nullptr);
        // The kept description was just a name, and the server's answer replaces it, so a later
        // start without the server shows this newer one.
        EXPECT_EQ(settings().last_device, device);
        EXPECT_EQ(settings().auth_code, kToken);
        break;
      case Kind::unreachable:
        EXPECT_EQ(state["device"], c.last_device ? *c.last_device : json(nullptr));
        EXPECT_EQ(state["message"], unreachable_message(server_.url()));
        // offline means that a kept description is being shown, not merely that the server is
        // away. With no last_device it is false, although the message is the same.
        EXPECT_EQ(state["offline"], c.last_device.has_value());
        EXPECT_EQ(settings().auth_code, kToken);
        EXPECT_EQ(settings().last_device, c.last_device);
        break;
      case Kind::revoked:
        EXPECT_EQ(state["device"], nullptr);
        // A refusal passes on the server's own words, while out of reach gets the console's own
        // sentence.
        EXPECT_EQ(state["message"], "This console was removed.");
        EXPECT_EQ(state["offline"], false);
        EXPECT_EQ(settings().auth_code, std::nullopt);
        EXPECT_EQ(settings().last_device, std::nullopt);
        break;
    }
  }
  // The server switched off, with a kept description: offline.
  settle(kToken, station_test::down_url(), kept);
  const json state = station_state(app_, store_.get(), std::nullopt);
  EXPECT_EQ(state["offline"], true);
  EXPECT_EQ(state["device"], kept);
  EXPECT_EQ(state["message"], unreachable_message(*settings().server));
}

TEST_F(Pairing, TamperWarningUntilAcknowledged) {
  settle(std::nullopt);
  auto record = [&](std::string_view action) {
    auto locked = store_->lock();
    auto entry = audit::append(locked.connection(), {.action = std::string(action)}, "9.9.9");
    EXPECT_TRUE(entry.has_value());
    // The time goes back to the caller because the warning quotes it. If the append failed, the
    // empty string lets the test run on with the failure already recorded.
    return entry ? entry->at : std::string();
  };
  EXPECT_EQ(station_state(app_, store_.get(), std::nullopt)["tamper_warning"], nullptr);
  const std::string first = record("audit.tamper_detected");
  EXPECT_EQ(station_state(app_, store_.get(), std::nullopt)["tamper_warning"],
            "The console's audit log was changed or put back to an older copy outside the console (found " + first +
                "). A Technician must look into it and acknowledge it.");
  record("audit.tamper_acknowledged");
  EXPECT_EQ(station_state(app_, store_.get(), std::nullopt)["tamper_warning"], nullptr);
  const std::string second = record("audit.tamper_detected");
  // What counts is which entry came last. The acknowledgement covers the first detection only, and
  // a later one raises the warning again with its own time.
  EXPECT_EQ(station_state(app_, store_.get(), std::nullopt)["tamper_warning"], tamper_warning_text(second));
  // With no store there is no log to ask, so the warning is null even though the second detection
  // is still unacknowledged.
  EXPECT_EQ(station_state(app_, nullptr, std::nullopt)["tamper_warning"], nullptr);
}

TEST_F(Pairing, AnAuditLogThatCannotBeReadIsNoAllClear) {
  settle(std::nullopt);
  {
    // The inner block ends the lock before station_state turns to the same store.
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute_batch("DROP TABLE audit_log;").has_value());
  }
  // A failed read must give a sentence of its own. The front end could not tell a null here from a
  // log that was read and had nothing to report.
  EXPECT_EQ(station_state(app_, store_.get(), std::nullopt)["tamper_warning"],
            "The console's audit log could not be checked for changes made outside the console.");
}

}  // namespace
}  // namespace station
