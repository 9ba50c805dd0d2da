// What the station settings and the data folders reach through the application handle: the
// shell's path resolver, the registered `KeyStore` state, the disks' free space and the run's
// stop request. The application implements it; tests use a fixed one.
//
// Implementations are thread-safe: commands and tasks ask from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "core/key_store.h"
#include "platform/disk_space.h"
#include "util/stop_request.h"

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

  // The room of the disk that holds `folder` (see core/free_space.h); the system's answer unless
  // the application answers for it.
  virtual std::optional<platform::DiskSpace> disk_space(const std::filesystem::path& folder) const {
    return platform::disk_space(folder);
  }
  // The settings the running console keeps for an unusable `station.json`
  // (core/station_config_kept.h); none until setup registers them after its first read.
  virtual std::shared_ptr<KeptSettings> kept_settings() const { return nullptr; }
  // The run's stop request (util/stop_request.h), which every request to the server watches while
  // it waits; none where nothing stops the run (tests).
  virtual std::shared_ptr<const util::StopRequest> stop_request() const { return nullptr; }
};

}  // namespace core
