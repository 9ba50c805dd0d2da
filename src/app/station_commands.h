// File: app/station_commands.h
//
// The server-link commands of the front end (`station_state`, `connect_station`,
// `disconnect_station`, `notifications_list`, `notifications_read`, `vehicle_setup`) and the
// heartbeat's start. They join the station module (the server, the settings, the setup cache) to
// the people on the console (operators) and its devices (serial), which the station module does
// not know.
//
// `disconnect_station` unlinks the whole console, so it needs a signed-in person, like every other
// action at the console (any role); only while the console knows no active person, when nobody can
// sign in, does it go ahead without one. The check is here, in the command, whatever the page does.
//
// Thread safety: the commands run as tasks, on any pool thread; the heartbeat runs on a thread of
// its own, and the work it starts on a small pool owned with it.
//
//   app::register_station_commands(dispatcher);
//   auto link = app::start_heartbeat(app, events, std::chrono::seconds(30));   // after setup
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "kernel/app.h"
#include "kernel/dispatcher.h"
#include "kernel/events.h"
#include "kernel/executor.h"
#include "station/heartbeat.h"

namespace app {

void register_station_commands(kernel::Dispatcher& dispatcher);

// The heartbeat and the pool its background work runs on. Destroying it stops the heartbeat
// (a running beat finishes), then lets work already started finish.
class StationLink {
 public:
  StationLink(kernel::App& app, kernel::EventHub& events, std::chrono::milliseconds period,
              std::function<void()> kick_upload);
  ~StationLink();
  StationLink(const StationLink&) = delete;
  StationLink& operator=(const StationLink&) = delete;

 private:
  kernel::ThreadPool background_;             // the setup refreshes (and the upload kick) run here
  std::unique_ptr<station::Heartbeat> heartbeat_;  // declared last: stopped first
};

// Starts the heartbeat with `period` (the product configuration's `heartbeat_seconds` at start-up).
// After an accepted beat it kicks the upload run with `kick_upload` (an empty function: none yet),
// syncs people and rules, and starts the refresh of the setups. Registers the refresh's busy flag
// (station::SetupRefresh) when none is registered. The states vehicle::Store and
// operators::Operators are used when registered.
std::unique_ptr<StationLink> start_heartbeat(kernel::App& app, kernel::EventHub& events,
                                             std::chrono::milliseconds period,
                                             std::function<void()> kick_upload = {});

}  // namespace app
