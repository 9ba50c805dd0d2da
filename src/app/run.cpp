#include "app/run.h"

#include <fmt/format.h>

#include <optional>

#include "core/product_config.h"
#include "app/commands.h"
#include "camera/cameras.h"
#include "kernel/dispatcher.h"
#include "kernel/events.h"
#include "kernel/app.h"
#include "app/openssl_guard.h"
#include "app/setup.h"
#include "app/setup_uploads.h"
#include "app/station_commands.h"
#include "operators/watcher.h"
#include "util/log.h"
#include "vehicle/store.h"
#include "kernel/states.h"
#include "platform/camera.h"
#include "platform/print_spooler.h"
#include "platform/thread.h"
#include "printer/simulator.h"
#include "scale/profile_registry.h"
#include "serial/reader.h"

namespace app {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

AppContext build_context() {
  const auto& details = core::product_config().product_details;
  return AppContext{details.name, details.version};
}

}  // namespace

int run(Shell& shell, const Options& options, std::shared_ptr<util::StopRequest> stop) {
  // First of all: nothing of the program has touched libcrypto yet.
  openssl_guard::init();

  kernel::States states;
  auto app = std::make_shared<kernel::App>(kernel::App::for_this_build(states, options.data_dir));
  states.manage(app);
  if (!stop) stop = std::make_shared<util::StopRequest>();
  states.manage(stop);
  // Gone after everything declared below (the dispatcher finishes every request it took, the
  // devices, the upload run and the watchers stop) and before the states with the data folder's
  // lock: a clean end of the event loop passes on to the next start that nothing more was saved.
  struct CleanStop {
    kernel::States& states;
    bool reached = false;
    ~CleanStop() {
      if (reached) stop_cleanly(states);
    }
  } clean_stop{states};
  kernel::EventHub events;
  // The Reader lives for the whole run; its devices are stopped before the hub they emit to goes.
  auto reader = std::make_shared<serial::Reader>(serial::emit_to(events));
  states.manage(reader);
  states.manage(std::make_shared<scale::driver::ProfileRegistry>());
  // The on-screen printer simulator starts empty each run; printers reach CUPS through the spooler.
  states.manage(std::make_shared<printer::simulator::Printers>());
  states.manage<platform::PrintSpooler>(platform::cups_spooler());
  struct StopDevices {
    serial::Reader& reader;
    ~StopDevices() { reader.stop_all(); }
  } stop_devices{*reader};
  // The camera preview's thread emits to `events`: stopped before the hub goes.
  auto camera_system = platform::camera_system_from_environment();
  if (!camera_system) util::log_line("DRAVENLEY_CAMERAS names no camera system this console knows; no camera opens.");
  auto cameras = std::make_shared<camera::Cameras>(std::move(camera_system));
  states.manage(cameras);
  struct StopPreview {
    camera::Cameras& cameras;
    ~StopPreview() { cameras.stop(); }
  } stop_preview{*cameras};
  // Background work started by setup; declared after `events`, so it stops before the hub goes.
  std::unique_ptr<operators::SessionWatcher> watcher;
  // The upload run emits to `events`: stopped (its run in progress ended) before the hub goes.
  struct StopUploads {
    std::shared_ptr<station::Uploader> uploader;
    ~StopUploads() {
      if (uploader) uploader->stop();
    }
  } stop_uploads;
  // Declared after the upload run: the heartbeat that kicks it stops first.
  std::unique_ptr<StationLink> station_link;
  kernel::Dispatcher dispatcher(states, events);
  // Declared last, so gone first: however the shell ended, the requests still waiting on the server
  // give up before the dispatcher, the heartbeat and the upload run wait for them.
  struct StopWaiting {
    util::StopRequest& stop;
    ~StopWaiting() { stop.make(); }
  } stop_waiting{*stop};
  if (auto registered = register_commands(dispatcher); !registered) {
    util::log_line("The console's commands could not be registered:\n{}", registered.error());
    return 1;
  }
  shell.set_setup_hook([&]() -> util::Status {
    UTIL_RETURN_IF_ERROR(setup_console(*app, SetupEnvironment::for_this_machine()));
    UTIL_ASSIGN_OR_RETURN(stop_uploads.uploader, start_uploads(*app, events));
    station_link = start_heartbeat(*app, events, std::chrono::seconds(core::product_config().server.heartbeat_seconds),
                                   [uploader = stop_uploads.uploader] { uploader->kick(); });
    UTIL_ASSIGN_OR_RETURN(auto started, operators::watch_sessions(states.try_get<vehicle::Store>(), states.try_get<operators::Operators>(), events));
    watcher = std::move(started);
    return util::ok();
  });
  shell.set_command_handler(dispatcher, events);

  std::optional<AppContext> context;
  auto started = platform::run_on_thread_and_join(kContextStackBytes, [&] { context = build_context(); });
  if (!started) {
    util::log_line("could not create a thread with an 8 MiB stack to build the application context: {}",
                   started.error());
    return 1;
  }
  if (!context) {
    util::log_line("building the generated application context failed");
    return 101;
  }

  auto ran = shell.run(*context);
  if (!ran) {
    util::log_line("running the application failed: {}", ran.error());
    return 1;
  }
  clean_stop.reached = true;
  return *ran;
}

}  // namespace app
