// The one-call door of the real program: answer on stdout and exit 0, or the sentence and exit 1.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Outcome {
  int exit_code;
  std::string out, err;
};

Outcome call_program(const std::string& args) {
  const auto err_file = std::filesystem::temp_directory_path() / ("call-door-" + std::to_string(::getpid()));
  const std::string command = std::string("'") + CONSOLE_PROGRAM + "' " + args + " 2>'" + err_file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = ::pclose(pipe);
  std::stringstream err;
  err << std::ifstream(err_file).rdbuf();
  std::filesystem::remove(err_file);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, err.str()};
}

TEST(CallDoor, PrintsTheAnswerOrTheSentence) {
  struct Case {
    std::string args;
    int exit_code;
    std::string out, err;
  } cases[] = {
      {"--call app_info '{}'", 0,
       "{\"name\":\"Dravenley Control Console\",\"version\":\"0.0.4\",\"stage\":\"ALPHA\",\"hardware_test\":false}\n", ""},
      {"--call qr_image '{}'", 1, "",
       "invalid args `text` for command `qr_image`: command qr_image missing required key text\n"},
      {"--call no_such '{}'", 1, "", "Command no_such not found\n"},
      {"--serve 0.0.0.0:80", 2, "",
       "--serve takes 127.0.0.1:PORT; the bridge listens on this machine only.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome outcome = call_program(c.args);
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
  }
}

}  // namespace
