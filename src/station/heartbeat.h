// File: station/heartbeat.h
//
// The heartbeat: every `period` (the product configuration's `heartbeat_seconds`) the console asks
// the server whether its device token is still accepted, and tells the screens by an event:
//
//   station-online       the server accepted (payload null); then the work that needs the server
//                        follows in this order: the upload run is kicked (not waited for), the
//                        people and rules are synced (waited for), the setup refresh is started
//                        (not waited for)
//   station-unreachable  no answer from the server itself (payload: the unreachable message); a 5xx,
//                        a 404, or a body that is not JSON (from something in between) counts
//                        here, and nothing is changed
//   station-revoked      any other answer that is not an accepted envelope: the server refused the
//                        device (payload: its refusal text); the token and the kept description
//                        are forgotten, nothing else
//
// Without a device token a beat sends nothing and emits nothing. The work after an accepted beat
// belongs to other modules and comes in as `HeartbeatWork`, so this module needs none of them.
//
// Thread safety: `beat` may run on any thread; one Heartbeat runs its beats one after another on a
// thread of its own (a beat, with the people sync, ends before the next pause starts) until stop()
// or its destruction, which wait for a running beat to finish.
//
//   station::Heartbeat heartbeat(app, events, work, std::chrono::seconds(30));
//   ...
//   heartbeat.stop();   // before `events` and the work's states go
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "core/app_handle.h"
#include "kernel/events.h"
#include "station/http.h"
#include "station/pairing.h"

namespace station {

inline constexpr std::string_view kOnlineEvent = "station-online";
inline constexpr std::string_view kUnreachableEvent = "station-unreachable";
inline constexpr std::string_view kRevokedEvent = "station-revoked";

// What follows an accepted beat. An empty function is skipped.
struct HeartbeatWork {
  std::function<void()> kick_upload;     // starts the upload run; must not wait for it
  std::function<void()> sync_people;     // the people and rules sync; waited for, its failure ignored
  std::function<void()> refresh_setups;  // starts the setup refresh; must not wait for it
};

// What one beat found; `skipped` when no device token was kept.
enum class BeatOutcome { skipped, online, unreachable, revoked };

// One beat on `client`.
BeatOutcome beat(const core::AppHandle& app, HttpClient& client, kernel::EventHub& events, const HeartbeatWork& work);

class Heartbeat {
 public:
  // Starts the thread: the first beat comes one `period` after the start, each later one a
  // `period` after the previous beat ended. `app`, `events` and what `work` uses must stay alive
  // until stop() has returned.
  Heartbeat(const core::AppHandle& app, kernel::EventHub& events, HeartbeatWork work, std::chrono::milliseconds period);
  Heartbeat(const Heartbeat&) = delete;
  Heartbeat& operator=(const Heartbeat&) = delete;
  ~Heartbeat();  // stop()

  // Wakes the thread, lets a running beat finish and joins it. Idempotent.
  void stop();

 private:
  void run();

  const core::AppHandle& app_;
  kernel::EventHub& events_;
  const HeartbeatWork work_;
  const std::chrono::milliseconds period_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;     // declared last: started once the members above exist
};

}  // namespace station
