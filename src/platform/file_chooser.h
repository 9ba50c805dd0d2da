// File: platform/file_chooser.h
//
// Choosing one file to open; stands in for the shell's native "open file" dialog. The console has
// no window of its own here, so the chooser is an interface: the doors (call, bridge) and the
// tests pick the file without a dialog, and a window host may register one that shows a dialog.
//
// A pick is text as a dialog hands it over: an absolute path ("/home/ada/x.json") or a file URI
// ("file:///home/ada/x%20y.json"); anything else (a remote URI, a relative name) is not a local
// file, which `local_file_path` answers with none.
//
// The environment chooser (the doors' default) picks the file named by DRAVENLEY_PICK_FILE as it
// stands; unset or empty, it answers as a dialog closed without a pick.
//
// Thread-safety: implementations may be called from any thread; a call blocks until the pick.
//
//   platform::FileDialog dialog{.title = "Import Protocol Profile", .start_folder = exports,
//                               .filter_name = "Protocol profile", .extensions = {"json"}};
//   std::optional<std::string> pick = chooser.choose_file(dialog);   // none: closed
//   std::optional<std::filesystem::path> path = platform::local_file_path(*pick);
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_folders.h"

namespace platform {

// The environment variable the environment chooser reads.
inline constexpr std::string_view kPickFileVariable = "DRAVENLEY_PICK_FILE";

// What an "open one file" dialog shows.
struct FileDialog {
  std::string title;
  std::filesystem::path start_folder;
  std::string filter_name;              // the one filter's label
  std::vector<std::string> extensions;  // the filter's extensions, without the dot
};

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // The picked file as the dialog hands it over, or none when it was closed without a pick.
  virtual std::optional<std::string> choose_file(const FileDialog& dialog) = 0;
};

// The chooser of the doors without a window: the value of DRAVENLEY_PICK_FILE in `env`.
std::shared_ptr<FileChooser> environment_file_chooser(EnvLookup env = process_environment());

// The local path of a pick: an absolute path as it stands, or the percent-decoded path of a
// "file://" URI whose host is empty or "localhost". None for anything else.
std::optional<std::filesystem::path> local_file_path(std::string_view pick);

}  // namespace platform
