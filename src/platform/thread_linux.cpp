/*
 * Runs a callable on a pthread with a chosen stack size, and names threads. The new thread gets a
 * pointer to the caller's own `work`, which stays valid because the caller joins before it
 * returns.
 */
#include <pthread.h>

#include <cstring>
#include <string>

#include "platform/thread.h"

namespace platform {
namespace {

void* trampoline(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

util::Status run_on_thread_and_join(std::size_t stack_bytes, std::function<void()> work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, trampoline, &work);
  pthread_attr_destroy(&attr);
  // The pthread calls return their error number instead of setting errno, so the text comes from
  // rc.
  if (rc != 0) return util::fail(std::string("the thread could not be created: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  return {};
}

void name_current_thread(const char* name) {
  char cut[16] = {};
  // Copies at most 15 bytes, so the sixteenth stays zero and ends the name.
  std::strncpy(cut, name, 15);
  pthread_setname_np(pthread_self(), cut);
}

}  // namespace platform
