// The sign-out watcher: one check at a time with the manual clock (no test waits for the 15-second
// period), the event it sends, and a watcher thread that stops when asked.
#include "operators/watcher.h"

#include <gtest/gtest.h>

#include "operators/fixture.h"

namespace operators {
namespace {

using Role = OperatorRole;
using namespace std::chrono_literals;

class Watcher : public operators_test::OperatorsFixture {
 protected:
  Watcher() { add_person("op-bo", "Bo", Role::operator_, std::nullopt); }
  std::optional<SignedOut> tick() { return watch_tick(*store_, *ops_, events_); }
};

TEST_F(Watcher, NobodySignedInWritesAndSendsNothing) {
  EXPECT_EQ(tick(), std::nullopt);
  EXPECT_EQ(setting(kSessionKey), std::nullopt);
  EXPECT_TRUE(audit_actions().empty());
  EXPECT_TRUE(event_log_.events().empty());
}

TEST_F(Watcher, EachQuietTickStoresTheLatestActivity) {
  sign_in("op-bo");
  advance(14min);
  ops_->touch();  // operator_activity right before the idle limit
  advance(1min + 15s);
  EXPECT_EQ(tick(), std::nullopt);
  EXPECT_EQ(setting(kSessionKey), R"({"operator_id":"op-bo","started_at":1717416000,"last_active_at":1717416840})");
  EXPECT_EQ(ops_->current()->operator_id, "op-bo");
  EXPECT_TRUE(event_log_.events().empty());
}

TEST_F(Watcher, IdleSignOutAtTheFirstTickPastTheLimit) {
  sign_in("op-bo");
  advance(899s);
  EXPECT_EQ(tick(), std::nullopt);
  advance(1s);
  EXPECT_EQ(tick(), (SignedOut{"op-bo", "idle"}));
  EXPECT_EQ(ops_->current(), std::nullopt);
  EXPECT_EQ(setting(kSessionKey), std::nullopt);
  EXPECT_EQ(event_log_.events(), (std::vector<std::string>{R"(operator-signed-out {"operator_id":"op-bo","reason":"idle"})"}));
  const auto entry = audit_entries().back();
  EXPECT_EQ(entry.action, "operator.signed_out");
  EXPECT_EQ(entry.reason, "idle");
  EXPECT_EQ(tick(), std::nullopt) << "once signed out, nothing more";
}

TEST_F(Watcher, ShiftEndSignOut) {
  set_setting(kSettingsKey, R"({"shift_ends":["12:10"]})");  // UTC zone in this fixture
  sign_in("op-bo");                                          // 12:00
  advance(9min + 59s);
  ops_->touch();
  EXPECT_EQ(tick(), std::nullopt);
  advance(1s);
  EXPECT_EQ(tick(), (SignedOut{"op-bo", "shift_end"}));
  EXPECT_EQ(event_log_.events(),
            (std::vector<std::string>{R"(operator-signed-out {"operator_id":"op-bo","reason":"shift_end"})"}));
}

TEST_F(Watcher, TheBuiltInSessionIsNeverChecked) {
  rebuild(/*hardware_test=*/true);
  advance(24h);
  EXPECT_EQ(tick(), std::nullopt);
  EXPECT_EQ(ops_->current()->operator_id, "hardware-test");
  EXPECT_TRUE(audit_actions().empty());
}

TEST_F(Watcher, ThreadStopsWhenAskedWithoutWaitingOutThePeriod) {
  auto watcher = watch_sessions(store_, ops_, events_);
  ASSERT_TRUE(watcher.has_value()) << watcher.error();
  (*watcher)->stop();
  (*watcher)->stop();  // idempotent
  // A watcher with a period of one millisecond runs real checks until stopped.
  sign_in("op-bo");
  advance(16min);
  {
    SessionWatcher fast(store_, ops_, events_, 1ms);
    ASSERT_TRUE(event_log_.wait_for(1));
  }
  EXPECT_EQ(ops_->current(), std::nullopt);
  EXPECT_EQ(event_log_.events().size(), 1u);
}

}  // namespace
}  // namespace operators
