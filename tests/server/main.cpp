// dravenley-test-server: the test server as a program, for browser tests and `./run.sh`.
//
//   dravenley-test-server [--port N] [--seed FILE] [--state FILE]
//
// Listens on 127.0.0.1 (port 0 or none: any free port), prints "test-server: http://127.0.0.1:PORT"
// on one line when it is ready, and serves until SIGINT or SIGTERM. With --state it keeps what it
// holds in that file after every change and starts from it when it is there; without the file (or
// with one it cannot use, which it says) it starts from the seed.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "state_file.h"
#include "test_server.h"

namespace {

int usage() {
  std::cerr << "usage: dravenley-test-server [--port N] [--seed FILE] [--state FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string seed_file;
  std::string state_file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      try {
        port = std::stoi(argv[++i]);
      } catch (const std::exception&) {
        return usage();
      }
    } else if (arg == "--seed" && i + 1 < argc) {
      seed_file = argv[++i];
    } else if (arg == "--state" && i + 1 < argc && argv[i + 1][0] != '\0') {
      state_file = argv[++i];
    } else {
      return usage();
    }
  }

  test_server::Organization organization;
  std::optional<test_server::Organization> kept;
  if (struct stat info{}; !state_file.empty() && ::lstat(state_file.c_str(), &info) == 0) {
    std::string why;
    kept = test_server::load_state(state_file, why);
    if (!kept)
      std::cerr << "The state file " << state_file << " could not be used (" << why
                << "), so the test server starts from its seed; the file is replaced at the first change.\n";
  }
  if (kept) {
    organization = *std::move(kept);
  } else if (!seed_file.empty()) {
    std::string why;
    const std::optional<nlohmann::json> seed = test_server::read_json_file(seed_file, why);
    if (!seed) {
      std::cerr << "The seed file " << seed_file << " could not be read (" << why << ").\n";
      return 1;
    }
    try {
      organization = test_server::Organization::from_seed(*seed);
    } catch (const std::exception& e) {
      std::cerr << "The seed file " << seed_file << " could not be used: " << e.what() << "\n";
      return 1;
    }
  }

  // The signals are taken by sigwait below, never by the server's threads.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  test_server::TestServer server(std::move(organization));
  if (!state_file.empty()) server.keep_state_in(state_file);
  if (!server.start(port)) {
    std::cerr << "The test server could not listen on 127.0.0.1:" << port << ".\n";
    return 1;
  }
  std::cout << "test-server: " << server.url() << std::endl;
  int received = 0;
  sigwait(&signals, &received);
  server.stop();
  return 0;
}
