// The real program with a standard error that takes no line: closed, on a full disk (/dev/full) or
// a pipe whose reader is gone. A log line (here: a damaged settings file set aside, at the start and
// while the bridge runs) is dropped; the command answers as it would and the program ends normally.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/temp_folder.h"
#include "host/program_driver.h"
#include "util/child_wait.h"

extern char** environ;

namespace lost_log_lines_test {

namespace fs = std::filesystem;
using nlohmann::json;

enum class ErrorStream { closed, full_disk, reader_gone };

const struct {
  const char* name;
  ErrorStream stream;
} kStreams[] = {
    {"standard error closed", ErrorStream::closed},
    {"standard error on a full disk", ErrorStream::full_disk},
    {"standard error a pipe whose reader is gone", ErrorStream::reader_gone},
};

// `argv` started with its standard output a pipe to this test and its standard error as `err`;
// SIGPIPE at its default action, as a shell would start it.
class Started {
 public:
  Started(std::vector<std::string> argv, ErrorStream err) {
    int out[2];
    int err_pipe[2] = {-1, -1};
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    switch (err) {
      case ErrorStream::closed:
        posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
        break;
      case ErrorStream::full_disk:
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/full", O_WRONLY, 0);
        break;
      case ErrorStream::reader_gone:
        if (::pipe(err_pipe) != 0) return;
        ::close(err_pipe[0]);
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, err_pipe[1]);
        break;
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0].c_str(), &actions, &attributes, args.data(), environ) != 0) pid_ = 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (err_pipe[1] >= 0) ::close(err_pipe[1]);
    out_ = out[0];
  }
  ~Started() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)test_util::wait_for_child(pid_);
    }
    if (out_ >= 0) ::close(out_);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  bool running() const { return pid_ > 0; }

  // Standard output up to the first line feed (not included), or to its end (or what came within
  // the children's bound).
  std::string line() {
    std::string text;
    if (auto line = test_util::read_line(out_, test_util::kChildBound, &text)) text = std::move(*line);
    return text;
  }

  // Sends `signal` (none: 0) and waits for the end: the wait status.
  std::optional<int> end(int signal = 0) {
    if (pid_ <= 0) return std::nullopt;
    if (signal != 0) ::kill(pid_, signal);
    return test_util::wait_for_child(std::exchange(pid_, 0));
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
};

// "exit N" or "signal N": how a wait status ended.
std::string ending(std::optional<int> status) {
  if (!status) return "not waited for";
  if (WIFEXITED(*status)) return "exit " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) return "signal " + std::to_string(WTERMSIG(*status));
  return "other";
}

void damage_settings(const fs::path& data) { std::ofstream(data / "station.json") << "{\"server\": "; }

// True when no file of `data` holds a log line's text: a line must never land in another file.
bool no_file_holds_a_log_line(const fs::path& data) {
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (text.find("could not be used because") != std::string::npos) {
      ADD_FAILURE() << entry.path() << " holds a log line";
      return false;
    }
  }
  return true;
}

std::string settings_problem(const std::string& station_state) {
  const json state = json::parse(station_state, nullptr, false);
  if (!state.is_object() || !state.contains("settings_problem") || !state["settings_problem"].is_string()) return "";
  return state["settings_problem"];
}

TEST(LostLogLines, TheCallDoorAnswersAndEndsNormally) {
  for (const auto& s : kStreams) {
    SCOPED_TRACE(s.name);
    const core_test::TempFolder data("lost-log-call");
    damage_settings(data.path());
    {
      Started call({CONSOLE_PROGRAM, "--data-dir", data.path().string(), "--call", "station_state", "{}"}, s.stream);
      ASSERT_TRUE(call.running());
      const std::string answer = call.line();
      EXPECT_EQ(ending(call.end()), "exit 0");
      EXPECT_EQ(settings_problem(answer).rfind("The station settings file ", 0), 0u) << answer;
    }
    {
      // A refused command's sentence goes to standard error only: the exit code still tells.
      Started call({CONSOLE_PROGRAM, "--data-dir", data.path().string(), "--call", "qr_image", "{}"}, s.stream);
      ASSERT_TRUE(call.running());
      EXPECT_EQ(call.line(), "");
      EXPECT_EQ(ending(call.end()), "exit 1");
    }
    EXPECT_TRUE(no_file_holds_a_log_line(data.path()));
  }
}

TEST(LostLogLines, TheBridgeAnswersAndStopsNormally) {
  for (const auto& s : kStreams) {
    SCOPED_TRACE(s.name);
    const core_test::TempFolder data("lost-log-serve");
    damage_settings(data.path());
    Started served({CONSOLE_PROGRAM, "--data-dir", data.path().string(), "--serve", "127.0.0.1:0"}, s.stream);
    ASSERT_TRUE(served.running());
    const std::string first = served.line();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(first, m, std::regex(R"(bridge: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))")))
        << first << " (" << ending(served.end(SIGKILL)) << ")";
    httplib::Client client("127.0.0.1", std::stoi(m[1]));
    client.set_read_timeout(90, 0);
    const httplib::Headers authorised = {{"Authorization", "Bearer " + m[2].str()}};
    auto station_state = [&] {
      auto res = client.Post("/invoke/station_state", authorised, "{}", "application/json");
      return res && res->status == 200 ? settings_problem(res->body) : std::string("no answer");
    };
    const std::string at_start = station_state();
    EXPECT_EQ(at_start.rfind("The station settings file ", 0), 0u) << at_start;
    // Damaged again while running: set aside and told again, one more line nobody can take.
    damage_settings(data.path());
    const std::string running = station_state();
    EXPECT_EQ(running.rfind("The station settings file ", 0), 0u) << running;
    EXPECT_NE(running, at_start);
    EXPECT_EQ(ending(served.end(SIGTERM)), "exit 143");
    EXPECT_TRUE(no_file_holds_a_log_line(data.path()));
  }
}

}  // namespace lost_log_lines_test
