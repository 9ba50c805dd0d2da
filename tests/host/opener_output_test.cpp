// The real program opening a folder where the desktop's opener (xdg-open, first on PATH here) fails
// and talks, is missing, or opens and talks: what the opener prints never reaches the console's own
// output or error stream, and a failure is answered as one sentence — through the call door
// (open_storage_folder) and through the bridge's /reveal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <httplib.h>

#include "core/temp_folder.h"
#include "host/program_driver.h"
#include "util/child_wait.h"

extern char** environ;

namespace opener_output_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSentence = "This PC could not open the folder.";

struct Opener {
  const char* name;
  int status;       // the stand-in opener's exit status; -1: no opener on PATH at all
  bool opened;      // what the console answers
};

const Opener kOpeners[] = {
    {"an opener that fails and prints", 3, false},
    {"no opener on PATH", -1, false},
    {"an opener that opens and prints", 0, true},
};

// A folder to put first on PATH holding an xdg-open that prints seven lines on its error stream
// and one on its output, as xdg-open does on a PC without a desktop, then ends with `status`.
// With status -1 the folder holds nothing and is the whole PATH.
std::string path_with_opener(const core_test::TempFolder& folder, int status) {
  const fs::path bin = folder / "bin";
  fs::create_directories(bin);
  if (status < 0) return bin.string();
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\n"
                                  << "for n in 1 2 3 4 5 6 7; do echo \"xdg-open: line $n: www-browser: not found\" >&2; done\n"
                                  << "echo 'xdg-open talking on its output'\n"
                                  << "exit " << status << "\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  return bin.string() + ":/usr/bin:/bin";
}

void expect_nothing_of_the_opener(const std::string& stream) {
  EXPECT_EQ(stream.find("xdg-open"), std::string::npos) << stream;
  EXPECT_EQ(stream.find("not found"), std::string::npos) << stream;
}

TEST(OpenerOutput, TheCallDoorAnswersASentenceAndPrintsNothingOfTheOpener) {
  for (const Opener& o : kOpeners) {
    SCOPED_TRACE(o.name);
    const core_test::TempFolder folder("opener-call");
    const std::string path = path_with_opener(folder, o.status);
    const auto outcome = host_test::call_program(CONSOLE_PROGRAM, folder / "data", "open_storage_folder", "{}",
                                                 {.env = "PATH=" + host_test::shell_word(path) + " "});
    EXPECT_EQ(outcome.exit_code, o.opened ? 0 : 1);
    if (o.opened) {
      EXPECT_EQ(outcome.out, "null\n");
    } else {
      EXPECT_EQ(outcome.out, "");
      EXPECT_NE(outcome.err.find(std::string(kSentence) + "\n"), std::string::npos) << outcome.err;
    }
    expect_nothing_of_the_opener(outcome.out);
    expect_nothing_of_the_opener(outcome.err);
  }
}

// The program serving its bridge with PATH set to `path`, its output a pipe read here and its
// error stream a file.
class Served {
 public:
  Served(const fs::path& data, const std::string& path, const fs::path& err) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e)
      if (!std::string_view(*e).starts_with("PATH=")) env_text.emplace_back(*e);
    env_text.push_back("PATH=" + path);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv = {CONSOLE_PROGRAM, "--data-dir", data.string(), "--serve", "127.0.0.1:0"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    std::string line;
    if (pid_ > 0) {
      if (auto first = test_util::read_line(out_, test_util::kChildBound, &line)) line = std::move(*first);
    }
    std::smatch m;
    if (std::regex_match(line, m, std::regex(R"(bridge: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))"))) {
      port_ = std::stoi(m[1]);
      token_ = m[2];
    }
  }
  ~Served() {
    (void)stop();
    if (out_ >= 0) ::close(out_);
  }

  bool ready() const { return port_ > 0; }
  httplib::Result reveal(const std::string& path) const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30, 0);
    return client.Post("/reveal", {{"Authorization", "Bearer " + token_}}, nlohmann::json{{"path", path}}.dump(),
                       "application/json");
  }
  // Stops the program and gives what it wrote on its output after the bridge line.
  std::string stop() {
    if (pid_ <= 0) return "";
    ::kill(pid_, SIGTERM);
    (void)test_util::wait_for_child(std::exchange(pid_, 0));
    // The program has ended (or was killed): its output reaches its end now, unless a child of it
    // still holds it, and that is waited for no longer than the bound.
    std::string rest;
    const auto deadline = std::chrono::steady_clock::now() + test_util::kChildBound;
    char buffer[4096];
    for (ssize_t n; test_util::detail::readable_by(out_, deadline) && (n = ::read(out_, buffer, sizeof buffer)) > 0;)
      rest.append(buffer, static_cast<std::size_t>(n));
    return rest;
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
  int port_ = 0;
  std::string token_;
};

TEST(OpenerOutput, RevealAnswersASentenceAndPrintsNothingOfTheOpener) {
  for (const Opener& o : kOpeners) {
    SCOPED_TRACE(o.name);
    const core_test::TempFolder folder("opener-reveal");
    Served served(folder / "data", path_with_opener(folder, o.status), folder / "err");
    ASSERT_TRUE(served.ready());
    core_test::write_bytes(folder / "Export.zip", "PK");

    const auto answer = served.reveal((folder / "Export.zip").string());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, o.opened ? 200 : 400);
    EXPECT_EQ(answer->body, o.opened ? std::string("null") : "\"" + std::string(kSentence) + "\"");

    expect_nothing_of_the_opener(served.stop());
    std::stringstream err;
    err << std::ifstream(folder / "err").rdbuf();
    expect_nothing_of_the_opener(err.str());
  }
}

}  // namespace
}  // namespace opener_output_test
