// The seal acknowledgement command: who may acknowledge, what it records and answers.
#include "devices/seal_ack.h"

#include "core/product_config.h"
#include "devices/fixture.h"

namespace devices {
namespace {

using namespace devices_test;

class SealAck : public DevicesFixture {
 protected:
  // The scale is saved before anyone signs in, so each test begins with one known device and no
  // caller.
  SealAck() { save_devices({serial_scale("wb", "Weighbridge")}); }
  kernel::Answer ack(const char* id, const char* reason = "stamp checked") {
    return call("device_seal_ack", {{"id", id}, {"reason", reason}});
  }
};

TEST_F(SealAck, OnlyAConsoleAdminAndOnlyASavedDevice) {
  // The three refusals go from no caller to the wrong role to an unknown id, and the final loop
  // checks that none of them left an acknowledgement in the log.
  EXPECT_EQ(ack("wb").sentence, "Sign in first.");
  sign_in("op-bo");
  EXPECT_EQ(ack("wb").sentence, "Only a Console Admin can do this. Ask them to sign in.");
  sign_in("op-ada");
  EXPECT_EQ(ack("nothing").sentence, "That hardware entry was not found.");
  for (const auto& entry : audit_entries()) EXPECT_NE(entry.action, "seal.acknowledged");
}

TEST_F(SealAck, RecordsTheSealAndAnswersItVerified) {
  sign_in("op-ada");
  // The second round acknowledges a seal that is already acknowledged, which has to work just the
  // same.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const char* reason = round == 1 ? "stamp checked" : "";  // an empty reason is accepted
    const auto answer = ack("wb", reason);
    ASSERT_TRUE(answer.ok) << answer.sentence;
    const Json seal = Json::parse(answer.json);
    const auto entry = audit_entries().back();
    // The whole text is compared, so key order and extra keys count too. The hashes are read from
    // the answer itself and only have to agree with the audit entry; the time must be the entry's
    // own.
    EXPECT_EQ(answer.json, "{\"config_hash\":\"" + seal["config_hash"].get<std::string>() + "\",\"seal_hash\":\"" +
                               seal["seal_hash"].get<std::string>() + "\",\"verified\":true,\"verified_at\":\"" +
                               entry.at + "\",\"verified_by\":\"op-ada\"}");
    EXPECT_EQ(entry.action, "seal.acknowledged");
    EXPECT_EQ(entry.target, "wb");
    EXPECT_EQ(entry.actor_id, "op-ada");
    // The audit log keeps a blank reason as none.
    EXPECT_EQ(entry.reason, round == 1 ? std::optional<std::string>(reason) : std::nullopt);
    EXPECT_FALSE(entry.approver_id.has_value());
    EXPECT_FALSE(entry.old_value.has_value());
    EXPECT_EQ(entry.new_value, Json({{"app_version", core::product_config().product_details.version},
                                     {"config_hash", seal["config_hash"]},
                                     {"seal", seal["seal_hash"]}}));
  }
  std::size_t records = 0;
  for (const auto& entry : audit_entries()) records += entry.action == "seal.acknowledged" ? 1 : 0;
  // Acknowledging again adds a second record and does not replace the first.
  EXPECT_EQ(records, 2u);
}

}  // namespace
}  // namespace devices
