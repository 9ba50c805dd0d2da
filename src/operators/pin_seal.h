// File: operators/pin_seal.h
//
// The PIN sealing box: how the console keeps the server's Argon2 PIN hashes (PHC text) in the
// `operators.pin_sealed` column. It is a NaCl box whose secret key is the 32-byte PIN seal key (the
// key store entry `pin-seal-key`) and whose public key is that key's own X25519 public key: the box
// key is HSalsa20, with a zero input block, of the X25519 product of the two (libsodium's
// crypto_box_beforenm). A sealed value is
//
//   bytes 0..23   the nonce, 24 fresh random bytes for every seal
//   bytes 24..39  the Poly1305 tag
//   bytes 40..    the XSalsa20 ciphertext, as long as the text
//
// the secret-box construction (XSalsa20-Poly1305) under the box key.
//
// Thread safety: a built box is immutable; seal and open may run on many threads at once. The key
// material is wiped when the box goes.
//
//   auto box = operators::PinSealBox::from_seal_key(key_bytes);   // "The PIN key is damaged."
//   auto sealed = box->seal(phc_text);
//   std::optional<std::string> phc = box->open(sealed_bytes);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace operators {

// The key store entry that holds the PIN seal key.
inline constexpr std::string_view kPinSealKeyEntry = "pin-seal-key";
inline constexpr std::size_t kPinSealKeyBytes = 32;
inline constexpr std::size_t kSealNonceBytes = 24;
inline constexpr std::size_t kSealTagBytes = 16;

inline constexpr std::string_view kPinKeyDamaged = "The PIN key is damaged.";
inline constexpr std::string_view kPinNotSealed = "The PIN could not be sealed.";

class PinSealBox {
 public:
  // The box of a PIN seal key. Fails with "The PIN key is damaged." unless the key is exactly 32
  // bytes. The intermediate values are wiped before this returns.
  [[nodiscard]] static util::Result<PinSealBox> from_seal_key(std::span<const std::uint8_t> seal_key);

  PinSealBox(PinSealBox&& other) noexcept;
  PinSealBox& operator=(PinSealBox&& other) noexcept;
  PinSealBox(const PinSealBox&) = delete;
  PinSealBox& operator=(const PinSealBox&) = delete;
  ~PinSealBox();

  // The sealed bytes of `text` with a fresh nonce; fails with "The PIN could not be sealed.".
  [[nodiscard]] util::Result<std::vector<std::uint8_t>> seal(std::string_view text) const;

  // The text sealed in `sealed`; none when it is shorter than 40 bytes, its tag does not verify
  // (compared in constant time, before anything is decrypted) or the opened bytes are not UTF-8.
  std::optional<std::string> open(std::span<const std::uint8_t> sealed) const;

 private:
  PinSealBox() = default;
  std::array<std::uint8_t, 32> box_key_{};
};

}  // namespace operators
