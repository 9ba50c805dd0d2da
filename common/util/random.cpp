#include "util/random.h"

#include <sodium.h>

#include <vector>

#include "util/hex.h"

namespace util {

void random_bytes(void* out, std::size_t size) {
  // sodium_init is idempotent and thread-safe; it picks the best source once.
  static const int ready = sodium_init();
  (void)ready;
  randombytes_buf(out, size);
}

std::string random_hex(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  random_bytes(bytes.data(), size);
  return hex_lower(bytes.data(), size);
}

}  // namespace util
