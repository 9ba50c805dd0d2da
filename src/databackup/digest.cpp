/*
 * Keeps one OpenSSL digest context ready for bytes at all times, and aborts the process when an
 * OpenSSL call fails, so no caller ever gets a wrong digest.
 */
#include "databackup/digest.h"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>

#include "util/hex.h"

namespace databackup {

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr) std::abort();  // out of memory
  restart();
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

void Sha256::restart() {
  if (EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) std::abort();
}

void Sha256::add(std::string_view bytes) {
  if (!bytes.empty() && EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1) std::abort();
}

std::string Sha256::finish_hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_, digest.data(), &length) != 1) std::abort();
  // A finalised context takes no more bytes until it is initialised again, so this lets add()
  // follow.
  restart();
  return util::hex_lower(digest.data(), length);
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.add(bytes);
  return digest.finish_hex();
}

}  // namespace databackup
