// The audit commands through the dispatcher: who may call them, pages, the chain report and the
// acknowledgement of a tamper warning.
#include "app/audit_commands.h"

#include <gtest/gtest.h>

#include "audit/list.h"
#include "audit/log.h"
#include "core/product_config.h"
#include "kernel/dispatcher.h"
#include "operators/fixture.h"

namespace audit {
namespace {

using nlohmann::json;
using Role = operators::OperatorRole;

// Calls the registered commands through a real dispatcher, with one Console Admin and one plain
// operator on record but nobody signed in. The hardware_test flag is passed down so that a derived
// fixture can run the same setup in that mode.
class AuditCommands : public operators_test::OperatorsFixture {
 protected:
  explicit AuditCommands(bool hardware_test = false) : OperatorsFixture(hardware_test) {
    register_commands(dispatcher_);
    states_.manage(store_);
    states_.manage(ops_);
    add_person("op-ada", "Ada", Role::console_admin, std::nullopt);
    add_person("op-bo", "Bo", Role::operator_, std::nullopt);
  }
  // Gives the answer as JSON text. A refusal is its sentence as a JSON string, which is why the
  // expected texts carry their own quotes, and a command with nothing to return gives null.
  std::string call(std::string_view name, json args = json::object()) {
    return dispatcher_.call(name, std::move(args)).as_json();
  }
  void record(const std::string& action) { store_->audit({.action = action}); }
  // Reduces a listing to its sequence numbers. A refused call is reported with its sentence and
  // then read as an empty list, since ASSERT can't be used in a function that returns a value.
  std::vector<std::int64_t> listed(json args) {
    auto answer = dispatcher_.call("audit_list", std::move(args));
    EXPECT_TRUE(answer.ok) << answer.sentence;
    std::vector<std::int64_t> seqs;
    for (const auto& entry : json::parse(answer.ok ? answer.json : "[]")) seqs.push_back(entry["seq"]);
    return seqs;
  }

  // Must stay above dispatcher_, whose initializer takes it: members are built in the order they
  // are declared.
  kernel::States states_;
  kernel::Dispatcher dispatcher_{states_, events_, 1, 1};
};

TEST_F(AuditCommands, OnlyASignedInConsoleAdminMayCall) {
  // The acknowledgement is given a reason because arguments are read first; without one, the
  // answer would be about the missing argument and not about the caller.
  struct Case {
    const char* command;
    json args;
  } cases[] = {{"audit_list", json::object()}, {"audit_verify", json::object()},
               {"audit_ack_tamper", {{"reason", "seal checked"}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(call(c.command, c.args), R"("Sign in first.")");
  }
  sign_in("op-bo");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(call(c.command, c.args), R"("Only a Console Admin can do this. Ask them to sign in.")");
  }
  // Arguments are read before the caller is checked.
  EXPECT_EQ(call("audit_list", {{"limit", "ten"}}),
            R"("The console was given \"limit\" as the text \"ten\", but it needs a whole number.")");
  EXPECT_EQ(call("audit_ack_tamper"),
            R"("The console was not given \"reason\", which this needs.")");
}

TEST_F(AuditCommands, ListPagesBackward) {
  // Entries are numbered from 1, so i = 0 writes entry 1 as device.deleted and the device.saved
  // entries get the even numbers up to 120.
  for (int i = 0; i < 120; ++i) record(i % 2 ? "device.saved" : "device.deleted");
  sign_in("op-ada");  // 121: operator.signed_in
  const auto first = listed(json::object());
  // With no limit given, a page holds 100 of the 121 entries, numbers 121 down to 22.
  ASSERT_EQ(first.size(), 100u);
  EXPECT_EQ(first.front(), 121);
  EXPECT_EQ(first.back(), 22);
  // `before` is exclusive: asking before 22 leaves entries 21 to 1, which is 21 of them.
  EXPECT_EQ(listed({{"before", first.back()}}).size(), 21u);
  // A limit of 0 is raised to 1 and gives the newest entry.
  EXPECT_EQ(listed({{"limit", 0}}), (std::vector<std::int64_t>{121}));
  EXPECT_EQ(listed({{"limit", 1000}}).size(), 121u);
  EXPECT_EQ(listed({{"prefix", "device.s"}, {"limit", 2}}), (std::vector<std::int64_t>{120, 118}));
  // A null argument counts as one not given, so this is the default page again.
  EXPECT_EQ(listed({{"prefix", nullptr}, {"before", nullptr}, {"limit", nullptr}}).size(), 100u);
  EXPECT_EQ(listed({{"before", 1}}), std::vector<std::int64_t>{});

  const std::string text = dispatcher_.call("audit_list", {{"limit", 1}}).json;
  // Checks the raw text, because parsing would lose the key order: seq and id come first, and the
  // closing brace below shows that synced comes last.
  EXPECT_EQ(text.find(R"([{"seq":121,"id":")"), 0u) << text;
  EXPECT_NE(text.find(R"("prev_hash":")"), std::string::npos);
  EXPECT_NE(text.find(R"("synced":false})"), std::string::npos);
}

TEST_F(AuditCommands, VerifyReportsTheChain) {
  sign_in("op-ada");
  record("device.saved");
  // Two entries: the sign-in is the first and device.saved the second.
  EXPECT_EQ(call("audit_verify"), R"({"entries":2,"intact":true,"broken_at":null})");
  {
    // The block gives the lock back before the next command needs the store. The trigger is
    // dropped so that the direct UPDATE of the log can go through.
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute_batch("DROP TRIGGER audit_log_no_edit;").has_value());
    ASSERT_TRUE(locked->execute("UPDATE audit_log SET action = 'device.deleted' WHERE seq = 2").has_value());
  }
  EXPECT_EQ(call("audit_verify"), R"({"entries":2,"intact":false,"broken_at":2})");
}

TEST_F(AuditCommands, AcknowledgingATamperWarning) {
  sign_in("op-ada");
  // No warning exists yet, but the answer is about the blank reason, so the reason is checked
  // before the warning is looked up.
  EXPECT_EQ(call("audit_ack_tamper", {{"reason", "  "}}), R"("Say what was found; it goes into the audit log.")");
  EXPECT_EQ(call("audit_ack_tamper", {{"reason", "seal intact"}}), R"("There is no tamper warning to acknowledge.")");

  // Two detections in a row are settled by one acknowledgement: the second call below finds
  // nothing left.
  record("audit.tamper_detected");
  record("audit.tamper_detected");
  // Read before the acknowledgement, after which there is no open warning to ask for. The lambda
  // ends the lock's scope before the next call.
  const std::string warning_id = [&] {
    auto locked = store_->lock();
    return tamper_warning(locked.connection()).value()->id;
  }();
  EXPECT_EQ(call("audit_ack_tamper", {{"reason", " Checked the cabinet. "}}), "null");
  EXPECT_EQ(call("audit_ack_tamper", {{"reason", "again"}}), R"("There is no tamper warning to acknowledge.")");

  const auto entry = audit_entries().back();
  EXPECT_EQ(entry.action, "audit.tamper_acknowledged");
  EXPECT_EQ(entry.actor_id, "op-ada");
  EXPECT_EQ(entry.actor_role, "console_admin");
  EXPECT_EQ(entry.target, warning_id);
  // The reason is stored as typed, with its outer spaces.
  EXPECT_EQ(entry.reason, " Checked the cabinet. ");
  EXPECT_EQ(entry.approver_id, std::nullopt);
  EXPECT_EQ(entry.app_version, core::product_config().product_details.version);

  // A detection recorded after an acknowledgement opens a new warning.
  record("audit.tamper_detected");
  EXPECT_EQ(call("audit_ack_tamper", {{"reason", "third time"}}), "null");

  // A log that cannot be read is not "no warning", and nothing is acknowledged.
  {
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute_batch("DROP TABLE audit_log;").has_value());
  }
  EXPECT_EQ(call("audit_ack_tamper", {{"reason", "fourth"}}),
            R"("The console's audit log could not be checked for changes made outside the console.")");
}

class HardwareTestAuditCommands : public AuditCommands {
 protected:
  HardwareTestAuditCommands() : AuditCommands(/*hardware_test=*/true) {}
};

// Nobody signs in, so the recorded warning is the only entry when the chain is verified. The
// acknowledgement is then logged under the fixed id hardware-test.
TEST_F(HardwareTestAuditCommands, TheTesterMayCallWithoutSigningIn) {
  record("audit.tamper_detected");
  EXPECT_EQ(call("audit_verify"), R"({"entries":1,"intact":true,"broken_at":null})");
  EXPECT_EQ(call("audit_ack_tamper", {{"reason", "bench"}}), "null");
  EXPECT_EQ(audit_entries().back().actor_id, "hardware-test");
}

}  // namespace
}  // namespace audit
