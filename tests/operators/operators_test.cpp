// The Operators state: who current() answers, sign-in, sign-out and the stored copy, their audit
// entries, and the built-in session of the hardware-test build.
#include "operators/operators.h"

#include <gtest/gtest.h>

#include "operators/fixture.h"

namespace operators {
namespace {

using Role = OperatorRole;
using operators_test::kStartSeconds;
using namespace std::chrono_literals;

// Both people are added without a PIN, since these tests sign in through the state itself, where
// the PIN check is already taken as done.
class OperatorsState : public operators_test::OperatorsFixture {
 protected:
  OperatorsState() {
    add_person("op-ada", "Ada", Role::console_admin, std::nullopt);
    add_person("op-bo", "Bo", Role::operator_, std::nullopt);
  }
  // Holds the store lock for the whole call and returns the session that ended, or nothing when
  // nobody was signed in.
  std::optional<Session> sign_out(std::string_view reason) {
    auto locked = store_->lock();
    return ops_->sign_out(locked.connection(), reason);
  }
};

TEST_F(OperatorsState, StartsWithNobody) {
  EXPECT_EQ(ops_->current(), std::nullopt);
  // Only the hardware-test build has a built-in session, so here current() has nothing to fall
  // back on.
  EXPECT_EQ(ops_->built_in(), std::nullopt);
  EXPECT_EQ(ops_->pin_lockout().failures, 0u);
  EXPECT_EQ(ops_->pin_lockout().locked_until, std::nullopt);
  EXPECT_EQ(ops_->approvals_held(), 0u);
}

TEST_F(OperatorsState, SignInStoresTheSessionAndRecordsIt) {
  const Session session = sign_in("op-bo");
  const Session expected{.operator_id = "op-bo", .name = "Bo", .role = Role::operator_,
                         .started_at = kStartSeconds, .last_active_at = kStartSeconds};
  EXPECT_EQ(session, expected);
  EXPECT_EQ(ops_->current(), expected);
  // The copy leaves out name and role, which the returned session does carry.
  EXPECT_EQ(setting(kSessionKey), R"({"operator_id":"op-bo","started_at":1717416000,"last_active_at":1717416000})");

  const auto entries = audit_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].action, "operator.signed_in");
  EXPECT_EQ(entries[0].actor_id, "op-bo");
  EXPECT_EQ(entries[0].actor_role, "operator");
  EXPECT_EQ(entries[0].target, "op-bo");
  EXPECT_EQ(entries[0].new_value, (nlohmann::json{{"checked_by", "console"}}));
  EXPECT_EQ(entries[0].reason, std::nullopt);
  EXPECT_EQ(entries[0].app_version, "9.9.9");
}

// The fixture's sign_in always passes CheckedBy::console, so this test looks the person up and
// signs in by itself, under a single lock.
TEST_F(OperatorsState, SignInByTheServerSaysSo) {
  auto locked = store_->lock();
  auto person = find_operator(locked.connection(), "op-ada", ops_->now_seconds()).value();
  ops_->sign_in(locked.connection(), person, CheckedBy::server);
  // The list is newest first, so a limit of 1 with the action given as filter yields the latest
  // sign-in.
  auto entry = audit::list(locked.connection(), "operator.signed_in", std::nullopt, 1).at(0);
  EXPECT_EQ(entry.new_value, (nlohmann::json{{"checked_by", "dravenley"}}));
  EXPECT_EQ(entry.actor_role, "console_admin");
}

// A sign-in over a running session first records a sign-out with the reason "switch", even when
// the same person signs in again. Entries 1 and 3 are those sign-outs: Bo's at 30 seconds, then
// Ada's at 60.
TEST_F(OperatorsState, SigningInAgainEndsTheRunningSessionFirst) {
  sign_in("op-bo");
  advance(30s);
  sign_in("op-ada");
  advance(30s);
  sign_in("op-ada");
  EXPECT_EQ(audit_actions(), (std::vector<std::string>{"operator.signed_in", "operator.signed_out",
                                                       "operator.signed_in", "operator.signed_out",
                                                       "operator.signed_in"}));
  const auto entries = audit_entries();
  EXPECT_EQ(entries[1].actor_id, "op-bo");
  EXPECT_EQ(entries[1].reason, "switch");
  EXPECT_EQ(entries[3].actor_id, "op-ada");
  EXPECT_EQ(entries[3].reason, "switch");
  // Ada's second sign-in starts a fresh session at 60 seconds instead of continuing the one begun
  // at 30.
  EXPECT_EQ(ops_->current()->started_at, kStartSeconds + 60);
}

TEST_F(OperatorsState, SignOutEndsDeletesAndRecordsOnce) {
  sign_in("op-ada");
  auto ended = sign_out(kSignOutManual);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->operator_id, "op-ada");
  EXPECT_EQ(ops_->current(), std::nullopt);
  EXPECT_EQ(setting(kSessionKey), std::nullopt);

  // Nobody signed in: the stored copy is still deleted, nothing is recorded.
  set_setting(kSessionKey, "left over");
  // The left-over text is not even JSON, which shows that the copy is deleted without having to be
  // readable.
  EXPECT_EQ(sign_out(kSignOutManual), std::nullopt);
  EXPECT_EQ(setting(kSessionKey), std::nullopt);
  EXPECT_EQ(audit_actions(), (std::vector<std::string>{"operator.signed_in", "operator.signed_out"}));
  const auto entry = audit_entries().back();
  EXPECT_EQ(entry.reason, "manual");
  EXPECT_EQ(entry.actor_role, "console_admin");
  EXPECT_EQ(entry.target, "op-ada");
}

// touch leaves the database alone, so the stored last_active_at lags behind at 1717416000 until
// save_session writes 1717416090.
TEST_F(OperatorsState, TouchMovesOnlyTheSignedInSessionInMemory) {
  ops_->touch();  // nobody: nothing happens
  EXPECT_EQ(ops_->current(), std::nullopt);
  sign_in("op-bo");
  advance(90s);
  ops_->touch();
  EXPECT_EQ(ops_->current()->last_active_at, kStartSeconds + 90);
  EXPECT_EQ(ops_->current()->started_at, kStartSeconds);
  EXPECT_EQ(setting(kSessionKey), R"({"operator_id":"op-bo","started_at":1717416000,"last_active_at":1717416000})");
  {
    auto locked = store_->lock();
    ops_->save_session(locked.connection());
  }
  EXPECT_EQ(setting(kSessionKey), R"({"operator_id":"op-bo","started_at":1717416000,"last_active_at":1717416090})");
}

// Same fixture, but with the state built for hardware tests, so current() has an answer before
// anyone signs in.
class HardwareTestState : public operators_test::OperatorsFixture {
 protected:
  HardwareTestState() : OperatorsFixture(/*hardware_test=*/true) {
    add_person("op-bo", "Bo", Role::operator_, std::nullopt);
  }
};

TEST_F(HardwareTestState, TheBuiltInSessionStandsInForNobody) {
  const Session tester{.operator_id = "hardware-test", .name = "Hardware Tester", .role = Role::console_admin,
                       .started_at = kStartSeconds, .last_active_at = kStartSeconds};
  EXPECT_EQ(ops_->current(), tester);
  EXPECT_EQ(ops_->signed_in(), std::nullopt);
  advance(60s);
  ops_->touch();
  // The clock is 60 seconds on, yet last_active_at still equals the start time.
  EXPECT_EQ(ops_->current(), tester) << "never touched";
  {
    auto locked = store_->lock();
    ops_->save_session(locked.connection());
  }
  EXPECT_EQ(setting(kSessionKey), std::nullopt) << "never stored";

  // A sign-in with only the built-in session present records no sign-out, and the signed-in
  // session wins; signing out brings the built-in one back.
  set_setting(kSessionKey, "stale");
  sign_in("op-bo");
  EXPECT_EQ(ops_->current()->operator_id, "op-bo");
  // The built-in session is not ended by a sign-in, so there is no "switch" sign-out as there
  // would be for a real one.
  EXPECT_EQ(audit_actions(), (std::vector<std::string>{"operator.signed_in"}));
  {
    auto locked = store_->lock();
    ops_->sign_out(locked.connection(), kSignOutManual);
  }
  // The built-in session comes back unchanged, with its original start time, although the clock
  // has moved.
  EXPECT_EQ(ops_->current(), tester);
}

// The fixture builds the state with a key of 32 bytes. One byte less is refused with an error text
// and no state is made. The clock and zone are left to their defaults.
TEST(BuildOperators, RefusesADamagedKey) {
  const std::vector<std::uint8_t> short_key(31, 1);
  auto built = build_operators(short_key, "1.0", false);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), "The PIN key is damaged.");
}

}  // namespace
}  // namespace operators
