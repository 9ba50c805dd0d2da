// The key store: the console's secrets (named byte values) outside its database and settings,
// either in sealed key files in the key folder or in the system's credential store.
//
// Both back ends hold a value as lower-case hexadecimal text. The kind decides where new values go;
// a get looks in both, the kind's own first. Every failure is one operator-facing sentence.
//
// Thread-safety: a KeyStore is a small value (folder, kind, back ends); copies behave alike and may
// be used from any thread at once. Puts of key files are serialised across the process, so two
// puts of one entry never share the `.key.new` file.
//
//   core::KeyStore store(data / "keys", core::KeyStoreKind::file,
//                        core::credentials_for_this_build(platform::secret_service_credential_store()),
//                        platform::KeyFileSeal::for_this_machine(secret_file));
//   auto key = store.get_or_create("signing-key");   // key->value, key->created
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/credential_store.h"
#include "platform/key_file_seal.h"
#include "util/result.h"

namespace core {

// The application identifier: names the per-user folders and the credential service.
inline constexpr std::string_view kApplicationIdentifier = "com.brevant.dravenley-control-console";
// The hardware-test program's own identifier, so it never opens a console's folders or credentials.
inline constexpr std::string_view kHardwareTestIdentifier = "com.brevant.dravenley-hardware-test";

// kHardwareTestIdentifier in the hardware-test build (the product configuration's `hardware_test`),
// else kApplicationIdentifier: what this program's per-user folders are named after
// (platform::resolve_app_folders).
std::string_view application_identifier_for_this_build();

// Where new values go: key files ("file") or the credential store ("os").
enum class KeyStoreKind { file, os };

std::string_view key_store_kind_text(KeyStoreKind kind);
// "file" or "os", exactly; anything else is none.
std::optional<KeyStoreKind> key_store_kind_from_text(std::string_view text);

// ---- The credential store, usable without a KeyStore (setup's probe) ----

// The credential store and the service name under which this build keeps its entries.
struct Credentials {
  std::shared_ptr<platform::CredentialStore> store;  // never null
  std::string service;
};

// The application identifier, or "com.brevant.dravenley-hardware-test" for the hardware-test build,
// so the two builds never see each other's credentials.
std::string_view credential_service_name(bool hardware_test);

// `store` under the service name of this build (the product configuration's `hardware_test`).
Credentials credentials_for_this_build(std::shared_ptr<platform::CredentialStore> store);

// The text of a credential; none when there is none. Fails with
// "The system key store is not available: {}" or "The system key store could not be read: {}".
[[nodiscard]] util::Result<std::optional<std::string>> credential_get(const Credentials& credentials,
                                                                      std::string_view name);

// Stores `text` as it is. Fails with "... is not available: {}" or
// "The system key store could not be written: {}".
[[nodiscard]] util::Status credential_put(const Credentials& credentials, std::string_view name,
                                          std::string_view text);

// Deletes a credential; a missing one counts as deleted. Fails with "... is not available: {}" or
// "The system key store could not be changed: {}".
[[nodiscard]] util::Status credential_delete(const Credentials& credentials, std::string_view name);

// Setup's choice of back end for a new installation: writes "1" as `keystore-probe`, reads it back
// and, only when the text is "1", deletes it. `os` when all three succeed, else `file` (after a
// failed put nothing more is tried). Failures are never reported; a probe entry left behind stays.
KeyStoreKind probe_key_store_kind(const Credentials& credentials);

// ---- Key files ----

// The text sealed in `<key_folder>/<name>.key`; none when there is no such file. Fails with
// 'The key file for "{name}" could not be read.', '... could not be opened on this PC.' (sealed
// elsewhere, altered) or '... is damaged.' (not UTF-8). A name that is not a plain file name is
// refused with the read sentence.
[[nodiscard]] util::Result<std::optional<std::string>> read_key_file(const std::filesystem::path& key_folder,
                                                                     std::string_view name,
                                                                     const platform::KeyFileSeal& seal);

// ---- The key store ----

using KeyBytes = std::vector<std::uint8_t>;

class KeyStore {
 public:
  // `key_folder` is the data folder's `keys`; it is made at the first put of a key file.
  KeyStore(std::filesystem::path key_folder, KeyStoreKind kind, Credentials credentials, platform::KeyFileSeal seal);

  KeyStoreKind kind() const { return kind_; }
  const std::filesystem::path& key_folder() const { return key_folder_; }
  const Credentials& credentials() const { return credentials_; }

  // Stores `value` in the kind's own back end only. Key files: created 0600 in a 0700 folder,
  // written as `<name>.key.new` (made anew: whatever stood at that name, a link included, is
  // removed unfollowed), flushed and renamed over `<name>.key`. Fails with
  // "The console's key folder could not be created.", "The key could not be sealed on this PC.",
  // "The key file could not be written.", "The key file could not be saved." or a credential
  // sentence.
  [[nodiscard]] util::Status put(std::string_view name, std::span<const std::uint8_t> value) const;

  // The value: the own back end's when it has one, else the other's; none only when neither has
  // the entry. The own back end's failure is given when the other has no value; the other back
  // end's failure is given too when the own has no entry, except a credential store that is not
  // there at all (no session bus, no Secret Service), which holds nothing. Stored text that is not
  // hexadecimal pairs fails with 'The saved key "{name}" is damaged.'. A key file sealed the older
  // way (without the per-user secret, platform/key_file_seal.h) is sealed again with the secret
  // while it is read; a failure of that leaves the older file, logs one line and still gives the
  // value.
  [[nodiscard]] util::Result<std::optional<KeyBytes>> get(std::string_view name) const;

  struct Value {
    KeyBytes value;
    bool created = false;  // true: 32 new random bytes, stored by this call
  };

  // The existing value as it is (any length), or 32 new random bytes stored under `name`. A failed
  // get is given back as it is and nothing is made, so an entry that could not be read is never
  // replaced.
  [[nodiscard]] util::Result<Value> get_or_create(std::string_view name) const;

  // Deletes the key file (any failure ignored) and, with kind `os`, the credential, whose failure
  // is the result. A credential already gone counts as removed.
  [[nodiscard]] util::Status remove(std::string_view name) const;

  // Seals again with the secret every key file of the folder still sealed the older way, then,
  // when none is left, marks the folder as sealed with the secret (platform/key_file_seal.h): from
  // then on a key file sealed the older way there is refused by get (set aside beside itself as
  // "<name>.key.refused-<UTC time>", read as no entry, and named by refused_key_files). False when
  // the mark is not set (no secret, or a file left sealed the older way).
  bool seal_all_with_secret() const;

  // True when the key folder was sealed under another person's or home folder's secret: this seal
  // has its own secret (platform/key_file_seal.h), it never marked the folder as sealed with it,
  // the folder holds key files, and not one of them opens. A key file that is merely damaged
  // beside others that open, or a folder this secret once sealed, is not such a folder.
  bool sealed_under_another_secret() const;

  // The key files get refused since this store (or a copy of it) was made, in the order refused.
  std::vector<std::string> refused_key_files() const;

  // How key files are sealed (About / Legal tells it).
  platform::KeyFileSeal::Protection file_protection() const { return seal_.protection(); }
  const std::optional<std::filesystem::path>& seal_secret_file() const { return seal_.secret_file(); }

 private:
  util::Status put_key_file(std::string_view name, const std::string& text) const;
  void reseal_key_file(std::string_view name, const std::string& text) const;
  // Moves an older-sealed key file aside and notes its name.
  void refuse_key_file(std::string_view name) const;

  struct Refused {
    std::mutex mutex;
    std::vector<std::string> names;  // guarded by mutex
  };

  std::filesystem::path key_folder_;
  KeyStoreKind kind_;
  Credentials credentials_;
  platform::KeyFileSeal seal_;
  std::shared_ptr<Refused> refused_ = std::make_shared<Refused>();  // shared by every copy
};

}  // namespace core
