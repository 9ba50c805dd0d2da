// Sealing key files for one machine and user.
#include "platform/key_file_seal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "core/temp_folder.h"

namespace platform {
namespace {

TEST(KeyFileSeal, OpensOnlyUnderTheIdentityThatSealed) {
  const auto seal = KeyFileSeal::for_identity("3d1219c7c4c5404aaa1f6d2a48adfda4", 1000);
  const auto blob = seal.seal("00ab7fff");
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->find("00ab7fff"), std::string::npos);
  EXPECT_EQ(seal.unseal(*blob), "00ab7fff");
  EXPECT_EQ(KeyFileSeal::for_identity("3d1219c7c4c5404aaa1f6d2a48adfda4", 1000).unseal(*blob), "00ab7fff");
  struct Case {
    const char* name;
    KeyFileSeal other;
  } others[] = {
      {"another machine", KeyFileSeal::for_identity("0000000000000000000000000000000a", 1000)},
      {"another user", KeyFileSeal::for_identity("3d1219c7c4c5404aaa1f6d2a48adfda4", 1001)},
  };
  for (const auto& c : others) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.other.unseal(*blob), std::nullopt);
  }
}

TEST(KeyFileSeal, RefusesAlteredAndShortBlobs) {
  const auto seal = KeyFileSeal::for_identity("machine", 0);
  auto blob = *seal.seal("abcd");
  std::string altered = blob;
  altered.back() ^= 1;
  EXPECT_EQ(seal.unseal(altered), std::nullopt);
  EXPECT_EQ(seal.unseal(blob.substr(0, 39)), std::nullopt);
  EXPECT_EQ(seal.unseal(""), std::nullopt);
  // An empty text seals to a blob that opens to the empty text.
  EXPECT_EQ(seal.unseal(*seal.seal("")), "");
  // Two seals of one text differ (a fresh nonce each time).
  EXPECT_NE(*seal.seal("abcd"), blob);
}

TEST(KeyFileSeal, WithoutAMachineIdentityNothingSealsOrOpens) {
  const auto unusable = KeyFileSeal::for_identity("", 1000);
  EXPECT_EQ(unusable.seal("ab"), std::nullopt);
  EXPECT_EQ(unusable.unseal(*KeyFileSeal::for_identity("m", 1).seal("ab")), std::nullopt);
}

// The secret's file in a fresh folder; removed with the folder.
struct SecretFolder {
  core_test::TempFolder root{"seal-secret"};
  std::filesystem::path file() const { return root.path() / "config" / "app-key-seal" / "secret"; }
};

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(KeyFileSeal, ThisMachineMakesAPrivateSecretOnceAndSealsWithIt) {
  SecretFolder folder;
  const auto seal = KeyFileSeal::for_this_machine(folder.file());
  if (seal.protection() == KeyFileSeal::Protection::unusable && !std::filesystem::exists(folder.file()))
    GTEST_SKIP() << "this machine has no machine id";
  EXPECT_EQ(seal.protection(), KeyFileSeal::Protection::machine_user_and_secret);
  EXPECT_EQ(std::filesystem::file_size(folder.file()), 32u);
  EXPECT_EQ(mode_of(folder.file()), 0600u);
  EXPECT_EQ(mode_of(folder.file().parent_path()), 0700u);
  const std::string secret = core_test::read_bytes(folder.file());
  const auto blob = seal.seal("0102");
  ASSERT_TRUE(blob);
  // The next start reads the same secret and opens what this one sealed.
  EXPECT_EQ(KeyFileSeal::for_this_machine(folder.file()).unseal(*blob), "0102");
  EXPECT_EQ(core_test::read_bytes(folder.file()), secret);
  // Only the secret's own file is left in its folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.file().parent_path()),
                          std::filesystem::directory_iterator()), 1);
}

TEST(KeyFileSeal, StartsRacingForTheFirstSecretAgreeOnOne) {
  SecretFolder folder;
  std::vector<std::optional<KeyFileSeal>> seals(8);
  {
    std::vector<std::jthread> starts;
    for (auto& seal : seals) starts.emplace_back([&seal, &folder] { seal.emplace(KeyFileSeal::for_this_machine(folder.file())); });
  }
  if (seals[0]->protection() == KeyFileSeal::Protection::unusable) GTEST_SKIP() << "this machine has no machine id";
  const auto blob = seals[0]->seal("ab");
  for (const auto& seal : seals) EXPECT_EQ(seal->unseal(*blob), "ab");
}

// What someone holding a copy of the data folder can compute: the label, the machine id (readable
// by anyone on the PC) and the user id. Without the secret no key file opens.
TEST(KeyFileSeal, PublicInputsAloneOpenNothingSealedWithTheSecret) {
  const std::string secret(32, '\x5a');
  const auto seal = KeyFileSeal::for_identity("3d1219c7c4c5404aaa1f6d2a48adfda4", 1000, secret);
  EXPECT_EQ(seal.protection(), KeyFileSeal::Protection::machine_user_and_secret);
  const auto blob = seal.seal("00ab7fff");
  ASSERT_TRUE(blob);
  EXPECT_EQ(seal.unseal(*blob), "00ab7fff");
  struct Case {
    const char* name;
    KeyFileSeal other;
  } others[] = {
      {"public inputs only", KeyFileSeal::for_identity("3d1219c7c4c5404aaa1f6d2a48adfda4", 1000)},
      {"another secret", KeyFileSeal::for_identity("3d1219c7c4c5404aaa1f6d2a48adfda4", 1000, std::string(32, 'b'))},
      {"another machine", KeyFileSeal::for_identity("0000000000000000000000000000000a", 1000, secret)},
  };
  for (const auto& c : others) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.other.unseal(*blob), std::nullopt);
  }
}

TEST(KeyFileSeal, AnOlderKeyFileOpensAndAsksToBeSealedAgain) {
  const auto older = KeyFileSeal::for_identity("machine", 1000);
  EXPECT_EQ(older.protection(), KeyFileSeal::Protection::machine_and_user);
  const auto blob = *older.seal("cafe");
  const auto with_secret = KeyFileSeal::for_identity("machine", 1000, std::string(32, 's'));
  const auto opened = with_secret.unseal_noting_age(blob);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->text, "cafe");
  EXPECT_TRUE(opened->older_seal);
  const auto current = with_secret.unseal_noting_age(*with_secret.seal("cafe"));
  ASSERT_TRUE(current);
  EXPECT_FALSE(current->older_seal);
  // Without a secret the older seal is the current one.
  EXPECT_FALSE(older.unseal_noting_age(blob)->older_seal);
}

TEST(KeyFileSeal, ADamagedSecretSealsNothingAndIsNeverReplaced) {
  SecretFolder folder;
  std::filesystem::create_directories(folder.file().parent_path());
  core_test::write_bytes(folder.file(), "short");
  const auto seal = KeyFileSeal::for_this_machine(folder.file());
  EXPECT_EQ(seal.protection(), KeyFileSeal::Protection::unusable);
  EXPECT_EQ(seal.seal("ab"), std::nullopt);
  EXPECT_EQ(core_test::read_bytes(folder.file()), "short");  // never replaced
}

}  // namespace
}  // namespace platform
