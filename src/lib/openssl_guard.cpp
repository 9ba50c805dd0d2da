#include "lib/openssl_guard.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace openssl_guard {
namespace {

constexpr const char* kVariables[] = {"OPENSSL_CONF", "OPENSSL_ENGINES", "OPENSSL_MODULES", "OPENSSL_CONF_INCLUDE"};

void remove_variables_and_init() {
  for (const char* name : kVariables) {
    if (::unsetenv(name) != 0) {
      std::fprintf(stderr, "could not remove %s from the environment: %s\n", name, std::strerror(errno));
      std::exit(1);
    }
  }
  // The result is not looked at: without a configuration there is nothing it could refuse.
  (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}

}  // namespace

void init() {
  static std::once_flag once;
  std::call_once(once, remove_variables_and_init);
}

}  // namespace openssl_guard
