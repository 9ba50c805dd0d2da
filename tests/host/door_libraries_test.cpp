// The bridge and the call door load no window toolkit: the program itself needs no GTK, WebKit,
// JavaScriptCore or GStreamer library, and a serving console has none of them mapped. Only the
// window door loads them, through its module.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>

#include "core/temp_folder.h"
#include "host/program_driver.h"

namespace {

constexpr std::array kWindowLibraries = {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk",
                                         "libgstreamer", "libsoup-3"};

// The window libraries named in `text`, one per line.
std::string window_libraries_in(const std::string& text) {
  std::istringstream lines(text);
  std::string line, found;
  while (std::getline(lines, line)) {
    for (const char* library : kWindowLibraries) {
      if (line.find(library) != std::string::npos) found += line + "\n";
    }
  }
  return found;
}

TEST(DoorLibraries, ProgramsNeedNoWindowLibraryToStart) {
  for (const char* program : {CONSOLE_PROGRAM, HARDWARE_TEST_PROGRAM}) {
    const auto linked = host_test::run_program("ldd", host_test::shell_word(program));
    ASSERT_EQ(linked.exit_code, 0) << linked.err;
    ASSERT_NE(linked.out.find("libc.so"), std::string::npos) << linked.out;
    EXPECT_EQ(window_libraries_in(linked.out), "") << program;
  }
}

TEST(DoorLibraries, ServingConsoleMapsNoWindowLibrary) {
  core_test::TempFolder data("door-libraries");
  host_test::ServedProgram served(CONSOLE_PROGRAM, data.path());
  ASSERT_TRUE(served.ready()) << served.first_line();
  ASSERT_EQ(served.post("app_info").first, 200);

  std::ifstream maps("/proc/" + std::to_string(served.pid()) + "/maps");
  ASSERT_TRUE(maps.is_open());
  std::stringstream text;
  text << maps.rdbuf();
  ASSERT_NE(text.str().find("libc.so"), std::string::npos);
  EXPECT_EQ(window_libraries_in(text.str()), "");
}

}  // namespace
