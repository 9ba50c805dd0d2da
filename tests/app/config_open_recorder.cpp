// Preloaded (LD_PRELOAD) into the console program by the start-up tests: it sees every file the
// process opens through the C library's fopen, the way libcrypto reads a configuration file.
//
//   CONFIG_OPENS_FILE    every opened name that ends in ".cnf" is appended to this file, one a line
//   CONFIG_REPLACEMENT   a file opened in place of any ".cnf" file, so that a test can give the
//                        system's default configuration (which it cannot change) another content
//
// Without either variable it only passes every call on.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Fopen = FILE* (*)(const char*, const char*);

bool is_configuration(const char* name) {
  const std::size_t length = name != nullptr ? std::strlen(name) : 0;
  return length >= 4 && std::strcmp(name + length - 4, ".cnf") == 0;
}

// Records `name` and gives the name to open in its place.
const char* seen(const char* name) {
  if (!is_configuration(name)) return name;
  if (const char* record = std::getenv("CONFIG_OPENS_FILE")) {
    const int fd = ::open(record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!::write(fd, name, std::strlen(name));
      (void)!::write(fd, "\n", 1);
      ::close(fd);
    }
  }
  const char* replacement = std::getenv("CONFIG_REPLACEMENT");
  return replacement != nullptr ? replacement : name;
}

FILE* call_next(const char* symbol, const char* name, const char* mode) {
  const auto next = reinterpret_cast<Fopen>(::dlsym(RTLD_NEXT, symbol));
  return next != nullptr ? next(seen(name), mode) : nullptr;
}

}  // namespace

extern "C" FILE* fopen(const char* name, const char* mode) { return call_next("fopen", name, mode); }
extern "C" FILE* fopen64(const char* name, const char* mode) { return call_next("fopen64", name, mode); }
