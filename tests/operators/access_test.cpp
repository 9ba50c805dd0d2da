// Access checks and Console Admin approvals: the three steering sentences, needs and roles,
// activity, single-use approvals that expire at 120 seconds, and the hardware-test build.
#include "operators/access.h"

#include <gtest/gtest.h>

#include "operators/fixture.h"
#include "operators/pin_check.h"
#include "util/uuid.h"

namespace operators {
namespace {

using Role = OperatorRole;
using namespace std::chrono_literals;

// The escaped bytes are the UTF-8 form of the right arrow, U+2192.
const std::string kNoOne =
    "No one can sign in on this console yet. Your org admin adds people under Settings \xe2\x86\x92 Consoles "
    "\xe2\x86\x92 People and PINs in Dravenley.";

// Adds short forms of the access calls to the shared fixture, so that a test reads as a list of
// who asks for what and which sentence comes back.
class Access : public operators_test::OperatorsFixture {
 protected:
  // The flag has a default so that ordinary tests run the normal checks; a derived fixture passes
  // true.
  explicit Access(bool hardware_test = false) : OperatorsFixture(hardware_test) {}

  // Two admins are needed because nobody can approve their own change: with Ada signed in, Cat's
  // PIN 333333 grants it. Bo stands for a person without admin rights.
  void add_people() {
    add_person("op-ada", "Ada", Role::console_admin, "111111");
    add_person("op-cat", "Cat", Role::console_admin, "333333");
    add_person("op-bo", "Bo", Role::operator_, "222222");
  }
  // Folds both outcomes into one string, "id/role" for a pass and the sentence for a refusal, so
  // each check is a single comparison.
  std::string require(Need need) {
    auto actor = require_operator(*store_, *ops_, need);
    return actor ? actor->id + "/" + actor->role : actor.error();
  }
  util::Result<ApprovedChange> change(std::string_view reason, std::optional<std::string> approval = std::nullopt) {
    return require_settings_approval(*store_, *ops_, reason, approval);
  }
  util::Result<std::string> approve(std::string_view pin, ApprovalKind kind = ApprovalKind::settings_change) {
    return approval_request(*store_, *ops_, kind, pin);
  }
  // Switches on the rule that a settings change needs a second person; without it, change() passes
  // with a reason alone.
  void need_settings_approval() { set_setting(kSettingsKey, R"({"approvals":["settings_change"]})"); }
};

// Walks through the refusals in the order they are checked: nobody on the console, nobody signed
// in, then the wrong role.
TEST_F(Access, TheSentencesOfRequire) {
  const Need needs[] = {Need::any_person, Need::data_export, Need::settings, Need::acknowledge, Need::audit_log};
  for (Need need : needs) {
    SCOPED_TRACE(static_cast<int>(need));
    EXPECT_EQ(require(need), kNoOne) << "no people at all";
  }
  add_people();
  for (Need need : needs) EXPECT_EQ(require(need), "Sign in first.");
  sign_in("op-bo");
  EXPECT_EQ(require(Need::any_person), "op-bo/operator");
  for (Need need : {Need::data_export, Need::settings, Need::acknowledge, Need::audit_log})
    EXPECT_EQ(require(need), "Only a Console Admin can do this. Ask them to sign in.");
  sign_in("op-ada");
  for (Need need : needs) EXPECT_EQ(require(need), "op-ada/console_admin");

  // No active person left: refused even while a session is still held.
  for (const char* id : {"op-ada", "op-bo", "op-cat"}) set_active(id, false);
  // The check for active people comes before the session check, so the answer is not "Sign in
  // first." or a pass, although a session is still there.
  EXPECT_EQ(require(Need::any_person), kNoOne);
  EXPECT_TRUE(ops_->current().has_value());
}

TEST_F(Access, APassCountsAsActivityARefusalDoesNot) {
  add_people();
  sign_in("op-bo");
  advance(100s);
  EXPECT_EQ(require(Need::settings), "Only a Console Admin can do this. Ask them to sign in.");
  // The refused request 100 seconds in leaves the time at the start value; the permitted one below
  // moves it to start + 100.
  EXPECT_EQ(ops_->current()->last_active_at, operators_test::kStartSeconds);
  EXPECT_EQ(require(Need::any_person), "op-bo/operator");
  EXPECT_EQ(ops_->current()->last_active_at, operators_test::kStartSeconds + 100);
}

TEST_F(Access, SettingsChangeWithoutApprovalRule) {
  add_people();
  sign_in("op-ada");
  auto ok = change("new scale");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  // The third field is the approver, empty because no approval rule is set.
  EXPECT_EQ(*ok, (ApprovedChange{"op-ada", "console_admin", std::nullopt}));
  for (const char* blank : {"", "   ", "\t\n", "\xe2\x80\x83"}) {  // U+2003 EM SPACE is white space too
    SCOPED_TRACE(blank);
    EXPECT_EQ(change(blank).error(), "Say why this setting is changing; the reason goes into the audit log.");
  }
  sign_in("op-bo");
  EXPECT_EQ(change("").error(), "Only a Console Admin can do this. Ask them to sign in.")
      << "the Console Admin check comes before the reason";
}

TEST_F(Access, AnApprovalIsUsedOnce) {
  add_people();
  need_settings_approval();
  sign_in("op-ada");
  EXPECT_EQ(change("new scale").error(), "This needs a Console Admin's approval. Ask them to enter their PIN.");

  auto id = approve("333333");
  ASSERT_TRUE(id.has_value()) << id.error();
  // 32 hex digits and 4 hyphens.
  EXPECT_EQ(id->size(), 36u);
  EXPECT_TRUE(util::is_uuid_text(*id));
  auto first = change("new scale", *id);
  ASSERT_TRUE(first.has_value()) << first.error();
  // Ada remains the actor of the change; Cat, whose PIN was entered, is recorded as the approver.
  EXPECT_EQ(*first, (ApprovedChange{"op-ada", "console_admin", "op-cat"}));
  // A used id and an unknown one give the same sentence as an expired one.
  EXPECT_EQ(change("new scale", *id).error(), "The approval has expired. Ask for it again.");
  EXPECT_EQ(change("new scale", "no-such-id").error(), "The approval has expired. Ask for it again.");

  // The grant is still the newest entry after the calls to change() above, so those added none of
  // their own.
  const auto granted = audit_entries().back();
  EXPECT_EQ(granted.action, "approval.granted");
  EXPECT_EQ(granted.target, "op-ada");
  EXPECT_EQ(granted.approver_id, "op-cat");
  EXPECT_EQ(granted.new_value, nlohmann::json("settings_change"));
  // The person the approval is for goes into target and the one who gave it into approver_id,
  // which leaves the actor empty.
  EXPECT_EQ(granted.actor_id, std::nullopt);
}

TEST_F(Access, AnApprovalExpiresAt120Seconds) {
  add_people();
  need_settings_approval();
  sign_in("op-ada");
  struct Case {
    // In milliseconds, so that the edge can be hit exactly: 119,999 ms is accepted and 120,000 ms
    // is not.
    std::chrono::milliseconds age;
    bool accepted;
  } cases[] = {{119'000ms, true}, {119'999ms, true}, {120'000ms, false}, {300'000ms, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age.count());
    // Each round takes a new approval, because the clock runs on from the round before and a
    // passed one is spent.
    auto id = approve("333333");
    ASSERT_TRUE(id.has_value()) << id.error();
    advance(c.age);
    ops_->touch();  // keep the admin from idling out
    auto used = change("reason", *id);
    EXPECT_EQ(used.has_value(), c.accepted) << (used ? "" : used.error());
    if (!used) {
      EXPECT_EQ(used.error(), "The approval has expired. Ask for it again.");
    }
  }
}

TEST_F(Access, AnApprovalThatDoesNotFitIsUsedUp) {
  add_people();
  need_settings_approval();
  sign_in("op-ada");
  auto reweigh = approve("333333", ApprovalKind::reweigh);
  ASSERT_TRUE(reweigh.has_value());
  EXPECT_EQ(change("reason", *reweigh).error(), "That approval was given for something else.");
  // The second try no longer says "something else": the first look removed the approval even
  // though it was refused.
  EXPECT_EQ(change("reason", *reweigh).error(), "The approval has expired. Ask for it again.");

  // Granted while Ada was signed in, presented after Cat signed in.
  auto for_ada = approve("333333");
  ASSERT_TRUE(for_ada.has_value());
  sign_in("op-cat");
  // An approval belongs to the person signed in when it was granted, here Ada, so Cat cannot use
  // it even though she gave it.
  EXPECT_EQ(change("reason", *for_ada).error(), "That approval was given for something else.");
  // Neither of the two refused approvals is left behind.
  EXPECT_EQ(ops_->approvals_held(), 0u);
}

TEST_F(Access, WhoMayApprove) {
  add_people();
  sign_in("op-ada");
  // The three refusals differ in cause: Ada's own PIN, Bo's valid PIN without the admin role, and
  // a PIN that belongs to nobody.
  EXPECT_EQ(approve("111111").error(), "Someone other than the signed-in person must approve this.");
  EXPECT_EQ(approve("222222").error(), "Only a Console Admin can approve this.");
  EXPECT_EQ(approve("999999").error(), "That PIN is not right.") << "wrong PINs are counted here too";
  // Three refusals but one failure: a PIN that matches a person does not add to the count.
  EXPECT_EQ(ops_->pin_lockout().failures, 1u);
  EXPECT_EQ(ops_->approvals_held(), 0u);
  // With nobody signed in any Console Admin may grant one; its target is empty.
  {
    // The braces release the lock before approve() goes to the same store.
    auto locked = store_->lock();
    ops_->sign_out(locked.connection(), kSignOutManual);
  }
  // Ada's PIN was refused above while she was signed in; with no one signed in there is nobody the
  // approver must differ from.
  auto id = approve("111111");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(audit_entries().back().target, "");
}

TEST_F(Access, WrongApprovalPinsStartTheWait) {
  add_people();
  sign_in("op-ada");
  // The first five wrong PINs cost nothing; the sixth starts a wait of 2 seconds.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(approve("000000").error(), "That PIN is not right.");
  EXPECT_EQ(approve("000000").error(), "That PIN is not right. Wait 2 seconds before trying again.");
  // Cat's PIN is correct, yet it is turned away while the wait runs, so guessing on brings
  // nothing.
  EXPECT_EQ(approve("333333").error(), "Wait 2 seconds before trying another PIN.");
}

// The same helpers, run with the hardware-test flag on.
class HardwareTestAccess : public Access {
 protected:
  HardwareTestAccess() : Access(/*hardware_test=*/true) {}
};

TEST_F(HardwareTestAccess, EveryCheckPassesAsTheHardwareTester) {
  // No people at all, approvals required: still passes; only the reason is asked for.
  need_settings_approval();
  for (Need need : {Need::any_person, Need::settings, Need::audit_log})
    EXPECT_EQ(require(need), "hardware-test/console_admin");
  auto ok = change("bench test");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  // The approver stays empty even though the approval rule is set, because no approval is asked
  // for here.
  EXPECT_EQ(*ok, (ApprovedChange{"hardware-test", "console_admin", std::nullopt}));
  EXPECT_EQ(change(" ").error(), "Say why this setting is changing; the reason goes into the audit log.");
  add_people();
  sign_in("op-bo");
  // Bo's session does not count: the identity stays the hardware tester, so a need that Bo alone
  // would be refused still passes.
  EXPECT_EQ(require(Need::settings), "hardware-test/console_admin");
}

}  // namespace
}  // namespace operators
