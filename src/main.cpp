// dravenley-console: the on-site station of a weighing operation.
//
//   dravenley-console [--data-dir DIR]                            the window (needs a display)
//   dravenley-console [--data-dir DIR] --serve 127.0.0.1:PORT    the loopback bridge door
//   dravenley-console [--data-dir DIR] --call NAME ['JSON']       one command, then exit
//   dravenley-console --help                                      the doors, options, environment
//   dravenley-console --version                                   the name and version it was built as
//
// SIGINT (Ctrl+C) or SIGTERM stops whichever door runs within seconds, whatever it waits on: a
// request to the server is abandoned (what it would have marked stays as it was, to be sent
// again), a write to the store in progress finishes first. A run that a signal stopped exits
// 128 + the signal's number, 130 for SIGINT and 143 for SIGTERM (app::stopped_exit_code); the call
// door then says on stderr that its command was stopped. A signal that comes before main has set
// its handling ends the program as the signal's default does.
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <thread>

#include "core/key_store.h"
#include "host/bridge.h"
#include "host/call_door.h"
#include "app/options.h"
#include "app/run.h"
#include "platform/signals.h"
#include "util/log.h"
#if CONSOLE_WINDOW
#include "host/window_module.h"
#endif

namespace {

// The run's stop request, made by the first termination signal; then `then` runs (on the thread
// that waits for the signals).
template <class Then>
std::shared_ptr<util::StopRequest> stop_on_signal(Then then) {
  auto stop = std::make_shared<util::StopRequest>();
  std::thread([stop, then = std::move(then)]() mutable {
    if (stop->make(platform::wait_for_termination_signal())) then();
  }).detach();
  return stop;
}

// Serves `door` until a termination signal stops it; a run the signal ended exits with the
// stopped code.
template <class Door>
int run_until_signalled(Door& door, const app::Options& options) {
  auto stop = stop_on_signal([&door] { door.stop(); });
  int code = 0;
  if constexpr (requires { door.shell(); }) {
    code = app::run(door.shell(), options, stop);
  } else {
    code = app::run(door, options, stop);
  }
  if (const std::optional<int> signal = stop->signal(); code == 0 && signal) return app::stopped_exit_code(*signal);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  util::keep_standard_streams_open();
  platform::block_termination_signals();
  auto options = app::parse_options(argc, argv);
  if (!options) {
    util::log_line("{}", options.error());
    return 2;
  }
  if (options->help) {
    fmt::print("{}", app::help_text(core::application_identifier_for_this_build()));
    return 0;
  }
  if (options->version) {
    // The build's identity (the top-level CMakeLists.txt), the one the package carries.
    fmt::print("{}", app::version_text(CONSOLE_PRODUCT_NAME, CONSOLE_VERSION));
    return 0;
  }
  if (options->call) {
    auto stop = stop_on_signal([] {});
    host::CallDoor door(options->call->name, options->call->arguments, stop);
    return app::run(door, *options, stop);
  }
  if (options->serve_port) {
    host::Bridge bridge(*options->serve_port);
    return run_until_signalled(bridge, *options);
  }
#if CONSOLE_WINDOW
  auto window = host::LoadedWindow::open(&argc, &argv);
  if (!window) {
    util::log_line("{}", window.error());
    return 1;
  }
  if (*window) return run_until_signalled(**window, *options);
  util::log_line("No display found for the console's window; use --serve 127.0.0.1:PORT and open the address it prints in a browser.");
#else
  util::log_line("This build has no window; use --serve 127.0.0.1:PORT and open the address it prints in a browser.");
#endif
  return 1;
}
