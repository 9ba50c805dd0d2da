// dravenley-console: the on-site station of a weighing operation.
//
//   dravenley-console [--data-dir DIR]                            the window (needs a display)
//   dravenley-console [--data-dir DIR] --serve 127.0.0.1:PORT    the loopback bridge door
//   dravenley-console [--data-dir DIR] --call NAME ['JSON']       one command, then exit
//   dravenley-console --help                                      the doors, options, environment
#include <fmt/format.h>

#include <memory>
#include <thread>

#include "core/key_store.h"
#include "host/bridge.h"
#include "host/call_door.h"
#include "lib/options.h"
#include "lib/run.h"
#include "platform/signals.h"
#if CONSOLE_WINDOW
#include "host/window.h"
#endif

namespace {

// Serves `door` until a termination signal stops it.
template <class Door>
int run_until_signalled(Door& door, const lib::Options& options) {
  std::thread([&door] {
    platform::wait_for_termination_signal();
    door.stop();
  }).detach();
  return lib::run(door, options);
}

}  // namespace

int main(int argc, char** argv) {
  platform::block_termination_signals();
  auto options = lib::parse_options(argc, argv);
  if (!options) {
    fmt::print(stderr, "{}\n", options.error());
    return 2;
  }
  if (options->help) {
    fmt::print("{}", lib::help_text(core::application_identifier_for_this_build()));
    return 0;
  }
  if (options->call) {
    host::CallDoor door(options->call->name, options->call->arguments);
    return lib::run(door, *options);
  }
  if (options->serve_port) {
    host::Bridge bridge(*options->serve_port);
    return run_until_signalled(bridge, *options);
  }
#if CONSOLE_WINDOW
  if (host::open_display(&argc, &argv)) {
    host::Window window;
    return run_until_signalled(window, *options);
  }
  fmt::print(stderr, "No display found for the console's window; use --serve 127.0.0.1:PORT and open the address it prints in a browser.\n");
#else
  fmt::print(stderr, "This build has no window; use --serve 127.0.0.1:PORT and open the address it prints in a browser.\n");
#endif
  return 1;
}
