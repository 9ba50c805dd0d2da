#include "app/openssl_guard.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "util/log.h"

namespace openssl_guard {
namespace {

constexpr const char* kVariables[] = {"OPENSSL_CONF", "OPENSSL_ENGINES", "OPENSSL_MODULES", "OPENSSL_CONF_INCLUDE"};

void remove_variables_and_init() {
  for (const char* name : kVariables) {
    if (::unsetenv(name) != 0) {
      util::log_line("could not remove {} from the environment: {}", name, std::strerror(errno));
      std::exit(1);
    }
  }
  // The result is not looked at: without a configuration there is nothing it could refuse.
  (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}

bool names_variable(const char* entry, const char* name) {
  const std::size_t length = std::strlen(name);
  return std::strncmp(entry, name, length) == 0 && entry[length] == '=';
}

// The HTTP library's TLS set-up runs from its load-time initialiser, before main: it initialises
// libcrypto with the configuration file loaded (the one OPENSSL_CONF names, else the system's
// default openssl.cnf, which may name engines or providers). Functions in the program's
// .preinit_array run before any shared library's initialisers (the C library's too, so unsetenv
// cannot be used yet): the entries are taken out of the environment array itself, which becomes
// the process environment, and libcrypto is initialised without a configuration file. libcrypto
// decides about its configuration once per process, so the later initialisations (the HTTP
// library's, SQLCipher's, init() below) load none. init() repeats both (no-ops by then) with its
// error handling.
void guard_before_libraries_load(int, char**, char** envp) {
  if (envp != nullptr) {
    char** kept = envp;
    for (char** entry = envp; *entry != nullptr; ++entry) {
      bool removed = false;
      for (const char* name : kVariables) removed = removed || names_variable(*entry, name);
      if (!removed) *kept++ = *entry;
    }
    *kept = nullptr;
  }
  (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const preinit_entry)(int, char**, char**) =
    &guard_before_libraries_load;

}  // namespace

void init() {
  static std::once_flag once;
  std::call_once(once, remove_variables_and_init);
}

}  // namespace openssl_guard
