// The loopback bridge door: the console's commands and events over HTTP on 127.0.0.1, for headless
// machines and browser tests.
//
//   POST /invoke/{name}   body: the arguments object; 200 with the JSON answer, or 400 with the
//                         sentence as a JSON string (404 for an unknown command)
//   GET  /events          Server-Sent Events: "event: {name}" and "data: {payload JSON}"
//
// Every request carries the token made at start: "Authorization: Bearer TOKEN" or "?token=TOKEN".
// When ready it prints "bridge: http://127.0.0.1:PORT/?token=TOKEN" on stdout, then serves until
// SIGINT or SIGTERM.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/shell.h"

namespace host {

class Bridge final : public app::Shell {
 public:
  // `port` 0 picks a free port.
  explicit Bridge(int port);
  ~Bridge() override;

  void set_setup_hook(SetupHook hook) override { setup_ = std::move(hook); }
  void set_command_handler(kernel::Dispatcher& dispatcher, kernel::EventHub& events) override;
  util::Result<int> run(const app::AppContext& context) override;

  // Stops a running bridge from any thread; run() then returns 0.
  void stop();

  // Called once the bridge listens, with its port and token (tests wait for it).
  void on_ready(std::function<void(int port, const std::string& token)> ready) { ready_ = std::move(ready); }

 private:
  struct Server;
  int port_;
  SetupHook setup_;
  std::function<void(int, const std::string&)> ready_;
  kernel::Dispatcher* dispatcher_ = nullptr;
  kernel::EventHub* events_ = nullptr;
  std::unique_ptr<Server> server_;
};

}  // namespace host
