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
                             "com.brevant.dravenley-control-console/station.json"}) {
      EXPECT_THAT(outcome.out, testing::HasSubstr(part));
    }
  }
  const Outcome hardware_test = host_test::run_program(HARDWARE_TEST_PROGRAM, "--help");
  EXPECT_THAT(hardware_test.out, testing::HasSubstr("com.brevant.dravenley-hardware-test/station.json"));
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
