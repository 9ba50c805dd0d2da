// Where the config, data and Documents folders are, from a table of environments.
#include "platform/app_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/temp_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

// The closure owns its map, so a lookup built from a temporary, as in lookup({}), stays usable
// once the argument is gone. A name the map lacks gives nullopt, while a name held with an empty
// value gives that value, so a table can tell an unset variable from an empty one.
EnvLookup lookup(Env env) {
  return [env = std::move(env)](const std::string& name) -> std::optional<std::string> {
    auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
}

// An override replaces the whole path, so this id is the last component only of the folders
// derived from the XDG variables or HOME.
constexpr std::string_view kId = "com.brevant.dravenley-control-console";

// The rows fix the precedence: the option, then DRAVENLEY_DATA_DIR, either of which serves as both
// folders at once; then each folder's own XDG variable; then the default below HOME. Config and
// data are resolved separately from there, so one can be known while the other is nullopt.
TEST(AppFolders, ResolvesOverrideThenXdgThenHome) {
  // The relative option is expected below the working directory of the run: "run/a/../b" becomes
  // cwd + "/run/b", with the ".." folded away.
  const std::string cwd = fs::current_path().string();
  struct Case {
    const char* name;
    std::optional<std::string> option;
    Env env;
    std::optional<std::string> config, data;
  } cases[] = {
      {"home defaults",
       std::nullopt,
       {{"HOME", "/home/op"}},
       "/home/op/.config/com.brevant.dravenley-control-console",
       "/home/op/.local/share/com.brevant.dravenley-control-console"},
      {"xdg variables",
       std::nullopt,
       {{"HOME", "/home/op"}, {"XDG_CONFIG_HOME", "/cfg/"}, {"XDG_DATA_HOME", "/srv/data"}},
       "/cfg/com.brevant.dravenley-control-console",
       "/srv/data/com.brevant.dravenley-control-console"},
      {"relative and empty xdg variables are ignored",
       std::nullopt,
       {{"HOME", "/home/op"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_DATA_HOME", ""}},
       "/home/op/.config/com.brevant.dravenley-control-console",
       "/home/op/.local/share/com.brevant.dravenley-control-console"},
      {"environment override",
       std::nullopt,
       {{"HOME", "/home/op"}, {"XDG_DATA_HOME", "/srv/data"}, {"DRAVENLEY_DATA_DIR", "/tmp/console-1"}},
       "/tmp/console-1",
       "/tmp/console-1"},
      {"option beats environment",
       "/tmp/console-2",
       {{"DRAVENLEY_DATA_DIR", "/tmp/console-1"}},
       "/tmp/console-2",
       "/tmp/console-2"},
      {"relative option is made absolute", "run/a/../b", {}, cwd + "/run/b", cwd + "/run/b"},
      {"empty environment override is unset",
       std::nullopt,
       {{"HOME", "/h"}, {"DRAVENLEY_DATA_DIR", ""}},
       "/h/.config/com.brevant.dravenley-control-console",
       "/h/.local/share/com.brevant.dravenley-control-console"},
      {"nothing to go by", std::nullopt, {}, std::nullopt, std::nullopt},
      {"relative home", std::nullopt, {{"HOME", "home"}}, std::nullopt, std::nullopt},
      {"only config known",
       std::nullopt,
       {{"XDG_CONFIG_HOME", "/c"}},
       "/c/com.brevant.dravenley-control-console",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folders = resolve_app_folders(kId, c.option, lookup(c.env));
    EXPECT_EQ(folders.config, c.config);
    EXPECT_EQ(folders.data, c.data);
  }
}

// The steps build on each other: an empty home gives the home itself, then Documents exists and
// wins, and the table's rejected lines later fall back to that same Documents folder.
TEST(DocumentsFolder, UserDirsThenDocumentsThenHome) {
  core_test::TempFolder home;
  const Env env{{"HOME", home.path().string()}};
  EXPECT_EQ(documents_folder(lookup(env)), home.path());
  fs::create_directories(home.path() / "Documents");
  EXPECT_EQ(documents_folder(lookup(env)), home.path() / "Documents");

  // An ofstream creates a file but not its folder, and a failed open would go unnoticed, leaving
  // the rows without a user-dirs.dirs to read.
  fs::create_directories(home.path() / ".config");
  // An accepted value is absolute or starts with $HOME, and loses its trailing slash: "/srv/docs/"
  // gives "/srv/docs". The named folder need not exist, since Dokumente is never created here.
  struct Case {
    const char* line;
    fs::path expected;
  } cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"", home.path() / "Dokumente"},
      {"  XDG_DOCUMENTS_DIR = \"/srv/docs/\"", "/srv/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"", home.path()},
      {"# XDG_DOCUMENTS_DIR=\"/commented\"", home.path() / "Documents"},
      {"XDG_DOCUMENTS_DIR=relative", home.path() / "Documents"},
      {"XDG_DOCUMENTS_DIR=\"docs\"", home.path() / "Documents"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"", home.path() / "Documents"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // lookup reads it. Opening truncates the file, so no row sees the line of the row before.
    std::ofstream(home.path() / ".config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                              << c.line << "\n";
    EXPECT_EQ(documents_folder(lookup(env)), c.expected);
  }

  // XDG_CONFIG_HOME names where user-dirs.dirs is.
  core_test::TempFolder config;
  std::ofstream(config.path() / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Elsewhere\"\n";
  // The file below home still holds the table's last row, which would give Documents, so Elsewhere
  // can only come from the other folder. $HOME inside it still expands from HOME.
  EXPECT_EQ(documents_folder(lookup({{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", config.path().string()}})),
            home.path() / "Elsewhere");
  EXPECT_EQ(documents_folder(lookup({})), std::nullopt);
}

}  // namespace
}  // namespace platform
