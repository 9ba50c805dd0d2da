/*
 * Works out the config, data and Documents folders from an environment lookup that the caller
 * passes in. The values read are made absolute or dropped, then put in one normal form, which lets
 * folders be compared as paths later. A folder that cannot be named comes back as none, not as an
 * error. Only the Documents lookup touches the disk, to read user-dirs.dirs and to test for the
 * fallback folder.
 */
#include "platform/app_folders.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace platform {
namespace {

namespace fs = std::filesystem;

// The lexically normal form without a trailing separator ("/home/u/" becomes "/home/u").
fs::path normal(const fs::path& path) {
  fs::path result = path.lexically_normal();
  // A trailing separator leaves an empty filename, and the parent path drops it. The root "/" has
  // no relative part, so it is kept as it is.
  if (!result.has_filename() && result.has_relative_path()) result = result.parent_path();
  return result;
}

// An absolute folder named by a variable; unset, empty and relative values count as none (the XDG
// base directory rules ignore relative ones).
std::optional<fs::path> absolute_variable(const EnvLookup& env, const std::string& name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  fs::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return normal(path);
}

// The variable's folder is used whole, while the default is joined to HOME. With
// XDG_CONFIG_HOME="conf" and HOME="/home/u", the relative value is ignored and the answer is
// /home/u/.config.
std::optional<fs::path> xdg_base(const EnvLookup& env, const std::string& variable, const fs::path& home_default) {
  if (auto base = absolute_variable(env, variable)) return base;
  if (auto home = absolute_variable(env, "HOME")) return *home / home_default;
  return std::nullopt;
}

std::optional<fs::path> absolute_from_option(const std::string& folder) {
  // Without this test an empty option could end up naming the current folder.
  if (folder.empty()) return std::nullopt;
  std::error_code error;
  fs::path path = fs::absolute(fs::path(folder), error);
  if (error) return std::nullopt;
  return normal(path);
}

// The value of XDG_DOCUMENTS_DIR in a user-dirs.dirs file: "$HOME/..." or an absolute path in
// quotation marks, as xdg-user-dirs writes it.
std::optional<fs::path> documents_from_user_dirs(const fs::path& file, const fs::path& home) {
  // A file that cannot be opened yields no lines, so the answer is none and the caller falls back.
  std::ifstream in(file);
  std::optional<fs::path> found;
  for (std::string line; std::getline(in, line);) {
    std::string_view rest(line);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR";
    if (!rest.starts_with(kKey)) continue;
    rest.remove_prefix(kKey.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    // Requiring "=" here rejects longer keys that merely begin with the same text.
    if (!rest.starts_with('=')) continue;
    rest.remove_prefix(1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (!rest.starts_with('"')) continue;
    rest.remove_prefix(1);
    const auto close = rest.rfind('"');
    if (close == std::string_view::npos) continue;
    rest = rest.substr(0, close);
    // For "$HOME/Docs" the rest becomes "Docs" and the answer is home/Docs. The slashes must go
    // first, because joining an absolute path would replace `home`. A bare "$HOME" gives the home
    // folder itself.
    if (rest.starts_with("$HOME")) {
      rest.remove_prefix(5);
      while (rest.starts_with('/')) rest.remove_prefix(1);
      found = normal(home / fs::path(rest));
    } else if (rest.starts_with('/')) {
      found = normal(fs::path(rest));
    }
    // A later line of the same key wins, as when the file is sourced by a shell.
  }
  return found;
}

}  // namespace

EnvLookup process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

AppFolders resolve_app_folders(std::string_view app_id, const std::optional<std::string>& data_dir_option,
                               const EnvLookup& env) {
  std::optional<std::string> override_folder = data_dir_option;
  // An option that was given wins even when empty, and then both folders are none. An empty
  // variable counts as unset.
  if (!override_folder) {
    if (auto from_env = env("DRAVENLEY_DATA_DIR"); from_env && !from_env->empty()) override_folder = from_env;
  }
  if (override_folder) {
    auto folder = absolute_from_option(*override_folder);
    return {folder, folder};
  }
  AppFolders folders;
  // Each folder is resolved separately: with XDG_CONFIG_HOME set but neither HOME nor
  // XDG_DATA_HOME, config is named and data is none.
  if (auto base = xdg_base(env, "XDG_CONFIG_HOME", ".config")) folders.config = *base / std::string(app_id);
  if (auto base = xdg_base(env, "XDG_DATA_HOME", fs::path(".local") / "share"))
    folders.data = *base / std::string(app_id);
  return folders;
}

std::optional<fs::path> documents_folder(const EnvLookup& env) {
  auto home = absolute_variable(env, "HOME");
  if (!home) return std::nullopt;
  if (auto config = xdg_base(env, "XDG_CONFIG_HOME", ".config")) {
    if (auto documents = documents_from_user_dirs(*config / "user-dirs.dirs", *home)) return documents;
  }
  // The error_code overload keeps a failed lookup from throwing; it reads as "not a folder" and
  // home is answered.
  std::error_code error;
  if (fs::is_directory(*home / "Documents", error)) return *home / "Documents";
  return home;
}

bool is_home_folder(const fs::path& folder, const EnvLookup& env) {
  const auto home = absolute_variable(env, "HOME");
  // HOME is already normalised by absolute_variable, so only `folder` needs it here. The
  // comparison is by text: a symbolic link to home does not match.
  return home && normal(folder) == *home;
}

}  // namespace platform
