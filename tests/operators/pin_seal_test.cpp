// The PIN sealing box: the layout of a sealed value, that it is the NaCl box of the seal key with
// its own public key, and every way a sealed value fails to open.
#include "operators/pin_seal.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <vector>

namespace operators {
namespace {

std::vector<std::uint8_t> key(std::uint8_t fill) { return std::vector<std::uint8_t>(32, fill); }

TEST(PinSealBox, RefusesAKeyThatIsNot32Bytes) {
  for (std::size_t size : {0u, 16u, 31u, 33u, 64u}) {
    SCOPED_TRACE(size);
    const std::vector<std::uint8_t> bytes(size, 7);
    auto box = PinSealBox::from_seal_key(bytes);
    ASSERT_FALSE(box.has_value());
    EXPECT_EQ(box.error(), "The PIN key is damaged.");
  }
}

TEST(PinSealBox, SealsWithAFreshNonceAndOpensAgain) {
  auto box = PinSealBox::from_seal_key(key(1));
  ASSERT_TRUE(box.has_value());
  const std::string phc = "$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo";
  auto first = box->seal(phc);
  auto second = box->seal(phc);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 24 + 16 + phc.size());
  EXPECT_NE(std::vector(first->begin(), first->begin() + 24), std::vector(second->begin(), second->begin() + 24));
  EXPECT_EQ(box->open(*first), phc);
  EXPECT_EQ(box->open(*second), phc);
}

// nonce | tag | ciphertext is the secret box (XSalsa20-Poly1305) under HSalsa20(X25519(k, k*G)):
// libsodium's own box with the key's public key opens it.
TEST(PinSealBox, IsTheNaClBoxOfTheKeyWithItsOwnPublicKey) {
  const auto secret = key(9);
  auto box = PinSealBox::from_seal_key(secret);
  ASSERT_TRUE(box.has_value());
  auto sealed = box->seal("pin hash text");
  ASSERT_TRUE(sealed.has_value());

  std::uint8_t public_key[crypto_box_PUBLICKEYBYTES];
  crypto_scalarmult_curve25519_base(public_key, secret.data());
  std::vector<std::uint8_t> opened(sealed->size() - 40);
  ASSERT_EQ(crypto_box_open_easy(opened.data(), sealed->data() + 24, sealed->size() - 24, sealed->data(), public_key,
                                 secret.data()),
            0);
  EXPECT_EQ(std::string(opened.begin(), opened.end()), "pin hash text");
}

TEST(PinSealBox, FailsToOpen) {
  auto box = PinSealBox::from_seal_key(key(1));
  auto other = PinSealBox::from_seal_key(key(2));
  ASSERT_TRUE(box && other);
  const auto sealed = box->seal("$argon2id$text").value();
  auto flipped = [&](std::size_t at) {
    auto bytes = sealed;
    bytes[at] ^= 0x01;
    return bytes;
  };
  std::vector<std::uint8_t> not_utf8 = box->seal(std::string("\xff\xfe", 2)).value();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const PinSealBox* opener;
  } cases[] = {
      {"shorter than 40 bytes", std::vector<std::uint8_t>(sealed.begin(), sealed.begin() + 39), &*box},
      {"nonce altered", flipped(3), &*box},
      {"tag altered", flipped(30), &*box},
      {"ciphertext altered", flipped(41), &*box},
      {"sealed under another key", sealed, &*other},
      {"opens to bytes that are not UTF-8", not_utf8, &*box},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.opener->open(c.bytes), std::nullopt);
  }
  EXPECT_EQ(box->open(box->seal("").value()), "");
}

}  // namespace
}  // namespace operators
