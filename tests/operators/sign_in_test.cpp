// Signing in by PIN against the test server: the server checks the PIN when it answers (offline
// false), the console when it gives no answer (offline true); a refusal counts as a wrong PIN; the
// wait is checked and the attempt counted before the server is asked, so sign-ins sent together
// cannot slip past it; no Argon2 hash is computed while the store lock is held.
#include "operators/sign_in.h"

#include <gtest/gtest.h>

#include <thread>

#include "operators/pin_check.h"
#include "operators/server_fixture.h"
#include "operators/settings.h"
#include "operators/sync.h"

namespace operators {
namespace {

using namespace std::chrono_literals;
using test_server::Answer;
using json = nlohmann::json;

constexpr const char* kSignInPath = "/api/v1/native/operators/sign-in";

class SignIn : public operators_test::ServerFixture {
 protected:
  SignIn() {
    add_remote("op-ada", "Ada", "console_admin", "111111");
    add_remote("op-bo", "Bo", "operator", "222222");
  }
  std::string attempt(std::string_view pin) {
    auto answer = operator_sign_in(app_, *store_, *ops_, pin);
    return answer ? answer->dump() : answer.error();
  }
  std::string session_json(const std::string& id, const std::string& name, const std::string& role, bool offline) {
    nlohmann::ordered_json session;
    session["operator_id"] = id;
    session["name"] = name;
    session["role"] = role;
    session["started_at"] = ops_->now_seconds();
    nlohmann::ordered_json answer;
    answer["session"] = session;
    answer["offline"] = offline;
    return answer.dump();
  }
  std::vector<std::string> checked_by() {
    std::vector<std::string> values;
    for (const auto& e : audit_entries())
      if (e.action == "operator.signed_in") values.push_back(e.target.value_or("") + " " + e.new_value.value_or(nullptr).dump());
    return values;
  }
  void take_people_then_lose_the_server() {
    ASSERT_EQ(sync_operators(app_, *store_, *ops_, events_), 2u);
    server_.script("POST", kSignInPath, Answer::closed(), /*times=*/0);
  }
  void set_max_attempts(std::uint32_t n) {
    Settings rules;
    rules.max_attempts = n;
    set_setting(kSettingsKey, rules.to_text());
  }
};

TEST_F(SignIn, TheServerChecksTheRightPinAndThePersonIsStoredFirst) {
  EXPECT_EQ(attempt("111111"), session_json("op-ada", "Ada", "console_admin", false));
  ASSERT_EQ(people().size(), 1u);  // stored by the sign-in itself
  EXPECT_EQ(people()[0].id, "op-ada");
  EXPECT_EQ(checked_by(), std::vector<std::string>{R"(op-ada {"checked_by":"dravenley"})"});

  EXPECT_EQ(attempt("222222"), session_json("op-bo", "Bo", "operator", false));
  const auto sent = server_.requests_to(kSignInPath);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"pin":"111111"})");
  EXPECT_EQ(sent[1].header("X-Operator-Id"), "op-ada");  // who was signed in when Bo asked
  EXPECT_EQ(sent[1].header("X-Device-Token"), operators_test::kToken);
  const auto entries = audit_entries();
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                          [](const auto& e) { return e.action == "operator.signed_out" && e.reason == "switch"; }));
}

TEST_F(SignIn, ARefusalIsAWrongPinRecordedTwiceAndARightPinClearsTheCount) {
  EXPECT_EQ(attempt("999999"), "That PIN is not right.");
  EXPECT_EQ(ops_->pin_lockout().failures, 1u);
  const auto entries = audit_entries();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[entries.size() - 2].action, "operator.pin_failed");
  EXPECT_EQ(entries.back().action, "operator.sign_in_refused");
  EXPECT_EQ(entries.back().reason, "That PIN is not right.");
  EXPECT_FALSE(entries.back().actor_id.has_value());

  EXPECT_EQ(attempt("999999"), "That PIN is not right.");
  EXPECT_EQ(attempt("222222"), session_json("op-bo", "Bo", "operator", false));
  EXPECT_EQ(ops_->pin_lockout().failures, 0u);
  EXPECT_EQ(attempt("999999"), "That PIN is not right.");
  EXPECT_EQ(ops_->pin_lockout().failures, 1u);
}

TEST_F(SignIn, AnUnpairedConsoleCountsEveryAttemptAndThenWaitsWithoutAsking) {
  set_max_attempts(3);
  pair(std::nullopt);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt("111111"), "This console is not connected to Dravenley.") << i;
  EXPECT_EQ(attempt("111111"), "Wait 2 seconds before trying another PIN.");
  EXPECT_EQ(ops_->pin_lockout().failures, 4u);  // the refusal during the wait is not counted

  pair(operators_test::kToken);
  EXPECT_EQ(attempt("111111"), "Wait 2 seconds before trying another PIN.");
  EXPECT_TRUE(server_.requests_to(kSignInPath).empty());  // nothing is sent during a wait
  advance(2s);
  EXPECT_EQ(attempt("111111"), session_json("op-ada", "Ada", "console_admin", false));
}

TEST_F(SignIn, AnAcceptedAnswerThatIsNotAPersonIsNeitherCountedNorSignedIn) {
  for (const auto& data : {json(nullptr), json{{"operator_id", "op-ada"}}}) {
    server_.script("POST", kSignInPath, Answer::accepted(data));
    EXPECT_EQ(attempt("111111"), "Dravenley's answer could not be read.");
  }
  server_.script("POST", kSignInPath,
                 Answer::json_text(200, R"({"success":true,"data":{"operator_id":"op-ada","operator_id":"op-bo",)"
                                        R"("name":"Ada","role":"console_admin","pin_hash":"h","must_change":false,)"
                                        R"("is_active":true}})"));
  EXPECT_EQ(attempt("111111"), "Dravenley's answer could not be read.");
  EXPECT_EQ(ops_->pin_lockout().failures, 0u);
  EXPECT_EQ(ops_->current(), std::nullopt);
  EXPECT_TRUE(audit_actions().empty());
}

TEST_F(SignIn, WithoutAnAnswerTheConsoleChecksThePinItself) {
  take_people_then_lose_the_server();
  EXPECT_EQ(attempt("222222"), session_json("op-bo", "Bo", "operator", true));
  EXPECT_EQ(checked_by(), std::vector<std::string>{R"(op-bo {"checked_by":"console"})"});

  EXPECT_EQ(attempt("22222"), "That PIN is not right.");
  EXPECT_EQ(ops_->pin_lockout().failures, 1u);
  EXPECT_EQ(server_.requests_to(kSignInPath).size(), 2u);  // one request per attempt, none retried
  EXPECT_EQ(ops_->current()->operator_id, "op-bo");          // a failed attempt leaves the session
}

TEST_F(SignIn, SignInsSentTogetherCannotSlipPastTheWait) {
  // Every attempt is refused by the server after a while; ten are sent at once.
  server_.script("POST", kSignInPath, {.status = 401, .body = R"({"success":false,"message":"No."})", .delay = 300ms},
                 /*times=*/0);
  std::vector<std::string> answers(10);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < answers.size(); ++i) threads.emplace_back([&, i] { answers[i] = attempt("999999"); });
  for (auto& t : threads) t.join();

  // Five in flight reach the wait's threshold; at most one more starts the wait itself.
  const auto sent = server_.requests_to(kSignInPath).size();
  EXPECT_GE(sent, 1u);
  EXPECT_LE(sent, 6u);
  std::size_t refused = 0, held_back = 0;
  for (const auto& answer : answers) {
    if (answer == "No.") ++refused;
    else if (answer.starts_with("Wait ") && answer.ends_with(" seconds before trying another PIN.")) ++held_back;
    else ADD_FAILURE() << answer;
  }
  EXPECT_EQ(refused, sent);
  EXPECT_EQ(ops_->pin_lockout().failures, sent);
  EXPECT_EQ(held_back, answers.size() - sent);
}

TEST_F(SignIn, NoHashIsComputedWhileTheStoreIsLockedAndAPersonDeactivatedMeanwhileDoesNotMatch) {
  take_people_then_lose_the_server();
  // Runs between reading the hashes and computing them: it could not take the store lock if the
  // check held it.
  set_while_hashing_hook_for_test([this] {
    store_->with_connection([](core::Connection& db) {
      return db.execute("UPDATE operators SET active = 0 WHERE id = 'op-ada'");
    });
  });
  const std::string answer = attempt("111111");
  set_while_hashing_hook_for_test({});
  EXPECT_EQ(answer, "That PIN is not right.");
  EXPECT_EQ(ops_->current(), std::nullopt);
}

}  // namespace
}  // namespace operators
