// The per-user application config and data folders and the Documents folder; stands in for the
// application shell's path resolver and the Documents known folder.
//
// Where the folders are, first match wins:
//   1. the `--data-dir DIR` option (given by the caller), then the environment's DRAVENLEY_DATA_DIR:
//      both folders are DIR itself (tests, several consoles on one machine);
//   2. $XDG_CONFIG_HOME/<app id> and $XDG_DATA_HOME/<app id>, with the XDG defaults ~/.config and
//      ~/.local/share when a variable is unset, empty or not absolute.
// Nothing here creates a folder.
//
//   const auto folders = platform::resolve_app_folders(core::application_identifier_for_this_build(), data_dir_option,
//                                                      platform::process_environment());
//   if (!folders.data) return util::fail("The console's data folder could not be found.");
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Looks up one environment variable: none when it is unset. Tests pass a table instead.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process's own environment (getenv). Safe to call from any thread as long as nothing changes
// the environment meanwhile.
EnvLookup process_environment();

struct AppFolders {
  std::optional<std::filesystem::path> config;  // none: no folder can be named (no HOME, no XDG, no override)
  std::optional<std::filesystem::path> data;
};

// `app_id` is the application identifier that names both folders. `data_dir_option` is the
// `--data-dir` option's folder when the command line gave one; a relative folder is taken from
// the current working folder. Every folder given back is absolute.
AppFolders resolve_app_folders(std::string_view app_id, const std::optional<std::string>& data_dir_option,
                               const EnvLookup& env);

// The user's Documents folder: XDG_DOCUMENTS_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (or
// ~/.config/user-dirs.dirs), else $HOME/Documents when that folder exists, else $HOME. None when
// even HOME is unset or not absolute.
std::optional<std::filesystem::path> documents_folder(const EnvLookup& env);

// Whether `folder` (an answer of documents_folder) is the home folder itself: this PC has no
// Documents folder, or its user-dirs.dirs names the home folder for it.
bool is_home_folder(const std::filesystem::path& folder, const EnvLookup& env);

}  // namespace platform
