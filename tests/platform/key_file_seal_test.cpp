// Sealing key files for one machine and user.
#include "platform/key_file_seal.h"

#include <gtest/gtest.h>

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

TEST(KeyFileSeal, ThisMachineSealsAndOpens) {
  const auto seal = KeyFileSeal::for_this_machine();
  const auto blob = seal.seal("0102");
  if (!blob) GTEST_SKIP() << "this machine has no machine id";
  EXPECT_EQ(KeyFileSeal::for_this_machine().unseal(*blob), "0102");
}

}  // namespace
}  // namespace platform
