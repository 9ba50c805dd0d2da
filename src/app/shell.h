// What start-up asks of the application shell. The window host, the loopback bridge and the
// one-call door each implement it; `run` drives whichever one main chose.
#pragma once

#include <functional>
#include <string>

#include "util/result.h"

namespace kernel {
class Dispatcher;
class EventHub;
}  // namespace kernel

namespace app {

// The application context: what the shell needs to build its window and serve the front end.
struct AppContext {
  std::string title;    // the window's title: the product name
  std::string version;  // the product version
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Prepares the console before the front end is served; runs once, on the thread that calls run().
  // A failure is fatal: the shell reports the sentence and the program stops.
  using SetupHook = std::function<util::Status()>;

  virtual void set_setup_hook(SetupHook hook) = 0;

  // The command handler and the events the front end listens to; both outlive run().
  virtual void set_command_handler(kernel::Dispatcher& dispatcher, kernel::EventHub& events) = 0;

  // Runs the application until it ends: calls the setup hook once, then serves the front end.
  // Answers the process's exit code, or fails with the shell's own reason when it cannot build or
  // run the application.
  [[nodiscard]] virtual util::Result<int> run(const AppContext& context) = 0;
};

}  // namespace app
