/*
 * Wraps libsodium's Ed25519 calls; the pair follows from the seed alone, so one seed gives the
 * same public key each time.
 */
#include "core/signing_key.h"

#include <sodium.h>

namespace core {

util::Result<ConsoleSigningKey> ConsoleSigningKey::from_seed(std::span<const std::uint8_t> seed) {
  // Checked first because libsodium gets a bare pointer and reads 32 bytes regardless.
  if (seed.size() != crypto_sign_SEEDBYTES) return util::fail("The console's signing key is damaged.");
  ConsoleSigningKey key;
  crypto_sign_seed_keypair(key.public_key_.data(), key.secret_key_.data(), seed.data());
  return key;
}

// Unlike a plain memset, sodium_memzero is not optimised away.
ConsoleSigningKey::~ConsoleSigningKey() { sodium_memzero(secret_key_.data(), secret_key_.size()); }

std::array<std::uint8_t, 64> ConsoleSigningKey::sign(std::span<const std::uint8_t> message) const {
  std::array<std::uint8_t, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_key_.data());
  return signature;
}

}  // namespace core
