#include "runtime/thread_name.h"

#include <pthread.h>

#include <string>

namespace brv_weigh::runtime::internal {
namespace {
constexpr std::size_t kMaxThreadNameBytes = 15;  // without the final NUL
}

void name_current_thread(std::string_view name) {
  const std::string text(name.substr(0, kMaxThreadNameBytes));
  ::pthread_setname_np(::pthread_self(), text.c_str());  // a refusal keeps the inherited name
}

}  // namespace brv_weigh::runtime::internal
