// People and rules from the test server: a sync adds, changes, deactivates and seals; an unchanged
// list writes nothing; a list the console cannot read, or a person it cannot store, changes
// nothing more; the audit entries and events say what changed.
#include "operators/sync.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "operators/pin_check.h"
#include "operators/remote.h"
#include "operators/server_fixture.h"
#include "operators/settings.h"
#include "operators/sign_in.h"

namespace operators {
namespace {

using test_server::Answer;
using json = nlohmann::json;

class Sync : public operators_test::ServerFixture {
 protected:
  util::Result<std::uint64_t> sync() { return sync_operators(app_, *store_, *ops_, events_); }
  std::vector<std::string> synced_values() {
    std::vector<std::string> values;
    for (const auto& e : audit_entries())
      if (e.action == "operators.synced") values.push_back(e.new_value.value_or(nullptr).dump());
    return values;
  }
  std::size_t people_events() {
    std::size_t n = 0;
    for (const auto& e : event_log_.events()) n += e == "operators-changed null";
    return n;
  }
  std::string kept_hash(const std::string& id) {
    auto locked = store_->lock();
    return open_pin_hash(*ops_, locked.connection(), id).value_or("none");
  }
  std::string server_hash(const std::string& id) {
    std::string hash;
    server_.with_organization([&](auto& org) {
      for (const auto& p : org.people)
        if (p.operator_id == id) hash = p.pin_hash;
    });
    return hash;
  }
};

TEST_F(Sync, AddsAndSealsEveryoneThenAnUnchangedListWritesNothing) {
  add_remote("op-ada", "Ada", "console_admin", "111111");
  add_remote("op-bo", "Bo", "Console_Admin", "222222");
  add_remote("op-cy", "Cy", "supervisor", "333333");
  add_remote("op-di", "Di", "operator", "444444", /*active=*/false, /*must_change=*/true);
  server_.with_organization([](auto& org) { org.console_rules = {{"idle_minutes", 30}}; });

  ASSERT_EQ(sync(), 4u);
  const auto rows = people();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (OperatorRow{"op-ada", "Ada", OperatorRole::console_admin, true, false, std::nullopt}));
  EXPECT_EQ(rows[1], (OperatorRow{"op-bo", "Bo", OperatorRole::operator_, true, false, std::nullopt}));
  EXPECT_EQ(rows[2], (OperatorRow{"op-cy", "Cy", OperatorRole::operator_, true, false, std::nullopt}));
  EXPECT_EQ(rows[3], (OperatorRow{"op-di", "Di", OperatorRole::operator_, false, true, std::nullopt}));
  for (const char* id : {"op-ada", "op-bo", "op-cy", "op-di"}) EXPECT_EQ(kept_hash(id), server_hash(id)) << id;
  EXPECT_EQ(synced_values(), std::vector<std::string>{R"({"changed":4,"people":4})"});
  {
    auto locked = store_->lock();
    EXPECT_EQ(Settings::load(locked.connection()).idle_minutes, 30u);
  }
  EXPECT_EQ(people_events(), 2u);  // the people, then the rules

  const auto sealed_before = sealed_of("op-ada");
  const auto requests_before = server_.requests_to("/api/v1/native/console-rules").size();
  ASSERT_EQ(sync(), 0u);
  EXPECT_EQ(sealed_of("op-ada"), sealed_before);
  EXPECT_EQ(synced_values().size(), 1u);
  EXPECT_EQ(people_events(), 2u);
  EXPECT_EQ(server_.requests_to("/api/v1/native/console-rules").size(), requests_before + 1);
  EXPECT_TRUE(setting(kSettingsSyncedAtKey).has_value());

  add_remote("op-ed", "Ed", "operator", "555555");
  ASSERT_EQ(sync(), 1u);
  EXPECT_EQ(synced_values().back(), R"({"changed":1,"people":5})");
}

TEST_F(Sync, ANewNameRewritesTheRowAndANewPinAlsoClearsItsCounters) {
  add_remote("op-a", "A", "operator", "111111");
  add_remote("op-b", "B", "operator", "222222");
  ASSERT_EQ(sync(), 2u);
  {
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute("UPDATE operators SET failed_attempts = 3, locked_until = 99").has_value());
  }
  const auto sealed_a = sealed_of("op-a"), sealed_b = sealed_of("op-b");
  change_remote("op-a", [](auto& p) { p.name = "A. Renamed"; });
  change_remote("op-b", [](auto& p) { p.pin_hash = test_server::phc_of("999999", "another-salt"); });

  ASSERT_EQ(sync(), 2u);
  EXPECT_NE(sealed_of("op-a"), sealed_a);  // a fresh nonce even though the hash is the same
  EXPECT_NE(sealed_of("op-b"), sealed_b);
  EXPECT_EQ(kept_hash("op-b"), server_hash("op-b"));
  auto locked = store_->lock();
  auto counters = locked->prepare("SELECT id, failed_attempts, locked_until FROM operators ORDER BY id");
  ASSERT_TRUE(counters.has_value());
  std::vector<std::string> seen;
  while (counters->step().value_or(false))
    seen.push_back(counters->column_text(0) + " " + std::to_string(counters->column_int64(1)) + " " +
                   (counters->column_is_null(2) ? "null" : std::to_string(counters->column_int64(2))));
  EXPECT_EQ(seen, (std::vector<std::string>{"op-a 3 99", "op-b 0 null"}));
}

TEST_F(Sync, WhoeverTheServerNoLongerListsIsDeactivatedAndSignedOut) {
  add_remote("op-a", "A", "console_admin", "111111");
  add_remote("op-b", "B", "operator", "222222");
  ASSERT_EQ(sync(), 2u);
  sign_in("op-a");

  server_.with_organization([](auto& org) { org.people.clear(); });
  ASSERT_EQ(sync(), 2u);
  EXPECT_EQ(ops_->current(), std::nullopt);
  const auto entries = audit_entries();
  const auto out = std::find_if(entries.begin(), entries.end(),
                                [](const auto& e) { return e.action == "operator.signed_out"; });
  ASSERT_NE(out, entries.end());
  EXPECT_EQ(out->reason, "removed_in_dravenley");
  EXPECT_EQ(synced_values().back(), R"({"changed":2,"people":0})");
  for (const auto& row : people()) EXPECT_FALSE(row.active) << row.id;
  EXPECT_FALSE(sealed_of("op-a").empty());  // rows and hashes stay

  // Listed again as active: active again.
  add_remote("op-a", "A", "console_admin", "111111");
  ASSERT_EQ(sync(), 1u);
  EXPECT_TRUE(people()[0].active);
}

TEST_F(Sync, APersonSentInactiveIsSignedOutAndCountedOnce) {
  add_remote("op-a", "A", "operator", "111111");
  ASSERT_EQ(sync(), 1u);
  sign_in("op-a");
  change_remote("op-a", [](auto& p) { p.is_active = false; });
  ASSERT_EQ(sync(), 1u);
  EXPECT_EQ(ops_->current(), std::nullopt);
  EXPECT_FALSE(people()[0].active);
}

TEST_F(Sync, AnswersThatAreNotAReadableListChangeNothing) {
  add_remote("op-a", "A", "operator", "111111");
  ASSERT_EQ(sync(), 1u);
  const auto actions_before = audit_actions();
  const json good = test_server::Organization::remote({.operator_id = "op-n", .name = "N", .pin_hash = "$argon2id$x"});
  json without_hash = good;
  without_hash.erase("pin_hash");
  json null_name = good;
  null_name["name"] = nullptr;

  struct Case {
    const char* name;
    Answer answer;
    std::string message;
  } cases[] = {
      {"one entry lacks pin_hash", Answer::accepted(json::array({good, without_hash})),
       std::string(kPeopleUnreadable)},
      {"a name that is null", Answer::accepted(json::array({null_name})), std::string(kPeopleUnreadable)},
      {"a member given twice",
       Answer::json_text(200, R"({"success":true,"data":[{"operator_id":"op-n","name":"N","name":"M","role":"x",)"
                              R"("pin_hash":"h","must_change":false,"is_active":true}]})"),
       std::string(kPeopleUnreadable)},
      {"data null", Answer::accepted(nullptr), std::string(kPeopleUnreadable)},
      {"an object, not a list", Answer::accepted(good), std::string(kPeopleUnreadable)},
      {"refused", Answer::refused(403, "This console may not list people."), "This console may not list people."},
      {"no answer", Answer::closed(), std::string(kServerUnreachable)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.script("GET", "/api/v1/native/operators", c.answer);
    EXPECT_EQ(sync(), util::Result<std::uint64_t>(util::fail(c.message)));
    EXPECT_EQ(people().size(), 1u);
    EXPECT_TRUE(people()[0].active);
  }
  EXPECT_EQ(audit_actions(), actions_before);
  EXPECT_TRUE(server_.requests_to("/api/v1/native/console-rules").size() == 1u);  // the first sync's only

  pair(std::nullopt);
  EXPECT_EQ(sync(), util::Result<std::uint64_t>(util::fail("This console is not connected to Dravenley.")));
}

// A PIN hash the console cannot or will not check (not Argon2, or asking for more than the caps)
// is kept exactly as the server sent it and ends nothing: the people after it are stored, the
// people no longer listed are deactivated and the rules are taken. The server's sign-in of that
// person works; the console's own check passes over the hash without computing anything.
TEST_F(Sync, AHashTheConsoleCannotCheckIsKeptAsSentAndTheSyncGoesOn) {
  add_remote("op-old", "Old", "operator", "999999");
  ASSERT_EQ(sync(), 1u);
  server_.with_organization([](auto& org) {
    org.people.clear();
    org.console_rules = {{"idle_minutes", 45}};
  });
  add_remote("op-1", "One", "operator", "111111");
  add_remote("op-2", "Two", "operator", "222222");
  add_remote("op-3", "Three", "operator", "333333");
  add_remote("op-4", "Four", "operator", "444444");
  add_remote("op-5", "Five", "operator", "555555");
  const std::string costly = "$argon2id$v=19$m=4194304,t=3,p=4$c2FsdC1vZi0xNi1ieXRlcw$"
                             "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  const std::string bcrypt = "$2b$10$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy";
  change_remote("op-3", [&](auto& p) { p.pin_hash = costly; });
  change_remote("op-4", [&](auto& p) { p.pin_hash = bcrypt; });
  const auto rules_before = server_.requests_to("/api/v1/native/console-rules").size();

  ASSERT_EQ(sync(), 6u);  // five people written, one deactivated
  std::vector<std::string> ids;
  for (const auto& row : people()) ids.push_back(row.id + (row.active ? "" : " inactive"));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"op-1", "op-2", "op-3", "op-4", "op-5", "op-old inactive"}));
  EXPECT_EQ(kept_hash("op-3"), costly);
  EXPECT_EQ(kept_hash("op-4"), bcrypt);
  EXPECT_EQ(synced_values().back(), R"({"changed":6,"people":5})");
  EXPECT_EQ(server_.requests_to("/api/v1/native/console-rules").size(), rules_before + 1);
  EXPECT_EQ(store_->with_connection([](core::Connection& db) { return Settings::load(db).idle_minutes; }), 45u);
  ASSERT_EQ(sync(), 0u);  // kept as sent, so nothing to write again

  // The server checks the PIN: the person with the bcrypt hash signs in.
  auto online = operator_sign_in(app_, *store_, *ops_, "444444");
  ASSERT_TRUE(online.has_value()) << online.error();
  EXPECT_EQ((*online)["session"]["operator_id"], "op-4");
  EXPECT_EQ((*online)["offline"], false);
  EXPECT_EQ(kept_hash("op-4"), bcrypt);
  store_->with_connection([&](core::Connection& db) { (void)ops_->sign_out(db, kSignOutManual); });

  // Without the server the console checks: neither hash can match, and the 4 GiB one is never computed.
  server_.script("POST", "/api/v1/native/operators/sign-in", Answer::closed(), /*times=*/0);
  for (const char* pin : {"333333", "444444"}) {
    auto refused = operator_sign_in(app_, *store_, *ops_, pin);
    EXPECT_EQ(refused.has_value() ? refused->dump() : refused.error(), kPinNotRight) << pin;
  }
  auto offline = operator_sign_in(app_, *store_, *ops_, "555555");
  ASSERT_TRUE(offline.has_value()) << offline.error();
  EXPECT_EQ((*offline)["session"]["operator_id"], "op-5");
  EXPECT_EQ((*offline)["offline"], true);
}

// The server's rules are read from the answer's own text: a key given twice anywhere in `data`
// makes them unreadable and they are skipped (nothing written, not even the time of the sync),
// although a map of the answer would keep one of the two values; a `data` given twice in the
// envelope counts by its later member.
TEST_F(Sync, RulesWithAKeyGivenTwiceAreSkipped) {
  add_remote("op-a", "A", "operator", "111111");
  const std::string rules_path = "/api/v1/native/console-rules";
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::uint32_t> idle_minutes;  // none: skipped
  } cases[] = {
      {"idle_minutes twice", R"({"success":true,"data":{"idle_minutes":30,"idle_minutes":45}})", std::nullopt},
      {"a repeated approval key", R"({"success":true,"data":{"idle_minutes":30,"approvals":[{"reprint":null,"reprint":null}]}})",
       std::nullopt},
      {"an ignored key twice", R"({"success":true,"data":{"idle_minutes":30,"note":1,"note":2}})", std::nullopt},
      {"data given twice, the later counts",
       R"({"success":true,"data":{"idle_minutes":30,"idle_minutes":31},"data":{"idle_minutes":40}})", 40},
      {"each key once", R"({"success":true,"data":{"idle_minutes":50,"max_attempts":6}})", 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto locked = store_->lock();
      ASSERT_TRUE(locked->execute("DELETE FROM console_settings WHERE key IN (?1, ?2)", std::string(kSettingsKey),
                                  std::string(kSettingsSyncedAtKey))
                      .has_value());
    }
    server_.script("GET", rules_path, Answer::json_text(200, c.body));
    ASSERT_TRUE(sync().has_value());
    const std::uint32_t idle = store_->with_connection([](core::Connection& db) { return Settings::load(db).idle_minutes; });
    EXPECT_EQ(idle, c.idle_minutes.value_or(15u));
    EXPECT_EQ(setting(kSettingsSyncedAtKey).has_value(), c.idle_minutes.has_value());
  }
}

TEST_F(Sync, TheServerSignInNamesThePersonAsTheSyncDoes) {
  // The same Remote form on both paths: upsert_operator reads an array of the six values too.
  const json as_array = json::array({"op-z", "Zed", "console_admin", test_server::phc_of("123456", "s"), false, true});
  const auto person = read_remote(as_array);
  ASSERT_TRUE(person.has_value());
  auto locked = store_->lock();
  EXPECT_EQ(upsert_operator(*ops_, locked.connection(), *person), util::Result<bool>(true));
  EXPECT_EQ(upsert_operator(*ops_, locked.connection(), *person), util::Result<bool>(false));
  EXPECT_EQ(read_remote(json::array({"op-z", "Zed", "console_admin", "h", false})), std::nullopt);
  EXPECT_EQ(read_remote(json::array({"op-z", "Zed", "console_admin", "h", 0, true})), std::nullopt);
}

}  // namespace
}  // namespace operators
