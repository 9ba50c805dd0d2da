// ./test.sh and scripts/configure, run on a copy of the two in a folder of their own: its usage, and
// configuring a build folder only when it needs it. The copy's scripts/setup and the `cmake`,
// `ctest` and `nproc` on its PATH are stand-ins that print what they were asked, so each case reads
// as the lines the script printed, in order, and nothing is built.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "core/temp_folder.h"
#include "scripts/script_files.h"
#include "host/program_driver.h"

namespace {

namespace fs = std::filesystem;
using script_test::write_script;

// Opening the stream doesn't create folders, so they are made first. An existing file is
// truncated, which lets a case write over what the constructor or an earlier call left there.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A checkout holding test.sh and scripts/configure as they are, with stand-ins for the rest.
struct Checkout {
  // The tools live outside the checkout, so the scripts under test see a root that holds just what
  // a checkout would, and the PATH can be this one folder.
  core_test::TempFolder root{"test-script"};
  core_test::TempFolder bin{"test-script-bin"};

  Checkout() {
    for (const char* script : {"test.sh", "scripts/configure"}) {
      // copy_file fails when the target's folder is missing, and scripts/ isn't there yet on the
      // second turn.
      fs::create_directories((root / script).parent_path());
      fs::copy_file(fs::path(CONSOLE_SOURCE_DIR) / script, root / script);
    }
    write_script(root / "scripts/setup", "echo '[setup]'");
    // "$*" joins the arguments with spaces into one line, so a call with `--build build` prints
    // `[cmake --build build]`. The expected outputs below rely on that form.
    write_script(bin / "cmake", "echo \"[cmake $*]\"");
    write_script(bin / "ctest", "echo \"[ctest $*]\"");
    // A fixed count keeps the ctest line the same on any machine: with 4 here the cases expect `-j
    // 8`.
    write_script(bin / "nproc", "echo 4");
    for (const char* tool : {"bash", "dirname", "cat", "awk", "ls", "head", "find"}) {
      std::error_code ignored;
      fs::create_symlink(fs::path("/usr/bin") / tool, bin / tool, ignored);
    }
  }

  // The script's path is quoted but `arguments` goes in as shell text, so `--asan --help` arrives
  // as two arguments and `''` as one empty one. The trailing space in `env` separates the
  // assignment from the command it stands in front of.
  host_test::Outcome run(const std::string& arguments) const {
    return host_test::run_program("/bin/bash", host_test::shell_word((root / "test.sh").string()) + " " + arguments,
                                  {.env = "PATH=" + host_test::shell_word(bin.path().string()) + " "});
  }

  // A folder as a finished configure leaves it: its cache (NAME:TYPE=VALUE lines), build.ninja, and
  // the unity batches made `age` ago.
  void configured(const std::string& folder, const std::string& cache,
                  std::chrono::seconds age = std::chrono::seconds(100)) const {
    write_text(root / folder / "CMakeCache.txt", cache);
    write_text(root / folder / "build.ninja", "");
    write_text(root / folder / "unity/console_common.groups", "");
    // The write has just set the time to now, so it is moved back afterwards. With the default of
    // 100 s, a source aged 200 s is older than the batches and one aged 0 s is newer.
    fs::last_write_time(root / folder / "unity/console_common.groups", fs::file_time_type::clock::now() - age);
  }

  // A C++ file of the checkout last changed `age` ago.
  void source(const std::string& path, std::chrono::seconds age) const {
    // The content is the same each time: the cases tell files apart by path and time alone.
    write_text(root / path, "int f();\n");
    fs::last_write_time(root / path, fs::file_time_type::clock::now() - age);
  }
};

// The usage goes to standard output with exit code 0 when it was asked for, and to standard error
// with exit code 2 after a complaint. The complaint repeats everything that was given, so `--asan`
// followed by a second option is refused as a whole.
TEST(TestScript, HelpAndAnUnknownOptionShowTheUsageAndDoNothingElse) {
  struct Case {
    const char* arguments;
    int exit_code;
    bool usage_on_out;
    const char* err;
  } cases[] = {
      {"--help", 0, true, ""},
      {"-h", 0, true, ""},
      {"--fast", 2, false, "./test.sh: unknown option: --fast\n"},
      {"--asan --help", 2, false, "./test.sh: unknown option: --asan --help\n"},
      {"''", 2, false, "./test.sh: unknown option: \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // A new checkout for each case, so a build folder made by one case can't hide or cause a
    // failure in the next.
    const Checkout checkout;
    const host_test::Outcome outcome = checkout.run(c.arguments);
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    const std::string& usage = c.usage_on_out ? outcome.out : outcome.err;
    EXPECT_THAT(usage, testing::HasSubstr("Usage: ./test.sh [--asan]\n"));
    EXPECT_THAT(usage, testing::HasSubstr("  --asan "));
    // Both ways of asking for the usage are listed in it.
    EXPECT_THAT(usage, testing::HasSubstr("\n  -h, --help "));
    if (c.usage_on_out) {
      EXPECT_EQ(outcome.err, "");
    } else {
      EXPECT_EQ(outcome.out, "");
      // Only the start is compared, because the usage checked above follows the complaint on the
      // same stream.
      EXPECT_THAT(outcome.err, testing::StartsWith(c.err));
    }
    // Nothing set up, configured or built.
    EXPECT_THAT(outcome.out + outcome.err, testing::Not(testing::HasSubstr("[setup]")));
    EXPECT_THAT(outcome.out + outcome.err, testing::Not(testing::HasSubstr("[cmake")));
    EXPECT_FALSE(fs::exists(checkout.root / "build"));
    EXPECT_FALSE(fs::exists(checkout.root / "build-asan"));
  }
}

// Each case leaves the checkout in some state and compares the whole output. A configure that
// shouldn't happen fails the case just as a missing one does, and the reason printed in brackets
// has to be the right one.
TEST(TestScript, ConfiguresABuildFolderOnlyWhenItNeedsIt) {
  const std::string plain_run =
      "Building everything in build/\n"
      "[cmake --build build]\n"
      "Running every test in build/\n"
      "[ctest --test-dir build --output-on-failure -j 8]\n";
  const std::string asan_run =
      "Building everything in build-asan/\n"
      "[cmake --build build-asan]\n"
      "Running every test in build-asan/\n"
      "[ctest --test-dir build-asan --output-on-failure -j 8]\n";
  // The two -D settings are also what the script looks up in the cache: the cases below change or
  // leave out one at a time and expect a configure that names it.
  const std::string asan_configure = "[cmake -S . -B build-asan -G Ninja -DCONSOLE_SANITIZE=ON -DCONSOLE_BENCH=OFF]\n";
  struct Case {
    const char* name;
    const char* arguments;
    std::function<void(const Checkout&)> prepare;
    std::string out;
  } cases[] = {
      {"a fresh checkout", "", [](const Checkout&) {},
       "[setup]\nConfiguring build/ (not configured yet)\n[cmake -S . -B build -G Ninja]\n" + plain_run},
      {"a configured folder, C++ files older than its batches, one newer inside a build folder", "",
       [](const Checkout& c) {
         // The batches are 100 s old and the station source 200 s, so nothing calls for a
         // configure. The two generated files are brand new but lie in build folders, and must not
         // count as changed sources.
         c.configured("build", "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo\n");
         c.source("src/station/upload_run.cpp", std::chrono::seconds(200));
         c.source("build/generated/embedded.cpp", std::chrono::seconds(0));
         c.source("build-asan/generated/embedded.cpp", std::chrono::seconds(0));
       },
       "[setup]\n" + plain_run},
      {"a configured folder without batches (no unity build)", "",
       [](const Checkout& c) {
         c.configured("build", "");
         // Without the groups file there is no time to compare with, so even a source changed just
         // now must not lead to a configure.
         std::filesystem::remove_all(c.root / "build/unity");
         c.source("src/station/upload_run.cpp", std::chrono::seconds(0));
       },
       "[setup]\n" + plain_run},
      {"a cache without build.ninja (a configure cut short)", "",
       [](const Checkout& c) {
         c.configured("build", "");
         // The cache alone doesn't prove a finished configure; with build.ninja gone the folder
         // counts as not configured.
         std::filesystem::remove(c.root / "build/build.ninja");
       },
       "[setup]\nConfiguring build/ (not configured yet)\n[cmake -S . -B build -G Ninja]\n" + plain_run},
      {"a header changed since the batches were made", "",
       [](const Checkout& c) {
         c.configured("build", "");
         // Headers count like .cpp files. This one is 0 s old against batches of 100 s, and its
         // path relative to the checkout appears in the printed reason.
         c.source("src/station/upload_status.h", std::chrono::seconds(0));
       },
       "[setup]\nConfiguring build/ (src/station/upload_status.h changed since its unity batches were made)\n"
       "[cmake -S . -B build -G Ninja]\n" + plain_run},
      {"--asan, its folder configured with the same settings", "--asan",
       [](const Checkout& c) {
         // CONSOLE_SANITIZER is a near miss placed first on purpose: a lookup matching only the
         // start of the name would read its OFF and configure again, while the exact name further
         // down says ON.
         c.configured("build-asan", "CONSOLE_SANITIZER:BOOL=OFF\nCONSOLE_BENCH:BOOL=OFF\nCONSOLE_SANITIZE:BOOL=ON\n");
       },
       "[setup]\n" + asan_run},
      {"--asan, its folder configured without the sanitizer", "--asan",
       [](const Checkout& c) { c.configured("build-asan", "CONSOLE_BENCH:BOOL=OFF\nCONSOLE_SANITIZE:BOOL=OFF\n"); },
       "[setup]\nConfiguring build-asan/ (CONSOLE_SANITIZE becomes ON)\n" + asan_configure + asan_run},
      {"--asan, its folder's cache without the setting", "--asan",
       [](const Checkout& c) { c.configured("build-asan", "CONSOLE_SANITIZE:BOOL=ON\n"); },
       "[setup]\nConfiguring build-asan/ (CONSOLE_BENCH becomes OFF)\n" + asan_configure + asan_run},
      {"--asan on a fresh checkout whose build/ is configured", "--asan",
       [](const Checkout& c) { c.configured("build", ""); },
       "[setup]\nConfiguring build-asan/ (not configured yet)\n" + asan_configure + asan_run},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Checkout checkout;
    // Runs before the script and on this case's checkout only; the fresh checkout passes a
    // function that does nothing.
    c.prepare(checkout);
    const host_test::Outcome outcome = checkout.run(c.arguments);
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "");
  }
}

}  // namespace
