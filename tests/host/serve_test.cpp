// The real program's bridge door: the ready line, one invoke over HTTP, and a clean stop on SIGTERM
// or SIGINT at any moment, which ends the program with the stopped exit code (128 + the signal).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/temp_folder.h"
#include "host/program_driver.h"
#include "util/base64.h"
#include "util/child_wait.h"

namespace {

TEST(Serve, PrintsItsAddressAnswersAndStopsOnSigterm) {
  core_test::TempFolder data("serve-test");
  host_test::ServedProgram served(CONSOLE_PROGRAM, data.path());
  ASSERT_TRUE(served.ready()) << served.first_line();

  const auto [status, body] = served.post("app_info", "{}");
  ASSERT_NE(status, 0);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, R"({"name":"Dravenley Control Console","version":"0.0.4","stage":"ALPHA","hardware_test":false})");

  const auto stopped = served.stop();
  ASSERT_TRUE(stopped.has_value());
  EXPECT_TRUE(WIFEXITED(*stopped));
  EXPECT_EQ(WEXITSTATUS(*stopped), 128 + SIGTERM);
}

// A document picked on the Vehicle Entry screen, over 10 MiB: the console's own sentence answers,
// whichever door the check comes through; so does one whose text is no Base64 at all.
TEST(Serve, ADocumentCheckAnswersWithTheDocumentsOwnSentences) {
  core_test::TempFolder data("serve-test");
  host_test::ServedProgram served(CONSOLE_PROGRAM, data.path());
  ASSERT_TRUE(served.ready()) << served.first_line();

  const std::string twelve_mb = "%PDF-1.7\n" + std::string(12 * 1024 * 1024, 'x');
  struct Case {
    const char* name;
    std::string data_url;
    std::string sentence;
  } cases[] = {
      {"a 12 MB PDF", "data:application/pdf;base64," + util::base64_encode(twelve_mb),
       R"("scan.pdf is larger than 10 MB.")"},
      {"no Base64", "data:," + std::string(13'981'016, '!'), R"("scan.pdf could not be read. Attach it again.")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json args = {{"name", "scan.pdf"}, {"dataUrl", c.data_url}};
    const auto [status, body] = served.post("check_vehicle_document", args.dump());
    EXPECT_EQ(status, 400);
    EXPECT_EQ(body, c.sentence);
  }
  const auto stopped = served.stop();
  EXPECT_TRUE(stopped && WIFEXITED(*stopped) && WEXITSTATUS(*stopped) == 128 + SIGTERM) << stopped.value_or(-1);
}

// A stop that comes at once after the ready line (run.sh's own stop, a service manager, Ctrl+C),
// or while the program is still starting, ends it cleanly every time, through each door that
// serves until it is stopped and through the call door: the server's accept loop may not have
// begun yet when the stop arrives. Many rounds, as the moment falls differently in each. A console
// door that the stop ended exits with the stopped code; a call that had answered, with 0; the test
// server, with 0.
TEST(Serve, AStopAtAnyMomentOfTheStartEndsEveryDoor) {
  constexpr int kRounds = 50;
  core_test::TempFolder data("serve-stop");
  const std::string data_dir = data.path().string();
  struct Door {
    const char* name;
    std::vector<std::string> argv;
    const char* ready;  // how its first line begins
    bool console;       // a stop before its work was done ends it with the stopped code
    bool serves;        // it serves until it is stopped
  } doors[] = {
      {"the bridge", {CONSOLE_PROGRAM, "--data-dir", data_dir, "--serve", "127.0.0.1:0"}, "bridge: http://127.0.0.1:",
       true, true},
      {"the call door", {CONSOLE_PROGRAM, "--data-dir", data_dir, "--call", "app_info"}, "{\"name\":", true, false},
      {"the test server", {TEST_SERVER_PROGRAM}, "test-server: http://127.0.0.1:", false, true},
  };
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(round);
      for (const Door& door : doors) {
        SCOPED_TRACE(door.name);
        const auto ended_with = [](int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; };
        const int stopped_code = door.console ? 128 + signal : 0;
        {
          host_test::SpawnedProgram program(door.argv);
          ASSERT_TRUE(program.first_line().starts_with(door.ready)) << program.first_line();
          const std::optional<int> stopped = program.end_with(signal);
          ASSERT_TRUE(stopped.has_value()) << "still running after the bound";
          // The call door had answered before its first line.
          ASSERT_TRUE(ended_with(*stopped, door.serves ? stopped_code : 0)) << *stopped;
        }
        // The signal at once after the program began: it ends at once (a signal before the program
        // set its handling ends it as the signal's default does), or cleanly.
        const pid_t pid = test_util::spawn_quietly(door.argv);
        ASSERT_GT(pid, 0);
        ::kill(pid, signal);
        const std::optional<int> stopped = test_util::wait_for_child(pid);
        ASSERT_TRUE(stopped.has_value()) << "still running after the bound";
        const bool clean = ended_with(*stopped, stopped_code) || (!door.serves && ended_with(*stopped, 0));
        const bool before_main = WIFSIGNALED(*stopped) && WTERMSIG(*stopped) == signal;
        ASSERT_TRUE(clean || before_main) << *stopped;
      }
    }
  }
}

}  // namespace
