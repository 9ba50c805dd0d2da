// dravenley-console: the on-site station of a weighing operation.
//
//   dravenley-console [--data-dir DIR]                            the window (needs a display)
//   dravenley-console [--data-dir DIR] --serve 127.0.0.1:PORT    the loopback bridge door
//   dravenley-console [--data-dir DIR] --call NAME ['JSON']       one command, then exit
//   dravenley-console --help                                      the doors, options, environment
//   dravenley-console --version                                   the name and version it was built as
#include <fmt/format.h>

#include <memory>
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

// Serves `door` until a termination signal stops it.
template <class Door>
int run_until_signalled(Door& door, const app::Options& options) {
  std::thread([&door] {
    platform::wait_for_termination_signal();
    door.stop();
  }).detach();
  if constexpr (requires { door.shell(); }) {
    return app::run(door.shell(), options);
  } else {
    return app::run(door, options);
  }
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
    host::CallDoor door(options->call->name, options->call->arguments);
    return app::run(door, *options);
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
