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

// The HTTP library's TLS set-up runs when the library is loaded, before main, and would read
// OPENSSL_CONF then. Functions in the program's .preinit_array run before any shared library's
// initialisers (the C library's too, so unsetenv cannot be used yet): the entries are taken out of
// the environment array itself, which becomes the process environment. init() below repeats the
// removal (a no-op by then) with its error handling and initialises libcrypto.
void remove_variables_before_libraries_load(int, char**, char** envp) {
  if (envp == nullptr) return;
  char** kept = envp;
  for (char** entry = envp; *entry != nullptr; ++entry) {
    bool removed = false;
    for (const char* name : kVariables) removed = removed || names_variable(*entry, name);
    if (!removed) *kept++ = *entry;
  }
  *kept = nullptr;
}

[[gnu::section(".preinit_array"), gnu::used]] void (*const preinit_entry)(int, char**, char**) =
    &remove_variables_before_libraries_load;

}  // namespace

void init() {
  static std::once_flag once;
  std::call_once(once, remove_variables_and_init);
}

}  // namespace openssl_guard
