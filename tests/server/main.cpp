// dravenley-test-server: the test server as a program, for browser tests and `./run.sh`.
//
//   dravenley-test-server [--port N] [--seed FILE]
//
// Listens on 127.0.0.1 (port 0 or none: any free port), prints "test-server: http://127.0.0.1:PORT"
// on one line when it is ready, and serves until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "test_server.h"

namespace {

int usage() {
  std::cerr << "usage: dravenley-test-server [--port N] [--seed FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string seed_file;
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
    } else {
      return usage();
    }
  }

  test_server::Organization organization;
  if (!seed_file.empty()) {
    std::ifstream in(seed_file);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
      std::cerr << "The seed file " << seed_file << " could not be read.\n";
      return 1;
    }
    try {
      organization = test_server::Organization::from_seed(nlohmann::json::parse(text.str()));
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
