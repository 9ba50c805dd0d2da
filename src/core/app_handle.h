// What the station settings and the data folders reach through the application handle: the
// shell's path resolver and the registered `KeyStore` state. The application implements it; tests
// use a fixed one.
//
// Implementations are thread-safe: commands and tasks ask from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "core/key_store.h"

namespace core {

class KeptSettings;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The per-user application config folder, where `station.json` lies; none when the shell cannot
  // name one. Not created here.
  virtual std::optional<std::filesystem::path> app_config_folder() const = 0;

  // The per-user application data folder; none when the shell cannot name one. Not created here.
  virtual std::optional<std::filesystem::path> app_data_folder() const = 0;

  // A copy of the `KeyStore` state; none until setup registers it.
  virtual std::optional<KeyStore> key_store() const = 0;

  // The settings the running console keeps for an unusable `station.json`
  // (core/station_config_kept.h); none until setup registers them after its first read.
  virtual std::shared_ptr<KeptSettings> kept_settings() const { return nullptr; }
};

}  // namespace core
