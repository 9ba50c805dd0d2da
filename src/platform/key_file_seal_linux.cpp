/*
 * Seals texts with secretbox under keys derived from a machine id, a user id and, when there is
 * one, a random secret kept in a file. The factories all go through for_identity, which sets the
 * older key first and adds the newer one when a secret is given. Sealing and opening then just
 * read those keys: sealing prefers the newer one, and opening falls back to the older. Marks are
 * files beside the secret, each named by a hash of a key folder's path.
 */
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/key_file_seal.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOlderLabel = "dravenley key file seal v1";
constexpr std::string_view kLabel = "dravenley key file seal v2";
constexpr std::size_t kSecretBytes = 32;

bool sodium_ready() {
  // The static runs sodium_init once, even with several threads calling. It returns 1 when the
  // library is already set up, so just a negative result is a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The first line of a machine-id file without surrounding white space; empty when unreadable.
std::string read_machine_id(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  const auto first = line.find_first_not_of(" \t\r\n");
  // A file that did not open leaves the line empty, so it ends here just as a blank first line
  // does.
  if (first == std::string::npos) return {};
  const auto last = line.find_last_not_of(" \t\r\n");
  return line.substr(first, last - first + 1);
}

// BLAKE2b over label, machine id and uid, each ended by a zero byte so no two identities share an
// input; keyed with `secret` when one is given.
void derive(std::array<unsigned char, 32>& out, std::string_view label, std::string_view machine_id,
            std::uint32_t uid, std::string_view secret) {
  std::string input(label);
  input.push_back('\0');
  input.append(machine_id);
  // Without the zero byte, id "ab1" with uid 2 and id "ab" with uid 12 would both end in "ab12"
  // and share a key.
  input.push_back('\0');
  input.append(std::to_string(uid));
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(input.data()), input.size(),
                     secret.empty() ? nullptr : reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
  sodium_memzero(input.data(), input.size());
}

// Writes a new secret under a temporary name and links it to `file`, so the file appears whole
// or not at all, and a secret another start made first is never replaced.
void make_secret(const fs::path& file) {
  std::string pattern = (file.parent_path() / "secret.XXXXXX").string();
  // mkostemp writes the name it chose over the X's, so it needs a writable buffer with its own
  // closing zero.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return;
  ::close(fd);
  const fs::path temporary(name.data());
  std::string secret(kSecretBytes, '\0');
  randombytes_buf(secret.data(), secret.size());
  // link fails when the name exists, where a rename would replace it. Its result can be ignored
  // because read_or_make_secret reads the file again and takes whichever secret got there first.
  if (write_file_synced(temporary, secret, 0600)) (void)::link(temporary.c_str(), file.c_str());
  sodium_memzero(secret.data(), secret.size());
  ::unlink(temporary.c_str());
  (void)flush_folder_to_disk(file.parent_path());
}

// The secret's 32 bytes, made first when there is no file; none when it cannot be used.
std::optional<std::string> read_or_make_secret(const fs::path& file) {
  if (!create_private_folder(file.parent_path())) return std::nullopt;
  auto secret = read_regular_file(file, 2 * kSecretBytes);
  // A new secret is made just for a missing file. Any other read error gives none, since replacing
  // an existing secret would leave the blobs sealed with it unopenable.
  if (!secret && secret.error().kind == ReadError::Kind::missing) {
    make_secret(file);
    secret = read_regular_file(file, 2 * kSecretBytes);
  }
  if (!secret || secret->size() != kSecretBytes) return std::nullopt;
  return std::move(*secret);
}

}  // namespace

// An empty or relative XDG_CONFIG_HOME is passed over for HOME, which must pass the same test.
// With app id "app" and HOME "/home/u" the result is "/home/u/.config/app-key-seal/secret".
std::optional<fs::path> seal_secret_file(std::string_view app_id, const EnvLookup& env) {
  std::optional<fs::path> base;
  if (auto config = env("XDG_CONFIG_HOME"); config && !config->empty() && fs::path(*config).is_absolute())
    base = fs::path(*config);
  else if (auto home = env("HOME"); home && !home->empty() && fs::path(*home).is_absolute())
    base = fs::path(*home) / ".config";
  if (!base) return std::nullopt;
  return (*base / (std::string(app_id) + "-key-seal") / "secret").lexically_normal();
}

KeyFileSeal KeyFileSeal::for_this_machine(const std::optional<fs::path>& secret_file) {
  std::string machine_id = read_machine_id("/etc/machine-id");
  if (machine_id.empty()) machine_id = read_machine_id("/var/lib/dbus/machine-id");
  const auto uid = static_cast<std::uint32_t>(::getuid());
  return with_secret_file(machine_id, uid, secret_file);
}

KeyFileSeal KeyFileSeal::for_identity_keeping_secret_in(std::string_view machine_id, std::uint32_t uid,
                                                        const fs::path& secret_file) {
  return with_secret_file(machine_id, uid, secret_file);
}

KeyFileSeal KeyFileSeal::with_secret_file(std::string_view machine_id, std::uint32_t uid,
                                          const std::optional<fs::path>& secret_file) {
  std::optional<std::string> secret;
  // libsodium has to be ready first, because make_secret draws its random bytes from it.
  if (secret_file && sodium_ready()) secret = read_or_make_secret(*secret_file);
  KeyFileSeal seal = secret ? for_identity(machine_id, uid, *secret) : for_identity(machine_id, uid);
  if (secret) sodium_memzero(secret->data(), secret->size());
  seal.secret_file_ = secret_file;
  // Also true when no file was named or libsodium did not start. A seal straight from for_identity
  // keeps it false, which is why that one may seal with the older key and this one may not.
  seal.secret_missing_ = !secret;
  return seal;
}

KeyFileSeal KeyFileSeal::for_identity(std::string_view machine_id, std::uint32_t uid) {
  KeyFileSeal seal;
  if (machine_id.empty() || !sodium_ready()) return seal;
  derive(seal.older_key_, kOlderLabel, machine_id, uid, {});
  seal.identity_ = true;
  return seal;
}

KeyFileSeal KeyFileSeal::for_identity(std::string_view machine_id, std::uint32_t uid, std::string_view secret) {
  // Starting from the older seal keeps older_key_ set, which unseal_noting_age needs for blobs
  // sealed before there was a secret.
  KeyFileSeal seal = for_identity(machine_id, uid);
  if (!seal.identity_ || secret.size() != kSecretBytes) return seal;
  derive(seal.key_, kLabel, machine_id, uid, secret);
  seal.secret_ = true;
  return seal;
}

// Every copy has its own key arrays and wipes them itself; sodium_memzero is not optimised away as
// a plain memset could be.
KeyFileSeal::~KeyFileSeal() {
  sodium_memzero(key_.data(), key_.size());
  sodium_memzero(older_key_.data(), older_key_.size());
}

KeyFileSeal::Protection KeyFileSeal::protection() const {
  // secret_ is set after identity_ has been checked, so it is enough by itself here.
  if (secret_) return Protection::machine_user_and_secret;
  if (!identity_ || secret_missing_) return Protection::unusable;
  return Protection::machine_and_user;
}

std::optional<std::string> KeyFileSeal::seal(std::string_view text) const {
  if (protection() == Protection::unusable) return std::nullopt;
  const auto& key = secret_ ? key_ : older_key_;
  // Nonce, tag and text: 24 + 16 + 4 = 44 bytes for a text of four characters.
  std::string blob(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + text.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  // A fresh nonce for each blob, since two texts under one key and nonce would give away their
  // XOR. It is stored in front because opening needs it.
  randombytes_buf(out, crypto_secretbox_NONCEBYTES);
  if (crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(text.data()),
                            text.size(), out, key.data()) != 0)
    return std::nullopt;
  return blob;
}

std::optional<KeyFileSeal::Unsealed> KeyFileSeal::unseal_noting_age(std::string_view blob) const {
  // The lower bound of 40 bytes keeps the subtractions below from wrapping round; a blob of
  // exactly 40 can hold an empty text.
  if (!identity_ || blob.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  const std::size_t boxed = blob.size() - crypto_secretbox_NONCEBYTES;
  const auto open_with = [&](const std::array<unsigned char, 32>& key) -> std::optional<std::string> {
    std::string text(boxed - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(text.data()), in + crypto_secretbox_NONCEBYTES,
                                   boxed, in, key.data()) != 0)
      return std::nullopt;
    return text;
  };
  if (secret_) {
    if (auto text = open_with(key_)) return Unsealed{std::move(*text), false};
  }
  // With a secret set, success here means the blob predates it, so older_seal is true. Without one
  // the older key is the current key, and the flag stays false.
  if (auto text = open_with(older_key_)) return Unsealed{std::move(*text), secret_};
  return std::nullopt;
}

std::optional<std::string> KeyFileSeal::unseal(std::string_view blob) const {
  auto unsealed = unseal_noting_age(blob);
  if (!unsealed) return std::nullopt;
  return std::move(unsealed->text);
}

std::optional<fs::path> KeyFileSeal::mark_file(const fs::path& key_folder) const {
  if (!secret_ || !secret_file_) return std::nullopt;
  std::error_code error;
  // Resolves links and dots, so different spellings of one existing folder lead to the same mark.
  const fs::path folder = fs::weakly_canonical(key_folder, error);
  if (error) return std::nullopt;
  const std::string name = folder.string();
  std::array<unsigned char, 16> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(name.data()), name.size(),
                     nullptr, 0);
  // sodium_bin2hex also writes a closing zero: 16 bytes need 33 characters, and pop_back leaves
  // 32.
  std::string hex(2 * digest.size() + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();
  return secret_file_->parent_path() / ("sealed-" + hex);
}

bool KeyFileSeal::all_sealed_with_secret(const fs::path& key_folder) const {
  const auto mark = mark_file(key_folder);
  if (!mark) return false;
  std::error_code error;
  // Just the entry's presence counts, not its contents; a link counts as itself, even one that
  // leads nowhere.
  return fs::exists(fs::symlink_status(*mark, error));
}

bool KeyFileSeal::mark_all_sealed_with_secret(const fs::path& key_folder) const {
  const auto mark = mark_file(key_folder);
  if (!mark) return false;
  if (all_sealed_with_secret(key_folder)) return true;
  if (!write_file_synced(*mark, key_folder.string(), 0600)) return false;
  // The new name must reach the disk as well before true is returned, or a power cut could lose
  // the mark.
  return flush_folder_to_disk(mark->parent_path()).has_value();
}

}  // namespace platform
