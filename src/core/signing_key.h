// The console's Ed25519 key pair (RFC 8032), made from the 32-byte `signing-key` entry as its secret
// seed. Exports are signed with it. The secret bytes are overwritten when the key is dropped.
//
// Thread-safe: immutable after construction.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "util/result.h"

namespace core {

class ConsoleSigningKey {
 public:
  // Fails with "The console's signing key is damaged." unless `seed` is exactly 32 bytes.
  [[nodiscard]] static util::Result<ConsoleSigningKey> from_seed(std::span<const std::uint8_t> seed);

  ConsoleSigningKey(const ConsoleSigningKey&) = default;
  ConsoleSigningKey& operator=(const ConsoleSigningKey&) = default;
  ~ConsoleSigningKey();

  const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }

  // The 64-byte detached signature of `message`.
  std::array<std::uint8_t, 64> sign(std::span<const std::uint8_t> message) const;

 private:
  ConsoleSigningKey() = default;
  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};  // libsodium's form: seed then public key
};

}  // namespace core
