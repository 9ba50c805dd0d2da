// Random bytes from the system's source (libsodium's randombytes): keys, tokens, nonces, UUIDs.
#pragma once

#include <cstddef>
#include <string>

namespace util {

void random_bytes(void* out, std::size_t size);

// `size` random bytes as lower-case hexadecimal text.
std::string random_hex(std::size_t size);

}  // namespace util
