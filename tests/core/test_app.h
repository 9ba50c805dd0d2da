// A fixed application handle for tests: folders under a temporary folder, an in-memory credential
// store, and a key store registered when the test says so.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "core/app_handle.h"
#include "core/fake_credential_store.h"
#include "core/key_store.h"
#include "core/station_config_kept.h"
#include "core/temp_folder.h"

namespace core_test {

class TestApp final : public core::AppHandle {
 public:
  TestApp() : config_(root_.path() / "config"), data_(root_.path() / "data") {}

  std::optional<std::filesystem::path> app_config_folder() const override {
    std::lock_guard lock(mutex_);
    return config_;
  }
  std::optional<std::filesystem::path> app_data_folder() const override {
    std::lock_guard lock(mutex_);
    return data_;
  }
  std::optional<core::KeyStore> key_store() const override {
    std::lock_guard lock(mutex_);
    return key_store_;
  }
  // The disk as set_disk_space made it look, else the system's answer.
  std::optional<platform::DiskSpace> disk_space(const std::filesystem::path& folder) const override {
    {
      std::lock_guard lock(mutex_);
      if (disk_space_) return disk_space_;
    }
    return platform::disk_space(folder);
  }
  void set_disk_space(std::optional<platform::DiskSpace> space) {
    std::lock_guard lock(mutex_);
    disk_space_ = space;
  }
  std::shared_ptr<core::KeptSettings> kept_settings() const override {
    std::lock_guard lock(mutex_);
    return kept_settings_;
  }

  // Registers a key store of `kind` over the data folder's `keys` and this app's credential store.
  core::KeyStore register_key_store(core::KeyStoreKind kind) {
    core::KeyStore store(root_.path() / "data" / "keys", kind,
                         core::Credentials{credentials, "com.brevant.dravenley-control-console"},
                         platform::KeyFileSeal::for_identity("test-machine", 1000));
    std::lock_guard lock(mutex_);
    key_store_ = store;
    return store;
  }
  // As setup does after its first read: from now on an unusable file gives the kept settings.
  void keep_settings(std::shared_ptr<core::KeptSettings> kept) {
    std::lock_guard lock(mutex_);
    kept_settings_ = std::move(kept);
  }
  void set_config_folder(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(mutex_);
    config_ = std::move(folder);
  }
  void set_data_folder(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(mutex_);
    data_ = std::move(folder);
  }

  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path settings_file() const { return root_.path() / "config" / "station.json"; }

  std::shared_ptr<FakeCredentialStore> credentials = std::make_shared<FakeCredentialStore>();

 private:
  TempFolder root_{"app-test"};
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> config_, data_;
  std::optional<platform::DiskSpace> disk_space_;
  std::optional<core::KeyStore> key_store_;
  std::shared_ptr<core::KeptSettings> kept_settings_;
};

}  // namespace core_test
