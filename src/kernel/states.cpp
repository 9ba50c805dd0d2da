/*
 * Logs the type a caller asked for without registering it, then aborts.
 */
#include "kernel/states.h"
#include "util/log.h"

#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdlib>

namespace kernel {

void States::missing(const char* type_name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(type_name, nullptr, nullptr, &status);
  // A name that cannot be demangled is logged raw.
  util::log_line("state() called before manage() for {}", status == 0 ? readable : type_name);
  std::free(readable);
  std::abort();
}

}  // namespace kernel
