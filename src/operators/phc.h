// File: operators/phc.h
//
// Argon2 PIN hashes in the PHC string format, as the server makes them:
//
//   $argon2id$v=19$m=65536,t=3,p=4$<salt>$<hash>
//
// The algorithm is argon2id, argon2i or argon2d; the version 19 or 16 (absent reads as 19); the
// parameters m (memory in KiB), t (passes) and p (lanes) each given once, in any order, as decimal
// digits without a leading zero; salt and hash in unpadded standard Base64; the hash 10 to 64 bytes.
//
// A stored hash names the cost of checking it, and every PIN check computes one hash per active
// person while the database lock is held. So the parameters are capped before anything is
// computed (Argon2Caps): a record outside the caps is refused with a sentence, like an unreadable
// one, and can never make a check exhaust the memory or stall every database operation.
//
// Thread safety: pure functions.
//
//   auto hash = operators::parse_phc(text);         // or the sentence why it cannot be used
//   if (hash && operators::pin_matches(*hash, pin)) ...
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace operators {

enum class Argon2Type { argon2d, argon2i, argon2id };

struct PhcHash {
  Argon2Type type = Argon2Type::argon2id;
  std::uint32_t version = 19;     // 19 (0x13) or 16 (0x10)
  std::uint32_t memory_kib = 0;   // m
  std::uint32_t passes = 0;       // t
  std::uint32_t lanes = 0;        // p
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> hash;  // 10 to 64 bytes
};

// The most a stored PIN hash may ask for: one check then costs at most about a second and 128 MiB.
// RFC 9106's memory-constrained choice (64 MiB, 3 passes, 4 lanes) and the usual server defaults
// (19 to 64 MiB, 1 to 3 passes) lie inside.
struct Argon2Caps {
  std::uint32_t max_memory_kib = 128 * 1024;  // 128 MiB
  std::uint32_t max_passes = 8;
  std::uint32_t max_lanes = 8;
};

// Reads a PHC string. Fails with a sentence: "The PIN hash is not a PHC string.", "The PIN hash
// does not name an Argon2 algorithm.", "The PIN hash names an Argon2 version other than 16 or 19.",
// "The PIN hash must be 10 to 64 bytes long.", or, outside the caps, "The PIN hash asks for {} KiB
// of Argon2 memory; at most {} KiB are allowed." and its like for passes and lanes.
[[nodiscard]] util::Result<PhcHash> parse_phc(std::string_view text, const Argon2Caps& caps = {});

// Hashes `pin` with the hash's algorithm, version, parameters and salt (no secret key, no
// associated data) and compares it with the stored hash in constant time. False also when Argon2
// refuses the parameters (a salt under 8 bytes, memory under 8 KiB per lane).
bool pin_matches(const PhcHash& hash, std::string_view pin);

}  // namespace operators
