// Device seals: the seal hash of today's settings against the newest seal record of the device.
#include "scale/seal.h"

#include <gtest/gtest.h>

#include "core/product_config.h"
#include "operators/fixture.h"
#include "scale/config_hash.h"
#include "scale/module.h"
#include "scale/profile_registry.h"

namespace scale {
namespace {

using nlohmann::json;

// Tests share one registry and one starting device, so a changed result comes from the settings or
// records that the test itself alters.
class DeviceSeals : public operators_test::OperatorsFixture {
 protected:
  DeviceSeals() { device_.name = "Weighbridge"; }

  driver::ProfileRegistry profiles_;

  // What the acknowledgement command records.
  void acknowledge(const config::DeviceConfig& device, const std::string& actor = "op-ada") {
    // The hashes are taken from the device passed in at this moment. A later edit to a copy of it
    // then no longer matches what was recorded.
    const DeviceSeal seal = device_seal(*store_, device, profiles_);
    // "app_version" holds a dummy text, yet tests that acknowledge this way expect a verified
    // seal, so that member plays no part in the check.
    record(device.id, json{{"app_version", "x"}, {"config_hash", seal.config_hash}, {"seal", seal.seal_hash}}, actor);
  }
  // The value is optional so that a record without any new value can be written, and the action
  // can be replaced to write an entry that is no acknowledgement.
  void record(const std::string& target, std::optional<json> value, const std::string& actor = "op-ada",
              std::string action = std::string(kSealAcknowledged)) {
    store_->audit({.action = std::move(action),
                   .actor = audit::Actor{actor, "console_admin"},
                   .target = target,
                   .new_value = std::move(value)});
  }

  config::DeviceConfig device_ = config::migrated_device("COM3", 9600);
};

TEST_F(DeviceSeals, TodaysHashesBindTheVersionAndTheModuleChecksum) {
  const DeviceSeal seal = device_seal(*store_, device_, profiles_);
  // Expected hashes are recomputed rather than written out, so a new product version or module
  // does not break the test. What it fixes is the order: settings first, then that hash with
  // version and checksum.
  EXPECT_EQ(seal.config_hash, config::device_config_hash(device_, profiles_));
  EXPECT_EQ(seal.seal_hash, config::seal_hash(seal.config_hash, core::product_config().product_details.version,
                                              module_checksum()));
}

TEST_F(DeviceSeals, NeverAcknowledgedIsNotVerified) {
  const DeviceSeal seal = device_seal(*store_, device_, profiles_);
  EXPECT_FALSE(seal.verified);
  // The exact text fixes the key order, and shows that a missing time and actor are written as
  // null rather than left out.
  EXPECT_EQ(seal.serialize().dump(),
            R"({"config_hash":")" + seal.config_hash + R"(","seal_hash":")" + seal.seal_hash +
                R"(","verified":false,"verified_at":null,"verified_by":null})");
}

TEST_F(DeviceSeals, AcknowledgedUntilAProtectedSettingChanges) {
  acknowledge(device_);
  const DeviceSeal acknowledged = device_seal(*store_, device_, profiles_);
  EXPECT_TRUE(acknowledged.verified);
  EXPECT_EQ(acknowledged.verified_by, "op-ada");
  // The time is that of the audit entry, not of the check. The acknowledgement was the last write,
  // so it is the back entry.
  EXPECT_EQ(acknowledged.verified_at, audit_entries().back().at);

  config::DeviceConfig renamed = device_;
  renamed.name = "Gate scale";
  renamed.enabled = false;
  // Name and enabled flag stay outside the settings hash, so the old record still matches.
  EXPECT_TRUE(device_seal(*store_, renamed, profiles_).verified);

  config::DeviceConfig faster = device_;
  faster.serial.baud = 19200;
  const DeviceSeal changed = device_seal(*store_, faster, profiles_);
  EXPECT_FALSE(changed.verified);
  // A mismatch clears only the verdict: time and actor still tell who last acknowledged the
  // device.
  EXPECT_EQ(changed.verified_at, acknowledged.verified_at);
  EXPECT_EQ(changed.verified_by, "op-ada");
}

TEST_F(DeviceSeals, ANewVersionOrModuleChecksumUnverifies) {
  acknowledge(device_);
  const DeviceSeal today = device_seal(*store_, device_, profiles_);
  ASSERT_TRUE(today.verified);
  const std::string version = core::product_config().product_details.version;
  for (const auto& [name, seal] : {std::pair{"version", config::seal_hash(today.config_hash, version + ".1", module_checksum())},
                                   std::pair{"checksum", config::seal_hash(today.config_hash, version, std::string(64, '0'))}}) {
    SCOPED_TRACE(name);
    // seal_state takes both hashes ready made, so another version or checksum can be tried without
    // touching the product configuration.
    EXPECT_FALSE(seal_state(*store_, device_.id, today.config_hash, seal).verified);
  }
}

TEST_F(DeviceSeals, OnlyTheNewestRecordCounts) {
  acknowledge(device_);
  config::DeviceConfig other = device_;
  other.serial.baud = 19200;
  acknowledge(other, "op-bo");
  // The first record would still match these settings, but the one by op-bo is newer and decides
  // alone.
  EXPECT_FALSE(device_seal(*store_, device_, profiles_).verified);  // back at the first settings
  EXPECT_TRUE(device_seal(*store_, other, profiles_).verified);
  EXPECT_EQ(device_seal(*store_, device_, profiles_).verified_by, "op-bo");
}

TEST_F(DeviceSeals, ARecordWithoutATextSealDoesNotVerify) {
  // Two of the cases carry this correct hash in the wrong shape, so they fail for their shape and
  // not for a wrong value.
  const std::string seal = device_seal(*store_, device_, profiles_).seal_hash;
  struct Case {
    const char* name;
    std::optional<json> value;
  } cases[] = {{"no seal member", json{{"config_hash", "x"}}},
               {"a number", json{{"seal", 7}}},
               {"not an object", json::array({seal})},
               {"a text", json(seal)},
               {"no value", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Records pile up over the loop. Since the newest one counts, each pass still judges its own
    // case.
    record(device_.id, c.value);
    const DeviceSeal state = device_seal(*store_, device_, profiles_);
    EXPECT_FALSE(state.verified);
    // A time is present, which proves that the record was found and then rejected.
    EXPECT_TRUE(state.verified_at.has_value());
  }
}

TEST_F(DeviceSeals, OtherDevicesAndOtherActionsAreNotRead) {
  // Both records hold the matching hash, so a query that forgot to filter by target or by action
  // would verify here.
  const std::string seal = device_seal(*store_, device_, profiles_).seal_hash;
  record("another-device", json{{"seal", seal}});
  record(device_.id, json{{"seal", seal}}, "op-ada", "device.updated");
  const DeviceSeal state = device_seal(*store_, device_, profiles_);
  EXPECT_FALSE(state.verified);
  // No time means that no record was picked at all, unlike a record that was found but does not
  // match.
  EXPECT_FALSE(state.verified_at.has_value());
}

TEST(DeviceSealsWithoutTheDatabase, AnUnreadableLogShowsNotVerified) {
  auto db = core::Connection::open(":memory:");  // no schema: the query cannot be prepared
  ASSERT_TRUE(db.has_value());
  vehicle::Store store(std::move(*db));
  driver::ProfileRegistry profiles;
  const DeviceSeal seal = device_seal(store, config::migrated_device("COM3", 9600), profiles);
  // The failed query surfaces as the same state as a device never acknowledged, so a caller gets a
  // plain "not verified" and no error to handle.
  EXPECT_FALSE(seal.verified);
  EXPECT_FALSE(seal.verified_at.has_value());
  EXPECT_FALSE(seal.verified_by.has_value());
}

}  // namespace
}  // namespace scale
