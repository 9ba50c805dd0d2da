/*
 * Answers what commands ask of the application by looking up optional states in the shared
 * registry at each call, so a state managed after the App was built is still found. The App holds
 * only a reference to that registry, which must outlive it.
 */
#include "kernel/app.h"

#include "core/free_space.h"
#include "core/station_config_kept.h"
#include "platform/app_folders.h"

namespace kernel {

App App::for_this_build(States& states, const std::optional<std::string>& data_dir) {
  // The hardware-test program has its own identifier, so it never opens a console's folders.
  const auto folders = platform::resolve_app_folders(core::application_identifier_for_this_build(), data_dir,
                                                     platform::process_environment());
  return App(states, folders.config, folders.data);
}

std::optional<core::KeyStore> App::key_store() const {
  auto keys = states_.try_get<core::KeyStore>();
  // No managed key store is an ordinary answer here, not an error.
  if (!keys) return std::nullopt;
  return *keys;
}

std::optional<platform::DiskSpace> App::disk_space(const std::filesystem::path& folder) const {
  const auto stand_in = states_.try_get<core::DiskSpaceForTests>();
  // A managed state whose answer is unset falls through to the system's own figure.
  if (stand_in && stand_in->answer) return stand_in->answer(folder);
  return platform::disk_space(folder);
}
std::shared_ptr<core::KeptSettings> App::kept_settings() const { return states_.try_get<core::KeptSettings>(); }

std::shared_ptr<const util::StopRequest> App::stop_request() const { return states_.try_get<util::StopRequest>(); }

}  // namespace kernel
