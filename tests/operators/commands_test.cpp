// The operator commands through the dispatcher, as the screens call them.
#include "operators/commands.h"

#include <gtest/gtest.h>

#include "kernel/dispatcher.h"
#include "operators/fixture.h"

namespace operators {
namespace {

using Role = OperatorRole;
using nlohmann::json;

// Runs the commands by name through a real Dispatcher, on the database, clock and Operators state
// that the fixture has already built when this constructor runs.
class OperatorCommands : public operators_test::OperatorsFixture {
 protected:
  OperatorCommands() {
    register_commands(dispatcher_);
    // The commands find the store and the Operators state through states_, so both must be managed
    // before the first call; without them a command fails with "state not managed".
    states_.manage(store_);
    states_.manage(ops_);
  }
  std::string call(std::string_view name, json args = json::object()) {
    // as_json turns a refusal into a quoted JSON string, so tests can compare failures and results
    // through the same helper.
    return dispatcher_.call(name, std::move(args)).as_json();
  }

  kernel::States states_;
  // Declared after states_ because members are built in declaration order and the dispatcher takes
  // states_ in its constructor. events_ belongs to the base class and so exists earlier still.
  kernel::Dispatcher dispatcher_{states_, events_, 1, 1};
};

TEST_F(OperatorCommands, CurrentActivityAndSignOut) {
  add_person("op-ada", "Ada", Role::console_admin, "111111");
  EXPECT_EQ(call("operator_current"), "null");
  EXPECT_EQ(call("operator_activity"), "null");
  // With nobody signed in, activity and sign-out still answer null and leave the audit log empty.
  EXPECT_EQ(call("operator_sign_out"), "null");
  EXPECT_TRUE(audit_actions().empty());

  sign_in("op-ada");
  advance(std::chrono::seconds(42));
  EXPECT_EQ(call("operator_activity"), "null");
  // operator_current does not report last_active_at, so the state is asked directly. The activity
  // moved it 42 seconds on, while started_at in the answer below stays 1717416000.
  EXPECT_EQ(ops_->current()->last_active_at, operators_test::kStartSeconds + 42);
  EXPECT_EQ(call("operator_current"),
            R"({"operator_id":"op-ada","name":"Ada","role":"console_admin","started_at":1717416000})");
  EXPECT_EQ(call("operator_sign_out"), "null");
  // The second sign-out finds no session, so the log holds one operator.signed_out and not two.
  EXPECT_EQ(call("operator_sign_out"), "null");
  EXPECT_EQ(call("operator_current"), "null");
  EXPECT_EQ(audit_actions(), (std::vector<std::string>{"operator.signed_in", "operator.signed_out"}));
  EXPECT_EQ(audit_entries().back().reason, "manual");
}

TEST_F(OperatorCommands, Settings) {
  // No settings are stored yet, so these are the defaults. The default approvals leave out
  // settings_change.
  EXPECT_EQ(call("operator_settings"),
            R"({"idle_minutes":15,"shift_ends":[],"max_attempts":5,"lockout_minutes":15,"pin_to_lock":false,)"
            R"("manual_entry":false,"approvals":["manual_entry","tare_override","reweigh","void","correction",)"
            R"("reprint","out_of_range"],"synced_at":null})");
  {
    auto locked = store_->lock();
    Settings rules;
    rules.shift_ends = {"06:00"};
    rules.approvals = {ApprovalKind::settings_change};
    // The new approvals list replaces the default one instead of adding to it. synced_at is the
    // manual clock's time, which has not moved from 12:00:00 UTC.
    ASSERT_TRUE(apply_console_rules(*ops_, locked.connection(), rules).has_value());
  }
  EXPECT_EQ(call("operator_settings"),
            R"({"idle_minutes":15,"shift_ends":["06:00"],"max_attempts":5,"lockout_minutes":15,"pin_to_lock":false,)"
            R"("manual_entry":false,"approvals":["settings_change"],"synced_at":"2024-06-03T12:00:00+00:00"})");
}

TEST_F(OperatorCommands, ApprovalRequest) {
  add_person("op-ada", "Ada", Role::console_admin, "111111");
  add_person("op-cat", "Cat", Role::console_admin, "333333");
  sign_in("op-ada");
  // The PIN belongs to op-cat while op-ada is signed in: the approver must be a different person
  // from the one asking.
  const auto granted = dispatcher_.call("approval_request", {{"action", "reprint"}, {"pin", "333333"}});
  ASSERT_TRUE(granted.ok) << granted.sentence;
  // 36 characters of UUID plus the two quotes make 38.
  EXPECT_EQ(granted.json.size(), 38u);  // a quoted UUID

  // Each case is a refusal. 111111 is the signed-in person's own PIN, and "Reprint" fails because
  // kinds are matched with exact case.
  struct Case {
    const char* name;
    json args;
    std::string answer;
  } cases[] = {
      {"own PIN", {{"action", "settings_change"}, {"pin", "111111"}},
       R"("Someone other than the signed-in person must approve this.")"},
      {"unknown kind", {{"action", "Reprint"}, {"pin", "333333"}},
       "\"The console was given \\\"action\\\" as the text \\\"Reprint\\\", but it needs one of manual_entry, "
       "tare_override, reweigh, void, correction, reprint, out_of_range, settings_change.\""},
      {"missing PIN", {{"action", "void"}},
       R"("The console was not given \"pin\", which this needs.")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call("approval_request", c.args), c.answer);
  }
}

TEST_F(OperatorCommands, HardwareTestCurrentIsTheTester) {
  rebuild(/*hardware_test=*/true);
  // rebuild put a new object into ops_, while states_ still held the one from the constructor.
  // Managing it again makes the commands see the hardware-test state.
  states_.manage(ops_);
  EXPECT_EQ(call("operator_current"),
            R"({"operator_id":"hardware-test","name":"Hardware Tester","role":"console_admin","started_at":1717416000})");
}

// Uses no fixture, since nothing may be managed here: the commands are registered and found, but
// each one must fail for lack of its state.
TEST(OperatorCommandsWithoutStates, FailWithTheShellsText) {
  kernel::States states;
  kernel::EventHub events;
  kernel::Dispatcher dispatcher(states, events, 1, 1);
  register_commands(dispatcher);
  for (const char* name : {"operator_current", "operator_activity", "operator_sign_out", "operator_settings"}) {
    SCOPED_TRACE(name);
    const auto answer = dispatcher.call(name, json::object());
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.sentence.find("state not managed"), std::string::npos) << answer.sentence;
  }
}

}  // namespace
}  // namespace operators

namespace operators {
namespace {

// People come back in a fixed order (Ada, Bo, Cy) and not in the order they were added, and
// inactive people are included.
TEST_F(OperatorCommands, ListShowsEveryPersonAsStored) {
  EXPECT_EQ(call("operator_list"), "[]");
  add_person("op-bo", "Bo", Role::operator_, "222222");
  add_person("op-ada", "Ada", Role::console_admin, "111111");
  add_person("op-cy", "Cy", Role::operator_, "333333", /*active=*/false);
  {
    auto locked = store_->lock();
    ASSERT_TRUE(locked
                    ->execute("UPDATE operators SET must_change = 1, locked_until = ?1 WHERE id = 'op-bo'",
                              operators_test::start_plus(60))
                    .has_value());
    // This lock ends exactly at the clock's present second and is listed as null, so a lock counts
    // as over once its end is reached. Bo's, 60 seconds ahead, is listed as 1717416060.
    ASSERT_TRUE(locked->execute("UPDATE operators SET locked_until = ?1 WHERE id = 'op-ada'",
                                operators_test::start_plus(0))
                    .has_value());
  }
  EXPECT_EQ(call("operator_list"),
            R"([{"id":"op-ada","name":"Ada","role":"console_admin","active":true,"needs_new_pin":false,)"
            R"("locked_until":null},{"id":"op-bo","name":"Bo","role":"operator","active":true,"needs_new_pin":true,)"
            R"("locked_until":1717416060},{"id":"op-cy","name":"Cy","role":"operator","active":false,)"
            R"("needs_new_pin":false,"locked_until":null}])");
}

}  // namespace
}  // namespace operators
