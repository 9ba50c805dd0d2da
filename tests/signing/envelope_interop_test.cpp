// The signed envelope against a second, independent Ed25519 implementation: OpenSSL's verifies the
// console's signatures (libsodium's) over signed bytes written out by hand here, and a file signed
// by OpenSSL opens.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "signing/envelope.h"
#include "util/hex.h"
#include "util/time_text.h"

namespace signing {
namespace {

// Ed25519 takes a 32-byte seed. Both libraries start from this one, so their keys and signatures
// can be compared directly.
const std::vector<std::uint8_t> kSeed(32, 0x42);

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

bool openssl_verifies(const std::string& public_hex, const std::string& signature_hex, const std::string& message) {
  const auto key_bytes = util::parse_hex(public_hex);
  const auto signature = util::parse_hex(signature_hex);
  PKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key_bytes->data(), key_bytes->size()), &EVP_PKEY_free);
  MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing; OpenSSL expects null here.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // The call gives 1 for a good signature, 0 for a bad one and may give a negative value on other
  // errors, so the result is compared with 1 and not just tested for being nonzero.
  return EVP_DigestVerify(ctx.get(), signature->data(), signature->size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// OpenSSL's raw Ed25519 private key is the 32-byte seed itself, not libsodium's 64-byte secret
// key, which is the seed followed by the public key.
PKey openssl_private_key() {
  return PKey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, kSeed.data(), kSeed.size()), &EVP_PKEY_free);
}

// Checks the chain link by link: the signed text against one written by hand, the public key
// against OpenSSL's, then the signature over the handwritten text.
TEST(EnvelopeInterop, OpensslVerifiesTheCanonicalSignedBytes) {
  const auto key = core::ConsoleSigningKey::from_seed(kSeed).value();
  // The 900 milliseconds must be cut off, not rounded up: the expected text says 09:30:15Z.
  util::ManualClock clock(*util::parse_rfc3339("2025-03-14T09:30:15.900Z"));
  const nlohmann::json source = {{"organization", "Acme"}, {"console", "Gate 2"}};
  // The keys are given out of order, and the values hold a non-ASCII letter and a tab. The
  // expected text has the keys sorted, the letter as plain UTF-8 and the tab as an escape.
  const nlohmann::json payload = {
      {"devices", nlohmann::json::array({{{"name", "Waage \xc3\xa9"}, {"baud", 9600}, {"ratio", 0.5}, {"tab", "a\tb"}}})}};
  const auto envelope = seal(key, kDevices, source, payload, clock);
  ASSERT_TRUE(envelope.has_value()) << envelope.error();

  const std::string public_hex = to_hex(key.public_key());
  // The canonical text, written out apart from the console's JSON writer.
  const std::string expected_bytes =
      "{\"exported_at\":\"2025-03-14T09:30:15Z\",\"format\":\"dravenley-console-export\",\"kind\":\"devices\","
      "\"payload\":{\"devices\":[{\"baud\":9600,\"name\":\"Waage \xc3\xa9\",\"ratio\":0.5,\"tab\":\"a\\tb\"}]},"
      "\"public_key\":\"" + public_hex + "\",\"source\":{\"console\":\"Gate 2\",\"organization\":\"Acme\"}}";
  EXPECT_EQ(signed_bytes(kDevices, envelope->exported_at, source, public_hex, payload), expected_bytes);

  // OpenSSL derives the same public key from the seed and accepts the signature.
  PKey private_key = openssl_private_key();
  std::vector<std::uint8_t> derived(32);
  // `size` goes in as the room in the buffer and comes back as the number of bytes written.
  std::size_t size = derived.size();
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(private_key.get(), derived.data(), &size), 1);
  EXPECT_EQ(util::hex_lower(derived.data(), size), public_hex);
  EXPECT_TRUE(openssl_verifies(public_hex, envelope->signature, expected_bytes));
  // One added space must break the signature, which shows that the helper can also say no.
  EXPECT_FALSE(openssl_verifies(public_hex, envelope->signature, expected_bytes + " "));
}

// The opposite direction: OpenSSL signs, and the console's own `open` has to accept the file.
TEST(EnvelopeInterop, AFileSignedByOpensslOpens) {
  const auto key = core::ConsoleSigningKey::from_seed(kSeed).value();
  const std::string public_hex = to_hex(key.public_key());
  const nlohmann::json payload = {{"devices", nlohmann::json::array()}};
  // The null source is part of the signed text, so it has to match the "source":null in the file
  // below.
  const std::string message = signed_bytes(kDevices, "2025-03-14T09:30:15Z", nullptr, public_hex, payload);

  PKey private_key = openssl_private_key();
  MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  ASSERT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, private_key.get()), 1);
  // An Ed25519 signature is 64 bytes; `length` tells OpenSSL how much room there is.
  std::vector<std::uint8_t> signature(64);
  std::size_t length = signature.size();
  ASSERT_EQ(EVP_DigestSign(ctx.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                           message.size()),
            1);
  // The members stand in the file's order, not the sorted order of the signed text. The file opens
  // because the signed text is rebuilt from the parsed members rather than taken from the file's
  // bytes.
  const std::string file = "{\"format\":\"dravenley-console-export\",\"kind\":\"devices\",\"exported_at\":"
                           "\"2025-03-14T09:30:15Z\",\"source\":null,\"public_key\":\"" + public_hex +
                           "\",\"payload\":{\"devices\":[]},\"signature\":\"" + to_hex(signature) + "\"}";
  const auto opened = open(file, kDevices, public_hex);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // The file's key is also passed to `open` as the console's own, hence true.
  EXPECT_TRUE(opened->from_this_console);
  EXPECT_EQ(opened->payload, payload);
  // The same signature is libsodium's too: Ed25519 is deterministic.
  EXPECT_EQ(to_hex(signature), to_hex(key.sign(std::span(reinterpret_cast<const std::uint8_t*>(message.data()),
                                                          message.size()))));
}

}  // namespace
}  // namespace signing
