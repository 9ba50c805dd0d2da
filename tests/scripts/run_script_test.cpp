// ./run.sh, run on a copy in a folder of its own with the built console and test server in its
// build folder (setup, configure and cmake are stand-ins, so nothing is built): SIGINT or SIGTERM
// sent to the script's own process stops the console and the test server cleanly, and the script
// waits for both, so the console leaves its clean-stop mark in the data folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/record_files.h"
#include "core/temp_folder.h"
#include "scripts/script_files.h"
#include "util/child_wait.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using script_test::write_script;

// The process ids of the children of `pid`.
std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child = 0; file >> child;) children.push_back(child);
  return children;
}

bool running(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

// A checkout holding run.sh as it is, the demo seed and station, the built programs in its build
// folder, and stand-ins for setup, configure and cmake.
struct Checkout {
  core_test::TempFolder root{"run-script"};
  core_test::TempFolder bin{"run-script-bin"};

  Checkout() {
    const fs::path source(CONSOLE_SOURCE_DIR);
    for (const char* file : {"run.sh", "tests/server/demo-organization.json", "scripts/simulator-station.json"}) {
      fs::create_directories((root / file).parent_path());
      fs::copy_file(source / file, root / file);
    }
    write_script(root / "scripts/setup", "true");
    write_script(root / "scripts/configure", "true");
    write_script(bin / "cmake", "true");
    fs::create_directories(root / "build/src");
    fs::create_directories(root / "build/tests/server");
    fs::create_symlink(CONSOLE_PROGRAM, root / "build/src/dravenley-console");
    fs::create_symlink(TEST_SERVER_PROGRAM, root / "build/tests/server/dravenley-test-server");
  }
  fs::path data() const { return root / "build/run-data"; }
};

// run.sh running in `checkout` until it printed the console's bridge address.
class RunScript {
 public:
  explicit RunScript(const Checkout& checkout) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env_text = {"PATH=" + checkout.bin.path().string() + ":" + std::getenv("PATH")};
    for (char** e = environ; *e != nullptr; ++e)
      if (!std::string_view(*e).starts_with("PATH=")) env_text.emplace_back(*e);
    std::vector<char*> env;
    for (auto& text : env_text) env.push_back(text.data());
    env.push_back(nullptr);
    std::string bash = "/bin/bash";
    std::string script = (checkout.root / "run.sh").string();
    char* argv[] = {bash.data(), script.data(), nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, env.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Its lines until the bridge's address (or the end of its output, or the children's bound).
    const auto deadline = std::chrono::steady_clock::now() + test_util::kChildBound;
    while (pid_ > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      std::string partial;
      const auto line = test_util::read_line(out[0], std::max(left, std::chrono::milliseconds(0)), &partial);
      if (!line) {
        printed_ += partial;
        break;
      }
      printed_ += *line + "\n";
      if (line->starts_with("bridge: ")) break;
    }
    out_ = out[0];
  }
  ~RunScript() {
    // Whatever is still running after the test is ended by its id.
    for (pid_t child : children_) ::kill(child, SIGKILL);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)test_util::wait_for_child(pid_);
    }
    if (out_ >= 0) ::close(out_);
  }

  pid_t pid() const { return pid_; }
  const std::string& printed() const { return printed_; }
  // The script's children now (the test server and the console), kept to be ended at the latest
  // when the test ends.
  std::vector<pid_t> children() {
    children_ = children_of(pid_);
    return children_;
  }
  // Sends `signal` to the script alone and waits for it: its wait status, or -1 when it still ran
  // after the children's bound (it is then killed).
  int signal_and_wait(int signal) {
    ::kill(pid_, signal);
    return test_util::wait_for_child(std::exchange(pid_, 0)).value_or(-1);
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
  std::string printed_;
  std::vector<pid_t> children_;
};

TEST(RunScript, ASignalToTheScriptStopsTheConsoleAndTheTestServerCleanly) {
  for (const auto& [signal, code] : {std::pair{SIGTERM, 143}, std::pair{SIGINT, 130}}) {
    SCOPED_TRACE(strsignal(signal));
    Checkout checkout;
    RunScript run(checkout);
    ASSERT_GT(run.pid(), 0);
    ASSERT_NE(run.printed().find("\nbridge: http://127.0.0.1:"), std::string::npos) << run.printed();
    EXPECT_NE(run.printed().find("test-server: http://127.0.0.1:"), std::string::npos) << run.printed();
    const std::vector<pid_t> children = run.children();
    ASSERT_EQ(children.size(), 2u);  // the test server and the console
    EXPECT_FALSE(fs::exists(checkout.data() / core::kCleanStopMark));

    const int status = run.signal_and_wait(signal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == code) << status;
    for (pid_t child : children) EXPECT_FALSE(running(child)) << child;
    EXPECT_TRUE(fs::exists(checkout.data() / core::kCleanStopMark));
  }
}

}  // namespace
