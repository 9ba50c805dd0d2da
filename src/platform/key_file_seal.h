// Sealing of key files for this PC and user; stands in for DPAPI.
//
// A sealed blob is a 24-byte nonce followed by libsodium's secretbox (XSalsa20-Poly1305) of the
// text. The box key is BLAKE2b, keyed with a per-user secret, over a fixed label, the machine
// identity (/etc/machine-id) and the user id. The secret is 32 random bytes made at the first start
// and kept outside the data folder, in a file private to the user (seal_secret_file), so a copy of
// the data folder alone opens no key file, nor does a key file copied to another PC or read by
// another user. It is no protection against someone who can read that secret file as this user
// (or as root).
//
// Key files sealed by older versions used the label, machine identity and user id alone (public
// inputs); they still open (`unseal_noting_age` tells so) and the key store seals them again with
// the secret. Once every key file of a folder is sealed with the secret, a mark beside the secret
// (outside the data folder, so the data folder alone cannot undo it) says so, and from then on a
// key file sealed the older way in that folder was put there by someone else.
//
// A seal is a small value; copies behave alike. Thread-safe (const only).
//
//   const auto seal = platform::KeyFileSeal::for_this_machine(platform::seal_secret_file(app_id, env));
//   auto blob = seal.seal("0a1b");          // none when this PC has no machine identity or no secret
//   auto text = seal.unseal(*blob);        // "0a1b"
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app_folders.h"

namespace platform {

// Where the per-user secret is kept: $XDG_CONFIG_HOME (or ~/.config), the folder
// "<app id>-key-seal", the file "secret". Never below the data folder, also when the folders are
// moved with --data-dir. None when no such folder can be named (no HOME).
std::optional<std::filesystem::path> seal_secret_file(std::string_view app_id, const EnvLookup& env);

class KeyFileSeal {
 public:
  // Which inputs the box key comes from (About / Legal tells it).
  enum class Protection {
    machine_and_user,             // the older seal: public inputs only (tests, or no secret)
    machine_user_and_secret,      // with the per-user secret
    unusable,                     // no machine identity, or the secret could not be read or made
  };

  // This PC (/etc/machine-id, else /var/lib/dbus/machine-id), the process's real user id and the
  // secret in `secret_file`, made there at the first call (32 random bytes, mode 0600 in a 0700
  // folder, published whole by a link so two starts never make two secrets). When the secret
  // exists but cannot be read or is not 32 bytes, or cannot be made, the seal cannot seal; it
  // still opens key files sealed the older way.
  static KeyFileSeal for_this_machine(const std::optional<std::filesystem::path>& secret_file);

  // A seal for a given identity, with the older derivation (tests: a copied file must not open
  // under another identity). An empty machine id gives an unusable seal.
  static KeyFileSeal for_identity(std::string_view machine_id, std::uint32_t uid);
  // The same identity with a per-user secret of 32 bytes.
  static KeyFileSeal for_identity(std::string_view machine_id, std::uint32_t uid, std::string_view secret);
  // The same identity with the secret kept in `secret_file`, made there at the first call, as
  // for_this_machine does (tests: a secret and its marks in a folder of the test's own).
  static KeyFileSeal for_identity_keeping_secret_in(std::string_view machine_id, std::uint32_t uid,
                                                    const std::filesystem::path& secret_file);

  KeyFileSeal(const KeyFileSeal&) = default;
  KeyFileSeal& operator=(const KeyFileSeal&) = default;
  ~KeyFileSeal();

  Protection protection() const;
  // The secret's file, when the seal was made for this machine.
  const std::optional<std::filesystem::path>& secret_file() const { return secret_file_; }

  // The sealed blob of `text`; none when this seal cannot seal.
  std::optional<std::string> seal(std::string_view text) const;

  struct Unsealed {
    std::string text;
    bool older_seal = false;  // sealed without the secret: seal it again
  };
  // The text sealed in `blob`, by this seal or the older one of the same identity; none when the
  // blob was sealed by another identity or secret, was altered or is cut short.
  std::optional<Unsealed> unseal_noting_age(std::string_view blob) const;
  std::optional<std::string> unseal(std::string_view blob) const;

  // Whether the mark says every key file of `key_folder` was sealed with the secret. False for a
  // seal without a secret file.
  bool all_sealed_with_secret(const std::filesystem::path& key_folder) const;
  // Sets that mark (a file beside the secret named after the folder); false when it could not be
  // written or this seal has no secret file.
  bool mark_all_sealed_with_secret(const std::filesystem::path& key_folder) const;

 private:
  KeyFileSeal() = default;
  static KeyFileSeal with_secret_file(std::string_view machine_id, std::uint32_t uid,
                                      const std::optional<std::filesystem::path>& secret_file);
  // The mark of `key_folder` beside the secret; none without a secret or its file.
  std::optional<std::filesystem::path> mark_file(const std::filesystem::path& key_folder) const;
  bool identity_ = false;  // the older key below is set
  bool secret_ = false;    // the key below is set
  std::array<unsigned char, 32> key_{};        // label v2, identity, keyed by the secret
  std::array<unsigned char, 32> older_key_{};  // label v1 and identity alone
  std::optional<std::filesystem::path> secret_file_;
  bool secret_missing_ = false;  // a secret file was asked for and could not be used
};

}  // namespace platform
