// File: databackup/digest.h
//
// SHA-256 over bytes fed in pieces, for the digests of the files an export carries and an import
// checks.
//
// Thread-safety: a Sha256 is used by one thread at a time; the free functions are pure.
//
//   databackup::Sha256 digest;
//   digest.add(chunk);                       // as often as needed
//   std::string hex = digest.finish_hex();   // 64 lower-case hexadecimal characters
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace databackup {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(std::string_view bytes);
  // The digest of everything added since construction or the last finish, as 64 lower-case
  // hexadecimal characters; the digest starts over afterwards.
  std::string finish_hex();

 private:
  void restart();
  evp_md_ctx_st* context_;
};

// The SHA-256 of `bytes` as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

}  // namespace databackup
