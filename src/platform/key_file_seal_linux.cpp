#include <sodium.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/key_file_seal.h"

namespace platform {
namespace {

constexpr std::string_view kLabel = "dravenley key file seal v1";

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The first line of a machine-id file without surrounding white space; empty when unreadable.
std::string read_machine_id(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  const auto first = line.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = line.find_last_not_of(" \t\r\n");
  return line.substr(first, last - first + 1);
}

}  // namespace

KeyFileSeal KeyFileSeal::for_this_machine() {
  std::string machine_id = read_machine_id("/etc/machine-id");
  if (machine_id.empty()) machine_id = read_machine_id("/var/lib/dbus/machine-id");
  return for_identity(machine_id, static_cast<std::uint32_t>(::getuid()));
}

KeyFileSeal KeyFileSeal::for_identity(std::string_view machine_id, std::uint32_t uid) {
  KeyFileSeal seal;
  if (machine_id.empty() || !sodium_ready()) return seal;
  // Label, machine id and uid, each ended by a zero byte so no two identities share an input.
  std::string input(kLabel);
  input.push_back('\0');
  input.append(machine_id);
  input.push_back('\0');
  input.append(std::to_string(uid));
  crypto_generichash(seal.key_.data(), seal.key_.size(), reinterpret_cast<const unsigned char*>(input.data()),
                     input.size(), nullptr, 0);
  sodium_memzero(input.data(), input.size());
  seal.usable_ = true;
  return seal;
}

KeyFileSeal::~KeyFileSeal() { sodium_memzero(key_.data(), key_.size()); }

std::optional<std::string> KeyFileSeal::seal(std::string_view text) const {
  if (!usable_) return std::nullopt;
  std::string blob(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + text.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  randombytes_buf(out, crypto_secretbox_NONCEBYTES);
  if (crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(text.data()),
                            text.size(), out, key_.data()) != 0)
    return std::nullopt;
  return blob;
}

std::optional<std::string> KeyFileSeal::unseal(std::string_view blob) const {
  if (!usable_ || blob.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  const std::size_t boxed = blob.size() - crypto_secretbox_NONCEBYTES;
  std::string text(boxed - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(text.data()), in + crypto_secretbox_NONCEBYTES, boxed,
                                 in, key_.data()) != 0)
    return std::nullopt;
  return text;
}

}  // namespace platform
