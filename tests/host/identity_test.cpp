// Who the program is, as the build fixes it: the name and version it prints, the Debian package's
// configuration (CPackConfig.cmake in the build folder), the icons drawn from the logo, and what an
// install puts where (the program beside its window module, a link in bin, the desktop entry and
// the icons in the hicolor theme).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "core/temp_folder.h"
#include "host/program_driver.h"

namespace {

namespace fs = std::filesystem;
using host_test::Outcome;
using host_test::shell_word;

const fs::path kSource = CONSOLE_SOURCE_DIR;
// The build folder: the program is its src/dravenley-console.
const fs::path kBuild = fs::path(CONSOLE_PROGRAM).parent_path().parent_path();
constexpr const char* kDescription = "Brevant Dravenley Control Console for weighbridges and weigh scales";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The `set(NAME "VALUE")` lines of a CMake file CPack wrote.
std::map<std::string, std::string> cmake_settings(const std::string& text) {
  std::map<std::string, std::string> settings;
  static const std::regex line(R"re(set\((\w+) "([^"]*)"\))re");
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) settings[(*it)[1]] = (*it)[2];
  return settings;
}

// Width and height from a PNG's header chunk; {0, 0} for anything that is not a PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& path) {
  const std::string bytes = read_text(path);
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
    return {0, 0};
  const auto number = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  return {number(16), number(20)};
}

TEST(Identity, TheProgramPrintsItsNameAndVersion) {
  const Outcome outcome = host_test::run_program(CONSOLE_PROGRAM, "--version");
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.out, "Dravenley Control Console 0.0.4-alpha\n");
  EXPECT_EQ(outcome.err, "");
  // The version the screens show is the same release: "0.0.4" at the stage "ALPHA".
  const core_test::TempFolder data("identity-data");
  const Outcome info = host_test::call_program(CONSOLE_PROGRAM, data.path(), "app_info", "{}");
  EXPECT_THAT(info.out, testing::HasSubstr("\"version\":\"0.0.4\",\"stage\":\"ALPHA\""));
  EXPECT_THAT(host_test::run_program(CONSOLE_PROGRAM, "--help").out, testing::HasSubstr("--version"));
}

TEST(Identity, ThePackageConfigurationCarriesTheNameVersionAndDescription) {
  const auto settings = cmake_settings(read_text(kBuild / "CPackConfig.cmake"));
  const std::map<std::string, std::string> expected = {
      {"CPACK_GENERATOR", "DEB"},
      {"CPACK_PACKAGE_NAME", "dravenley-control-console"},
      {"CPACK_DEBIAN_PACKAGE_NAME", "dravenley-control-console"},
      {"CPACK_PACKAGE_VERSION", "0.0.4-alpha"},
      {"CPACK_DEBIAN_PACKAGE_VERSION", "0.0.4-alpha"},
      {"CPACK_PACKAGE_DESCRIPTION_SUMMARY", kDescription},
      {"CPACK_DEBIAN_PACKAGE_DESCRIPTION", kDescription},
      {"CPACK_PACKAGE_VENDOR", "Brevant"},
  };
  for (const auto& [name, value] : expected) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(settings.contains(name));
    EXPECT_EQ(settings.at(name), value);
  }
  // The maker is the one the screens' byline names.
  EXPECT_THAT(read_text(kSource / "ui" / "index.html"), testing::HasSubstr(">by Brevant<"));
}

TEST(Identity, TheIconsAreDrawnAtTheirSizes) {
  const struct {
    const char* file;
    std::uint32_t pixels;
  } icons[] = {{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& icon : icons) {
    SCOPED_TRACE(icon.file);
    EXPECT_EQ(png_size(kSource / "icons" / icon.file), std::make_pair(icon.pixels, icon.pixels));
  }
}

// What the package holds is what an install puts below its prefix.
TEST(Identity, AnInstallPutsTheProgramItsDesktopEntryAndIconsInPlace) {
  const core_test::TempFolder staging("identity-install");
  const Outcome installed =
      host_test::run_program("cmake", "--install " + shell_word(kBuild.string()) + " --prefix /usr",
                             {.env = "DESTDIR=" + shell_word(staging.path().string()) + " "});
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  const fs::path usr = staging.path() / "usr";

  const fs::path link = usr / "bin" / "dravenley-console";
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), fs::path("../lib/dravenley-control-console/dravenley-console"));
  EXPECT_EQ(host_test::run_program(link.string(), "--version").out, "Dravenley Control Console 0.0.4-alpha\n");
  // The window module, in a build that has one, beside the program that loads it from its own folder.
  if (fs::exists(fs::path(CONSOLE_PROGRAM).parent_path() / "dravenley-console-window.so")) {
    EXPECT_TRUE(fs::is_regular_file(usr / "lib" / "dravenley-control-console" / "dravenley-console-window.so"));
  }

  const std::string entry = read_text(usr / "share" / "applications" / "dravenley-control-console.desktop");
  const std::vector<std::string> lines = {
      "[Desktop Entry]",      "Type=Application", "Name=Dravenley Control Console", std::string("Comment=") + kDescription,
      "Exec=dravenley-console", "Icon=dravenley-control-console", "Terminal=false"};
  for (const std::string& line : lines) EXPECT_THAT(entry, testing::HasSubstr(line + "\n"));
  const struct {
    const char* folder;
    const char* file;
  } icons[] = {{"32x32", "32x32.png"}, {"128x128", "128x128.png"}, {"128x128@2", "128x128@2x.png"}};
  for (const auto& icon : icons) {
    SCOPED_TRACE(icon.folder);
    const fs::path placed = usr / "share" / "icons" / "hicolor" / icon.folder / "apps" / "dravenley-control-console.png";
    EXPECT_EQ(read_text(placed), read_text(kSource / "icons" / icon.file));
  }
}

}  // namespace
