// File: scale/registry_slot.h
//
// The slot that holds the shared protocol profile registry (scale/profile_registry.h), and the
// reload of the imported profile documents into it. The slot holds nothing at start, or one shared, read-only
// registry; whoever takes it keeps its own reference, so installing a new one later leaves a
// registry already taken (a running device's) unchanged. Generic over the registry type so the
// slot and the reload rules stand apart from the weighing library's registry.
//
// Thread-safety: every member may be called from any thread; `get` takes the read lock, `install`
// and a first build the write lock. The build function passed in must not touch the slot.
//
//   RegistrySlot<Registry> slot;
//   std::vector<std::string> refused = reload_into(slot, documents, build);
//   std::shared_ptr<const Registry> registry = slot.get();
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace scale::driver {

template <class Registry>
class RegistrySlot {
 public:
  using Shared = std::shared_ptr<const Registry>;

  // The installed registry, or null while none is.
  Shared get() const {
    std::shared_lock lock(mutex_);
    return registry_;
  }

  // Replaces what the slot holds.
  void install(Shared registry) {
    std::unique_lock lock(mutex_);
    registry_ = std::move(registry);
  }

  // The installed registry; when none is, the one `make_default` gives is installed first.
  Shared get_or_install(const std::function<Shared()>& make_default) {
    if (Shared registry = get()) return registry;
    Shared made = make_default();
    std::unique_lock lock(mutex_);
    if (!registry_) registry_ = std::move(made);
    return registry_;
  }

 private:
  mutable std::shared_mutex mutex_;
  Shared registry_;  // guarded by mutex_
};

// A registry built from the built-in profile and the given documents in order, or the text of the
// first document refused.
template <class Registry>
using BuildRegistry =
    std::function<std::expected<std::shared_ptr<const Registry>, std::string>(const std::vector<std::string>&)>;

// Tries each document in turn on top of those already kept; installs the registry of the kept
// ones when it builds, and gives one refusal text per document left out, in input order.
template <class Registry>
std::vector<std::string> reload_into(RegistrySlot<Registry>& slot, const std::vector<std::string>& documents,
                                     const BuildRegistry<Registry>& build) {
  std::vector<std::string> kept;
  std::vector<std::string> refused;
  for (const std::string& document : documents) {
    kept.push_back(document);
    if (auto trial = build(kept); !trial) {
      kept.pop_back();
      refused.push_back(std::move(trial).error());
    }
  }
  if (auto registry = build(kept)) slot.install(*std::move(registry));
  return refused;
}

}  // namespace scale::driver
