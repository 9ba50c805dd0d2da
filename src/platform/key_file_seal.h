// Sealing of key files for this PC and user; stands in for DPAPI.
//
// A sealed blob is a 24-byte nonce followed by libsodium's secretbox (XSalsa20-Poly1305) of the
// text. The box key is BLAKE2b over a fixed label, the machine identity (/etc/machine-id) and the
// user id, so a key file copied to another PC, or read by another user, does not open. This keeps
// a copied file useless; it is no protection against someone who can read this PC's machine id
// as this user.
//
// A seal is a small value; copies behave alike. Thread-safe (const only).
//
//   const auto seal = platform::KeyFileSeal::for_this_machine();
//   auto blob = seal.seal("0a1b");          // none when this PC has no machine identity
//   auto text = seal.unseal(*blob);        // "0a1b"
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class KeyFileSeal {
 public:
  // This PC (/etc/machine-id, else /var/lib/dbus/machine-id) and the process's real user id. When
  // neither file gives an identity the seal is unusable: seal and unseal give none.
  static KeyFileSeal for_this_machine();

  // A seal for a given identity (tests: a copied file must not open under another identity).
  // An empty machine id gives an unusable seal.
  static KeyFileSeal for_identity(std::string_view machine_id, std::uint32_t uid);

  KeyFileSeal(const KeyFileSeal&) = default;
  KeyFileSeal& operator=(const KeyFileSeal&) = default;
  ~KeyFileSeal();

  // The sealed blob of `text`; none when this seal is unusable.
  std::optional<std::string> seal(std::string_view text) const;

  // The text sealed in `blob`; none when the blob was not sealed by this identity, was altered or
  // is cut short, or when this seal is unusable.
  std::optional<std::string> unseal(std::string_view blob) const;

 private:
  KeyFileSeal() = default;
  bool usable_ = false;
  std::array<unsigned char, 32> key_{};
};

}  // namespace platform
