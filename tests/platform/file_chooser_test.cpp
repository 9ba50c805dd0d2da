// The file chooser of the doors without a window, and the local path of a pick.
#include "platform/file_chooser.h"

#include <gtest/gtest.h>

#include <map>

namespace platform {
namespace {

// A file URI must name no host or localhost, and its path must be absolute. The scheme's case is
// ignored, the query and fragment are dropped, and escapes become bytes: %E2%86%92 gives the three
// UTF-8 bytes of one arrow. A cut-off escape is refused, and so is %00, since a NUL would end the
// path early in system calls.
TEST(LocalFilePath, PathsAndFileUris) {
  struct Case {
    const char* pick;
    std::optional<std::filesystem::path> path;
  } cases[] = {
      {"/home/ada/a.json", "/home/ada/a.json"},
      {"file:///home/ada/a%20b.json", "/home/ada/a b.json"},
      {"FILE://localhost/tmp/x.json", "/tmp/x.json"},
      {"file:///tmp/%E2%86%92.json?x#y", "/tmp/\xE2\x86\x92.json"},
      {"file://server/share/a.json", std::nullopt},
      {"file:///tmp/%2", std::nullopt},
      {"file:///tmp/%00x", std::nullopt},
      {"file:relative.json", std::nullopt},
      {"https://example.com/a.json", std::nullopt},
      {"a.json", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pick);
    EXPECT_EQ(local_file_path(c.pick), c.path);
  }
}

TEST(EnvironmentFileChooser, PicksTheNamedFileOrNothing) {
  std::map<std::string, std::string> env;
  // The map is captured by reference, so it must outlive the chooser, and the changes below reach
  // the same chooser because it looks the variable up at each call.
  auto chooser = environment_file_chooser([&](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  const FileDialog dialog{.title = "Import Protocol Profile"};
  EXPECT_EQ(chooser->choose_file(dialog), std::nullopt);
  env["DRAVENLEY_PICK_FILE"] = "";
  EXPECT_EQ(chooser->choose_file(dialog), std::nullopt);
  env["DRAVENLEY_PICK_FILE"] = "/tmp/a.json";
  EXPECT_EQ(chooser->choose_file(dialog), "/tmp/a.json");
}

}  // namespace
}  // namespace platform
