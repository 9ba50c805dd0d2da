// The application states: long-lived objects registered once and taken by type by commands and
// background work. Registration happens during start-up and setup, before any command runs; after
// that the registry is only read, from any thread.
//
//   states.manage(std::make_shared<KeyStore>(...));
//   auto keys = states.try_get<KeyStore>();   // null when not registered
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>

namespace kernel {

class States {
 public:
  // Registers `state` as the one value of type T; a second registration of T replaces the first.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    states_[typeid(T)] = std::move(state);
  }

  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(typeid(T));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // The state of type T, looked up inside a command's body. Its absence is a start-up fault: the
  // program stops with "state() called before manage() for {}".
  template <class T>
  T& get() const {
    auto state = try_get<T>();
    if (!state) missing(typeid(T).name());
    return *state;
  }

 private:
  [[noreturn]] static void missing(const char* type_name);

  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;  // guarded by mutex_
};

}  // namespace kernel
