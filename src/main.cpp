// dravenley-console: the on-site station of a weighing operation.
//
//   dravenley-console [--data-dir DIR] --serve 127.0.0.1:PORT    the loopback bridge door
//   dravenley-console [--data-dir DIR] --call NAME 'JSON'         one command, then exit
#include <fmt/format.h>

#include <memory>
#include <thread>

#include "host/bridge.h"
#include "host/call_door.h"
#include "app/options.h"
#include "app/run.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  platform::block_termination_signals();
  auto options = app::parse_options(argc, argv);
  if (!options) {
    fmt::print(stderr, "{}\n", options.error());
    return 2;
  }
  if (options->call) {
    host::CallDoor door(options->call->name, options->call->arguments);
    return app::run(door, *options);
  }
  host::Bridge bridge(options->serve_port.value_or(0));
  std::thread([&bridge] {
    platform::wait_for_termination_signal();
    bridge.stop();
  }).detach();
  return app::run(bridge, *options);
}
