// The application handle: where the console's folders are, and the states it keeps for the run.
// Commands and background work reach the settings file, the data folder and the key store
// through it.
//
// Thread-safe: the folders are fixed at construction and the states registry locks itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "kernel/states.h"

namespace kernel {

// Why the saved data could not be opened, or none: the console then runs on an empty in-memory
// database and the front end shows the sentence.
struct StorageProblem {
  std::optional<std::string> sentence;
};

// Why `station.json` could not be used at this start and where the damaged file was kept, or none:
// the console runs on the built-in settings and the front end shows the sentence.
struct SettingsProblem {
  std::optional<std::string> sentence;
};

class App final : public core::AppHandle {
 public:
  App(States& states, std::optional<std::filesystem::path> config_folder, std::optional<std::filesystem::path> data_folder)
      : states_(states), config_folder_(std::move(config_folder)), data_folder_(std::move(data_folder)) {}

  // The folders of this build (its application identifier), moved under `data_dir` when given.
  static App for_this_build(States& states, const std::optional<std::string>& data_dir);

  std::optional<std::filesystem::path> app_config_folder() const override { return config_folder_; }
  std::optional<std::filesystem::path> app_data_folder() const override { return data_folder_; }
  std::optional<core::KeyStore> key_store() const override;
  // The system's answer, or the core::DiskSpaceForTests state's when one is managed.
  std::optional<platform::DiskSpace> disk_space(const std::filesystem::path& folder) const override;
  std::shared_ptr<core::KeptSettings> kept_settings() const override;
  // The util::StopRequest state; none when none is managed.
  std::shared_ptr<const util::StopRequest> stop_request() const override;

  States& states() const { return states_; }

 private:
  States& states_;
  std::optional<std::filesystem::path> config_folder_;
  std::optional<std::filesystem::path> data_folder_;
};

}  // namespace kernel
