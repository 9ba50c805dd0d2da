// scripts/setup as a user without root: it looks at what is installed first and asks for root only
// when something is missing. The script runs with a PATH of its own, where `id` answers an
// ordinary user, `dpkg-query` reports the packages as the case says and `apt-get` notes any call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/temp_folder.h"
#include "host/program_driver.h"

namespace {

namespace fs = std::filesystem;

void write_tool(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/bash\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
}

TEST(SetupScript, AsAnOrdinaryUserItNeedsRootOnlyToInstall) {
  struct Case {
    const char* name;
    std::string installed;  // what the fake dpkg-query prints for every package
    int exit_code;
    std::string err;
  } cases[] = {
      {"everything installed", "install ok installed\\n4.6.1-1", 0, ""},
      {"a package missing", "unknown ok not-installed\\n", 1,
       "needs root or sudo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core_test::TempFolder bin("setup-bin");
    // Status and version queries get one line each from the same text.
    write_tool(bin / "dpkg-query",
               "case \"$2\" in *Version*) printf '%b\\n' \"" + c.installed + "\" | tail -n 1 ;; *) printf '%b\\n' \"" +
                   c.installed + "\" | head -n 1 ;; esac");
    write_tool(bin / "id", "echo 1000");
    write_tool(bin / "apt-get", "echo apt-get \"$@\" >> " + host_test::shell_word((bin / "calls").string()));
    for (const char* tool : {"grep", "head", "tail", "tee", "printf"}) {
      std::error_code ignored;
      fs::create_symlink(fs::path("/usr/bin") / tool, bin / tool, ignored);
    }
    const host_test::Outcome outcome = host_test::run_program(
        "/bin/bash", host_test::shell_word((fs::path(CONSOLE_SOURCE_DIR) / "scripts" / "setup").string()),
        {.env = "PATH=" + host_test::shell_word(bin.path().string()) + " "});
    EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
    if (c.err.empty()) {
      EXPECT_EQ(outcome.err, "");
    } else {
      EXPECT_THAT(outcome.err, testing::HasSubstr(c.err));
      EXPECT_THAT(outcome.err, testing::HasSubstr("libsqlcipher-dev"));
    }
    EXPECT_FALSE(fs::exists(bin / "calls")) << "apt-get ran without root";
  }
}

}  // namespace
