// An in-memory credential store for tests, behind the same interface as the Secret Service. It can
// be told to fail each operation, to stand for an unreachable or broken store.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credential_store.h"

namespace core_test {

class FakeCredentialStore final : public platform::CredentialStore {
 public:
  using Key = std::pair<std::string, std::string>;  // service, entry name

  platform::CredentialResult<std::optional<std::string>> get(std::string_view service, std::string_view name) override {
    std::lock_guard lock(mutex_);
    ++gets_;
    if (fail_get_) return std::unexpected(*fail_get_);
    auto found = entries_.find(Key(service, name));
    if (found == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }

  platform::CredentialResult<void> put(std::string_view service, std::string_view name,
                                       std::string_view text) override {
    std::lock_guard lock(mutex_);
    ++puts_;
    if (fail_put_) return std::unexpected(*fail_put_);
    entries_[Key(service, name)] = std::string(text);
    return {};
  }

  platform::CredentialResult<void> remove(std::string_view service, std::string_view name) override {
    std::lock_guard lock(mutex_);
    ++removes_;
    if (fail_remove_) return std::unexpected(*fail_remove_);
    entries_.erase(Key(service, name));
    return {};
  }

  // Makes every later call of that operation fail with `error`; none makes it work again.
  void fail_gets(std::optional<platform::CredentialError> error) {
    std::lock_guard l(mutex_);
    fail_get_ = std::move(error);
  }
  void fail_puts(std::optional<platform::CredentialError> error) {
    std::lock_guard l(mutex_);
    fail_put_ = std::move(error);
  }
  void fail_removes(std::optional<platform::CredentialError> error) {
    std::lock_guard l(mutex_);
    fail_remove_ = std::move(error);
  }
  // Every operation fails as a store with no session bus does.
  void make_unavailable() {
    const platform::CredentialError error{platform::CredentialError::Kind::unavailable,
                                          "Couldn't access platform secure storage: no session bus"};
    fail_gets(error);
    fail_puts(error);
    fail_removes(error);
  }

  void set(const std::string& service, const std::string& name, const std::string& text) {
    std::lock_guard lock(mutex_);
    entries_[Key(service, name)] = text;
  }
  std::optional<std::string> entry(const std::string& service, const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(Key(service, name));
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }
  std::size_t size() const {
    std::lock_guard l(mutex_);
    return entries_.size();
  }
  int puts() const {
    std::lock_guard l(mutex_);
    return puts_;
  }
  int removes() const {
    std::lock_guard l(mutex_);
    return removes_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<Key, std::string, std::less<>> entries_;
  std::optional<platform::CredentialError> fail_get_, fail_put_, fail_remove_;
  int gets_ = 0, puts_ = 0, removes_ = 0;
};

inline platform::CredentialError store_failure(std::string description) {
  return {platform::CredentialError::Kind::failure, std::move(description)};
}

}  // namespace core_test
