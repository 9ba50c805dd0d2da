// The one-call door of the real program: answer on stdout and exit 0, or the sentence and exit 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/record_files.h"
#include "core/temp_folder.h"
#include "host/program_driver.h"

namespace {

using host_test::Outcome;

TEST(CallDoor, PrintsTheAnswerOrTheSentence) {
  struct Case {
    std::string args;
    int exit_code;
    std::string out, err;
  } cases[] = {
      {"--call app_info '{}'", 0,
       "{\"name\":\"Dravenley Control Console\",\"version\":\"0.0.4\",\"stage\":\"ALPHA\",\"hardware_test\":false}\n", ""},
      {"--call app_info", 0,
       "{\"name\":\"Dravenley Control Console\",\"version\":\"0.0.4\",\"stage\":\"ALPHA\",\"hardware_test\":false}\n", ""},
      {"--call qr_image", 1, "",
       "The console was not given \"text\", which this needs.\n"},
      {"--call qr_image '{}'", 1, "",
       "The console was not given \"text\", which this needs.\n"},
      {"--call no_such '{}'", 1, "", "Command no_such not found\n"},
      {"--serve 0.0.0.0:80", 2, "",
       "--serve takes 127.0.0.1:PORT; the bridge listens on this machine only.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome outcome = host_test::run_program(CONSOLE_PROGRAM, c.args);
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
  }
}

TEST(CallDoor, ANameFollowedByAnotherOptionHasNoArguments) {
  const core_test::TempFolder data("call-door");
  const Outcome outcome =
      host_test::run_program(CONSOLE_PROGRAM, "--call app_info --data-dir " + host_test::shell_word(data.path().string()));
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_THAT(outcome.out, testing::StartsWith("{\"name\":\"Dravenley Control Console\""));
}

// A call that ends as it should is a clean stop: it leaves the mark that spares the next start the
// sweep of files no record names, and the next start takes it, to leave it again at its own end.
TEST(CallDoor, AFinishedCallLeavesTheMarkOfACleanStop) {
  const core_test::TempFolder data("call-door");
  const auto mark = data.path() / core::kCleanStopMark;
  for (int start = 0; start < 2; ++start) {
    const Outcome outcome = host_test::call_program(CONSOLE_PROGRAM, data.path(), "app_info", "{}");
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_TRUE(std::filesystem::exists(mark));
  }
  // A call that fails with its sentence stopped cleanly too.
  const Outcome refused = host_test::call_program(CONSOLE_PROGRAM, data.path(), "qr_image", R"({"text":"   "})");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(std::filesystem::exists(mark));
}

TEST(Help, NamesTheDoorsTheOptionsTheEnvironmentAndTheDataFolders) {
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    const Outcome outcome = host_test::run_program(CONSOLE_PROGRAM, flag);
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.err, "");
    for (const char* part : {"--serve 127.0.0.1:PORT", "--call NAME [JSON]", "--data-dir DIR", "DRAVENLEY_DATA_DIR",
                             "XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME", "DBUS_SESSION_BUS_ADDRESS", "DRAVENLEY_PICK_FILE",
                             "com.brevant.dravenley-control-console/station.json",
                             "key seal  $XDG_CONFIG_HOME/com.brevant.dravenley-control-console-key-seal/"}) {
      EXPECT_THAT(outcome.out, testing::HasSubstr(part));
    }
  }
  const Outcome hardware_test = host_test::run_program(HARDWARE_TEST_PROGRAM, "--help");
  EXPECT_THAT(hardware_test.out, testing::HasSubstr("com.brevant.dravenley-hardware-test/station.json"));
}

// The key files are sealed with a secret under the person's own configuration folder: a start
// from another HOME on the same data folder stops with the key file's sentence and one that says
// why, and the HOME that made the folder starts as before.
TEST(CallDoor, AnotherHomeOnTheSameDataFolderIsToldWhyItDoesNotStart) {
  const core_test::TempFolder root("call-door-homes");
  const auto data = root.path() / "data";
  const auto home = [&](const char* name) {
    return host_test::CallOptions{.env = "env -u XDG_CONFIG_HOME -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR HOME=" +
                                         host_test::shell_word((root.path() / name).string()) + " "};
  };
  const std::string another_home =
      "running the application failed: The key file for \"signing-key\" could not be opened on this PC. The data "
      "folder " + data.string() +
      " was made by another person or home folder: its key files open only with the secret kept in the "
      "configuration folder of the one that made it, and this start looked in " +
      (root.path() / "b" / ".config" / "com.brevant.dravenley-control-console-key-seal").string() + ".\n";
  const struct {
    const char* home;
    int exit_code;
    std::string err;
  } starts[] = {
      {"a", 0, ""},
      {"b", 1, another_home},
      {"b", 1, another_home},
      {"a", 0, ""},
  };
  for (const auto& start : starts) {
    SCOPED_TRACE(start.home);
    const Outcome outcome = host_test::call_program(CONSOLE_PROGRAM, data, "app_info", "{}", home(start.home));
    EXPECT_EQ(outcome.exit_code, start.exit_code) << outcome.err;
    EXPECT_EQ(outcome.err, start.err);
  }
}

}  // namespace

namespace {

TEST(WindowDoor, WithoutADisplaySaysSoInOneLineAndPointsToServe) {
  const host_test::Outcome outcome =
      host_test::run_program(CONSOLE_PROGRAM, "", {.env = "env -u DISPLAY -u WAYLAND_DISPLAY "});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
  EXPECT_NE(outcome.err.find("--serve 127.0.0.1:PORT"), std::string::npos) << outcome.err;
}

}  // namespace
