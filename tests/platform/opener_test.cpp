// The desktop opener over stand-in handler scripts: the handler's exit status decides whether the
// file was opened.
#include "platform/opener.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/temp_folder.h"

namespace platform {
namespace {

// A handler script in `folder` that notes its argument and ends with `status`.
std::string handler(const core_test::TempFolder& folder, const std::string& name, int status) {
  const auto path = folder / name;
  std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (folder / "opened").string() << "'\nexit "
                      << status << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

TEST(DesktopOpener, TheHandlersExitStatusDecides) {
  const core_test::TempFolder folder("opener-test");
  const auto file = folder / "invoice's copy.pdf";
  std::ofstream(file) << "%PDF";

  const struct {
    int status;
    bool opened;
  } cases[] = {{0, true}, {1, false}, {3, false}, {4, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const auto program = handler(folder, "open-" + std::to_string(c.status), c.status);
    const auto answer = open_file_with_desktop(file, OPENER_ANSWER_WAIT, program);
    EXPECT_EQ(answer.has_value(), c.opened);
    if (!c.opened) {
      EXPECT_EQ(answer.error(), program + " ended with status " + std::to_string(c.status));
    }
  }
  // Each handler was given the file as its one argument.
  std::ifstream noted(folder / "opened");
  std::string line;
  int lines = 0;
  while (std::getline(noted, line)) {
    EXPECT_EQ(line, file.string());
    ++lines;
  }
  EXPECT_EQ(lines, 4);

  const auto missing = open_file_with_desktop(file, OPENER_ANSWER_WAIT, (folder / "no-such-opener").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("could not be started"), std::string::npos);
}

}  // namespace
}  // namespace platform
