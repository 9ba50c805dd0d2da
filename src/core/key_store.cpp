/*
 * Stores named secrets as hexadecimal text in one of two back ends, sealed key files or the
 * system's credential store, and finds them again in either. A put goes to the back end of the
 * store's kind; a get asks that one first and the other only when it yields no value. Key files
 * pass through put_key_file and read_key_file_noting_age, which also tells whether a file carries
 * the older seal. What follows from that depends on the folder's mark: before seal_all_with_secret
 * has set it, get seals such a file again, and afterwards get refuses it. Copies of a KeyStore
 * share the list of refused names.
 */
#include "core/key_store.h"

#include <fmt/format.h>
#include <sodium.h>

#include <mutex>
#include <system_error>
#include <utility>

#include "core/product_config.h"
#include "core/relative_names.h"
#include "platform/file_io.h"
#include "util/hex.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time_text.h"

namespace core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProbeEntry = "keystore-probe";

// Serialises every key-file put in the process: puts of one entry share the `.key.new` file.
std::mutex& key_file_write_mutex() {
  static std::mutex mutex;
  return mutex;
}

// An unavailable store gets its own wording and the caller's sentence is dropped; for every other
// kind the sentence says which operation failed.
std::unexpected<std::string> credential_failure(const platform::CredentialError& error, std::string_view sentence) {
  if (error.kind == platform::CredentialError::Kind::unavailable)
    return util::fail(fmt::format("The system key store is not available: {}", error.description));
  return util::fail(fmt::format("{}: {}", sentence, error.description));
}

// What one back end answered for an entry.
struct Lookup {
  util::Result<std::optional<std::string>> text;
  bool store_missing = false;  // a credential store that is not there at all: it holds nothing
};

Lookup credential_lookup(const Credentials& credentials, std::string_view name) {
  auto text = credentials.store->get(credentials.service, name);
  if (text) return {std::move(*text)};
  // Kept beside the error so that get can tell a store that does not exist, which cannot hold the
  // entry, from one that failed to answer and might.
  const bool missing = text.error().kind == platform::CredentialError::Kind::unavailable;
  return {credential_failure(text.error(), "The system key store could not be read"), missing};
}

util::Result<KeyBytes> bytes_from_text(std::string_view name, std::string_view text) {
  // White space around the stored text is tolerated. The failure names the entry but does not
  // quote the text, which may be most of a key.
  auto bytes = util::parse_hex(util::trim_white_space(text));
  if (!bytes) return util::fail(fmt::format("The saved key \"{}\" is damaged.", name));
  return *std::move(bytes);
}

}  // namespace

std::string_view key_store_kind_text(KeyStoreKind kind) { return kind == KeyStoreKind::os ? "os" : "file"; }

std::optional<KeyStoreKind> key_store_kind_from_text(std::string_view text) {
  if (text == "file") return KeyStoreKind::file;
  if (text == "os") return KeyStoreKind::os;
  return std::nullopt;
}

std::string_view credential_service_name(bool hardware_test) {
  return hardware_test ? kHardwareTestIdentifier : kApplicationIdentifier;
}

// Folders and credentials take their name from the same function, so the two cannot drift apart
// between builds.
std::string_view application_identifier_for_this_build() {
  return credential_service_name(product_config().product_details.hardware_test);
}

Credentials credentials_for_this_build(std::shared_ptr<platform::CredentialStore> store) {
  return {std::move(store), std::string(credential_service_name(product_config().product_details.hardware_test))};
}

util::Result<std::optional<std::string>> credential_get(const Credentials& credentials, std::string_view name) {
  return std::move(credential_lookup(credentials, name).text);
}

util::Status credential_put(const Credentials& credentials, std::string_view name, std::string_view text) {
  auto stored = credentials.store->put(credentials.service, name, text);
  if (!stored) return credential_failure(stored.error(), "The system key store could not be written");
  return {};
}

util::Status credential_delete(const Credentials& credentials, std::string_view name) {
  auto deleted = credentials.store->remove(credentials.service, name);
  if (!deleted) return credential_failure(deleted.error(), "The system key store could not be changed");
  return {};
}

KeyStoreKind probe_key_store_kind(const Credentials& credentials) {
  if (!credential_put(credentials, kProbeEntry, "1")) return KeyStoreKind::file;
  auto text = credential_get(credentials, kProbeEntry);
  // An absent entry is unequal to "1" as well, so a store that accepts the put but does not keep
  // the text is turned down too.
  if (!text || *text != std::optional<std::string>("1")) return KeyStoreKind::file;
  if (!credential_delete(credentials, kProbeEntry)) return KeyStoreKind::file;
  return KeyStoreKind::os;
}

namespace {

// read_key_file, and whether the file was sealed the older way (without the per-user secret).
util::Result<std::optional<platform::KeyFileSeal::Unsealed>> read_key_file_noting_age(
    const fs::path& key_folder, std::string_view name, const platform::KeyFileSeal& seal) {
  using Found = std::optional<platform::KeyFileSeal::Unsealed>;
  // Checked before the name becomes part of a path, so a name that is not plain is never looked up
  // on the disk.
  if (!is_plain_name(name)) return util::fail(fmt::format("The key file for \"{}\" could not be read.", name));
  const fs::path path = key_folder / (std::string(name) + ".key");
  std::error_code error;
  (void)fs::status(path, error);
  if (error) return Found();
  auto blob = platform::read_file(path);
  if (!blob) return util::fail(fmt::format("The key file for \"{}\" could not be read.", name));
  auto unsealed = seal.unseal_noting_age(*blob);
  if (!unsealed) return util::fail(fmt::format("The key file for \"{}\" could not be opened on this PC.", name));
  // The seal opened, so the file belongs to this PC; text that is not UTF-8 is therefore reported
  // as damage and not as a foreign file.
  if (!util::is_valid_utf8(unsealed->text))
    return util::fail(fmt::format("The key file for \"{}\" is damaged.", name));
  return Found(std::move(*unsealed));
}

}  // namespace

util::Result<std::optional<std::string>> read_key_file(const fs::path& key_folder, std::string_view name,
                                                       const platform::KeyFileSeal& seal) {
  // Drops the age of the seal: a caller of this function neither seals an older file again nor
  // refuses it. Only get does that.
  UTIL_ASSIGN_OR_RETURN(auto found, read_key_file_noting_age(key_folder, name, seal));
  if (!found) return std::optional<std::string>();
  return std::optional<std::string>(std::move(found->text));
}

KeyStore::KeyStore(fs::path key_folder, KeyStoreKind kind, Credentials credentials, platform::KeyFileSeal seal)
    : key_folder_(std::move(key_folder)), kind_(kind), credentials_(std::move(credentials)), seal_(std::move(seal)) {}

util::Status KeyStore::put(std::string_view name, std::span<const std::uint8_t> value) const {
  // Both back ends receive the same form: the bytes 0x0a 0xff become the four characters "0aff",
  // which get parses back whichever back end held them.
  const std::string text = util::hex_lower(value.data(), value.size());
  if (kind_ == KeyStoreKind::os) return credential_put(credentials_, name, text);
  return put_key_file(name, text);
}

util::Status KeyStore::put_key_file(std::string_view name, const std::string& text) const {
  if (!is_plain_name(name)) return util::fail("The key file could not be written.");
  if (!platform::create_private_folder(key_folder_))
    return util::fail("The console's key folder could not be created.");
  auto sealed = seal_.seal(text);
  // An empty result counts as a failure, so an empty file can never replace a key that still
  // opens.
  if (!sealed || sealed->empty()) return util::fail("The key could not be sealed on this PC.");
  const fs::path final_path = key_folder_ / (std::string(name) + ".key");
  const fs::path new_path = key_folder_ / (std::string(name) + ".key.new");
  // Held over both the write and the rename. Released between them, a second put of the same name
  // could replace the `.key.new` file, and the first would then move the other's value into place.
  // Sealing is done before, outside the lock.
  std::lock_guard lock(key_file_write_mutex());
  // Made anew, never through a link standing at its name, so a key is written nowhere else.
  if (!platform::write_new_file_synced(new_path, *sealed, 0600))
    return util::fail("The key file could not be written.");
  if (!platform::rename_synced(new_path, final_path)) return util::fail("The key file could not be saved.");
  return {};
}

// Gives no result because its caller, get, already holds the value: a read must not fail just
// because the file could not be improved.
void KeyStore::reseal_key_file(std::string_view name, const std::string& text) const {
  // The older file is replaced by the rename only once the new one is whole on the disk, so a
  // failure leaves the older file, which keeps opening.
  if (auto resealed = put_key_file(name, text); !resealed)
    util::log_line("key store: the key file for \"{}\" could not be sealed again with this user's secret: {}",
                   name, resealed.error());
}

// Renames the file and does not delete it, so it can still be examined. Once it has moved, the
// next get finds no key file under this name and a new key can be put there.
void KeyStore::refuse_key_file(std::string_view name) const {
  const fs::path path = key_folder_ / (std::string(name) + ".key");
  std::string stamp = util::rfc3339_seconds(util::system_clock().now());
  // Colons are not allowed in Windows file names; a time of 10:20:30 becomes 102030.
  std::erase(stamp, ':');
  fs::path kept = path;
  kept += ".refused-" + stamp;
  std::error_code probe;
  // Two refusals of one name within a second would get the same stamp, so a number is added, up to
  // 99. symlink_status makes a link with a missing target count as a taken name too.
  for (int attempt = 1; fs::exists(fs::symlink_status(kept, probe)) && attempt < 100; ++attempt) {
    kept = path;
    kept += fmt::format(".refused-{}-{}", stamp, attempt);
  }
  std::error_code error;
  fs::rename(path, kept, error);
  util::log_line(
      "key store: the key file for \"{}\" was sealed without this user's secret after every key file had been "
      "sealed with it, so it was not used; {}",
      name, error ? "it could not be moved aside: " + error.message() : "it was kept as " + kept.string());
  // The name is noted even when the rename failed. The file then still stands in its place, so a
  // later get refuses it again and the name appears in the list twice.
  std::lock_guard lock(refused_->mutex);
  refused_->names.emplace_back(name);
}

std::vector<std::string> KeyStore::refused_key_files() const {
  // The list is copied under the lock, so the caller can go through it while another thread
  // refuses a file.
  std::lock_guard lock(refused_->mutex);
  return refused_->names;
}

// Without the secret there is nothing better to seal with, so the folder stays unmarked and get
// goes on accepting older files. Once the mark is set, a further call returns before reading any
// key file.
bool KeyStore::seal_all_with_secret() const {
  if (seal_.protection() != platform::KeyFileSeal::Protection::machine_user_and_secret) return false;
  if (seal_.all_sealed_with_secret(key_folder_)) return true;
  std::error_code error;
  bool all_sealed = true;
  for (fs::directory_iterator it(key_folder_, error), end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    // extension() sees only the last part: "a.key.new" gives ".new" and a file set aside gives
    // ".refused-…", so leftovers and refused files are both passed over.
    if (path.extension() != ".key" || !it->is_regular_file(error)) continue;
    const std::string name = path.stem().string();
    auto found = read_key_file_noting_age(key_folder_, name, seal_);
    // A file that opens with neither seal is refused at every read anyway.
    if (!found || !*found || !(*found)->older_seal) continue;
    // One failure does not end the walk, so the remaining files are still sealed. It only
    // withholds the mark, and the next call tries the file again.
    if (!put_key_file(name, (*found)->text)) all_sealed = false;
    sodium_memzero((*found)->text.data(), (*found)->text.size());
  }
  // A key folder not made yet holds no older file and does not prevent the mark. Any other listing
  // error does, because a file sealed the older way may have gone unseen and would be refused once
  // the mark is set.
  if (error && error != std::errc::no_such_file_or_directory) return false;
  return all_sealed && seal_.mark_all_sealed_with_secret(key_folder_);
}

// One file that opens settles the answer as false, whatever the others did: with two that fail and
// a third that opens, the folder is still this person's. A folder without key files gives false as
// well.
bool KeyStore::sealed_under_another_secret() const {
  if (seal_.protection() != platform::KeyFileSeal::Protection::machine_user_and_secret || !seal_.secret_file())
    return false;
  if (seal_.all_sealed_with_secret(key_folder_)) return false;
  std::error_code error;
  bool sealed_elsewhere = false;
  for (fs::directory_iterator it(key_folder_, error), end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    // Separate from the loop's `error`, so an entry whose type cannot be told is skipped without
    // ending the walk.
    std::error_code kind;
    if (path.extension() != ".key" || it->is_symlink(kind) || !it->is_regular_file(kind)) continue;
    auto blob = platform::read_regular_file(path, 64 * 1024);
    if (!blob) continue;  // unread: no sign either way
    auto unsealed = seal_.unseal_noting_age(*blob);
    if (unsealed) {
      sodium_memzero(unsealed->text.data(), unsealed->text.size());
      return false;  // a key file of this person's: the folder is theirs
    }
    sealed_elsewhere = true;
  }
  return sealed_elsewhere;
}

// Tells "no entry" from "could not tell", which get_or_create relies on to decide whether a new
// key may be made. With kind `file`, no key file and no credential store at all, the result is
// none. With kind `os`, an unavailable store and no key file, it is the store's failure.
util::Result<std::optional<KeyBytes>> KeyStore::get(std::string_view name) const {
  auto read_file_back_end = [&] {
    auto found = read_key_file_noting_age(key_folder_, name, seal_);
    if (!found) return Lookup{util::fail(std::move(found).error())};
    if (!*found) return Lookup{std::optional<std::string>()};
    // The mark is what separates a leftover from an intruder: in an unmarked folder an older seal
    // is expected and is renewed below. A refused file reads as no entry, so the other back end is
    // still asked.
    if ((*found)->older_seal && seal_.all_sealed_with_secret(key_folder_)) {
      // Written from public inputs after this folder's files were sealed with the secret: not ours.
      sodium_memzero((*found)->text.data(), (*found)->text.size());
      refuse_key_file(name);
      return Lookup{std::optional<std::string>()};
    }
    // Must come before the return, which moves the text away.
    if ((*found)->older_seal) reseal_key_file(name, (*found)->text);
    return Lookup{std::optional<std::string>(std::move((*found)->text))};
  };
  auto read_credential_back_end = [&] { return credential_lookup(credentials_, name); };
  Lookup own = kind_ == KeyStoreKind::file ? read_file_back_end() : read_credential_back_end();
  std::optional<std::string> chosen;
  if (own.text && *own.text) {
    chosen = std::move(**own.text);
  } else {
    // The other back end is read only when the own one has no value; its answer cannot matter otherwise.
    Lookup other = kind_ == KeyStoreKind::file ? read_credential_back_end() : read_file_back_end();
    if (other.text && *other.text) {
      chosen = std::move(**other.text);
    } else if (!own.text) {
      return util::fail(std::move(own.text).error());
    } else if (!other.text && !other.store_missing) {
      // The own back end has no entry but the other could not be read: the entry may be there.
      return util::fail(std::move(other.text).error());
    }
  }
  if (!chosen) return std::optional<KeyBytes>();
  auto bytes = bytes_from_text(name, *chosen);
  // Wiped before the parse result is looked at, so the text is cleared on the failure path too.
  // sodium_memzero is used because a plain memset of a buffer about to be freed may be optimised
  // away.
  sodium_memzero(chosen->data(), chosen->size());
  if (!bytes) return util::fail(std::move(bytes).error());
  return std::optional<KeyBytes>(*std::move(bytes));
}

util::Result<KeyStore::Value> KeyStore::get_or_create(std::string_view name) const {
  auto existing = get(name);
  if (!existing) return util::fail(std::move(existing).error());
  if (*existing) return Value{std::move(**existing), false};
  static const int sodium_ready = sodium_init();
  (void)sodium_ready;
  KeyBytes fresh(32);
  randombytes_buf(fresh.data(), fresh.size());
  // The new key is handed out only after it is stored. If the put fails the caller gets no key,
  // and so cannot protect data with one that would be gone at the next start.
  UTIL_RETURN_IF_ERROR(put(name, fresh));
  return Value{std::move(fresh), true};
}

util::Status KeyStore::remove(std::string_view name) const {
  // The key file goes with kind `os` too: get falls back to it, so a removed entry would otherwise
  // come back from the file.
  if (is_plain_name(name)) {
    std::error_code ignored;
    fs::remove(key_folder_ / (std::string(name) + ".key"), ignored);
  }
  if (kind_ == KeyStoreKind::os) return credential_delete(credentials_, name);
  return {};
}

}  // namespace core
