// The console's protocol profile registry (an application state) over the weighing library's Registry, and the device
// configuration hash taken from it.
#include "scale/profile_registry.h"

#include <gtest/gtest.h>

#include "brv_weigh/protocol/builtin.h"
#include "brv_weigh/protocol/profile_json.h"

namespace scale::driver {
namespace {

// The simulator's document under another id and version: a profile whose samples pass.
std::string profile_document(std::string_view id, int version) {
  // Editing the built-in document keeps the rest of it valid, so a refusal in these tests comes
  // from the id, the version or a document broken on purpose.
  nlohmann::json document = nlohmann::json::parse(brv_weigh::protocol::builtin_simulator_profile_json());
  document["id"] = id;
  document["version"] = version;
  return document.dump();
}

TEST(ProfileRegistry, BuildHoldsOnlyTheSimulatorsProfile) {
  auto built = build({});
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ((*built)->len(), 1u);
  EXPECT_NE((*built)->get(SIMULATOR_PROFILE), nullptr);
  EXPECT_EQ((*built)->get("generic-ascii-signed-crlf"), nullptr);

  // One bad document makes the whole build fail, although the one before it is good. Reloading,
  // tested below, keeps the good ones instead.
  auto refused = build({profile_document("acme-1", 1), "{ not a profile"});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("could not parse profile"), std::string::npos) << refused.error();
}

TEST(ProfileRegistry, ReloadKeepsEveryAcceptedDocument) {
  ProfileRegistry profiles;
  struct Case {
    const char* name;
    std::vector<std::string> documents;
    std::size_t refusals;
    // The simulator's profile is counted too: two good documents out of three make 3 held.
    std::size_t held;
  } cases[] = {
      {"not JSON", {"{ not a profile"}, 1, 1},
      {"second of three broken", {profile_document("a", 1), "[]", profile_document("c", 1)}, 1, 3},
      {"two versions", {profile_document("a", 1), profile_document("a", 2)}, 0, 3},
  };
  // The same registry goes through the cases in turn. The last expects 3, the simulator and two
  // versions, so a reload replaces what the one before it left and doesn't add to it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(profiles.reload(c.documents).size(), c.refusals);
    EXPECT_EQ(profiles.current()->len(), c.held);
    EXPECT_NE(profiles.current()->get(SIMULATOR_PROFILE), nullptr);
  }

  // Id and version together identify a profile. The first copy is kept and the second refused,
  // whereas the two versions of `a` above were both accepted.
  EXPECT_EQ(profiles.reload({profile_document("a", 1), profile_document("a", 1)}),
            std::vector<std::string>{"profile `a` version 1 already exists"});
  EXPECT_EQ(profiles.reload({profile_document("dravenley-simulator", 1)}),
            std::vector<std::string>{"profile `dravenley-simulator` version 1 already exists"});
  // The clash was with the built-in profile, which stays; nothing else is left from earlier
  // reloads.
  EXPECT_EQ(profiles.current()->len(), 1u);
}

TEST(ProfileRegistry, ATakenRegistryKeepsItsProfiles) {
  ProfileRegistry profiles;
  ASSERT_TRUE(profiles.reload({profile_document("a", 1)}).empty());
  // The shared pointer keeps this registry alive past the next reload. A reload must put a new
  // registry in place and leave the old one unchanged, or a holder would lose profiles while using
  // them.
  const std::shared_ptr<const Registry> taken = profiles.current();
  ASSERT_TRUE(profiles.reload({}).empty());
  EXPECT_NE(taken->get("a"), nullptr);
  EXPECT_EQ(profiles.current()->get("a"), nullptr);
}

TEST(DeviceConfigHash, FollowsTheSharedRegistry) {
  ProfileRegistry profiles;
  ASSERT_TRUE(profiles.reload({}).empty());
  config::DeviceConfig device = config::migrated_device("COM3", 9600);
  device.weigh_profile = "acme-1";
  // The device names a profile that isn't registered yet. That gives the hash of a device without
  // a profile, not an error.
  const std::string unregistered = config::device_config_hash(device, profiles);
  EXPECT_EQ(unregistered, config::config_hash(device, std::nullopt));

  ASSERT_TRUE(profiles.reload({profile_document("acme-1", 1)}).empty());
  const std::string registered = config::device_config_hash(device, profiles);
  EXPECT_NE(registered, unregistered);
  // The profile's serialized content goes into the hash, so the device's own settings can stay the
  // same while its hash changes.
  EXPECT_EQ(registered, config::config_hash(device, *profiles.current()->get("acme-1")->profile().serialize()));
  EXPECT_EQ(config::device_config_hash(device, profiles), registered);

  ASSERT_TRUE(profiles.reload({profile_document("acme-1", 1), profile_document("acme-1", 2)}).empty());
  // Adding version 2 under the same id is enough to change the hash, though the device was not
  // touched.
  EXPECT_NE(config::device_config_hash(device, profiles), registered);

  // The simulator connection takes the simulator's profile, even though weigh_profile still says
  // acme-1.
  device.connection = config::Connection::simulator;
  EXPECT_EQ(config::device_config_hash(device, profiles),
            config::config_hash(device, *profiles.current()->get(SIMULATOR_PROFILE)->profile().serialize()));
  // A printer has no weighing profile in its hash. The connection is still the simulator here, so
  // the device type is decided first.
  device.device_type = config::DeviceType::printer;
  EXPECT_EQ(config::device_config_hash(device, profiles), config::config_hash(device, std::nullopt));
}

}  // namespace
}  // namespace scale::driver
