// File: operators/watcher.h
//
// The sign-out watcher: every 15 seconds it checks the signed-in session against the idle and
// shift-end rules (expiry.h), signs the person out with the reason when one applies and tells the
// screens with the event `operator-signed-out` ({"operator_id", "reason"}); otherwise it stores
// the session, so the stored last activity is at most one check behind the one in memory.
//
// Thread safety: watch_tick takes the lock of vehicle::Store for the whole check (then the session
// lock briefly inside it) and emits after releasing it. SessionWatcher runs watch_tick on a thread
// of its own until stop() or its destruction; both wait for a running check to finish.
//
//   auto watcher = operators::watch_sessions(store, operators, events);   // setup, once
//   if (!watcher) return util::fail(watcher.error());
//   ...
//   (*watcher)->stop();                                                    // before `events` goes
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "kernel/events.h"
#include "operators/operators.h"
#include "util/result.h"
#include "vehicle/store.h"

namespace operators {

inline constexpr std::chrono::seconds kWatchPeriod{15};
inline constexpr std::string_view kSignedOutEvent = "operator-signed-out";

// A session the watcher ended.
struct SignedOut {
  std::string operator_id;
  std::string reason;  // "idle" or "shift_end"
  bool operator==(const SignedOut&) const = default;
};

// One check: nobody signed in (the built-in session is never checked) does nothing. Answers the
// session it ended, after the event was emitted.
std::optional<SignedOut> watch_tick(vehicle::Store& store, Operators& operators, kernel::EventHub& events);

class SessionWatcher {
 public:
  // Starts the thread; the first check comes one period after the start, each next one a period
  // after the previous check finished. `events` must stay alive until stop() has returned.
  SessionWatcher(std::shared_ptr<vehicle::Store> store, std::shared_ptr<Operators> operators, kernel::EventHub& events,
                 std::chrono::milliseconds period = kWatchPeriod);
  SessionWatcher(const SessionWatcher&) = delete;
  SessionWatcher& operator=(const SessionWatcher&) = delete;
  ~SessionWatcher();  // stop()

  // Wakes the thread, lets a running check finish and joins it. Idempotent.
  void stop();

 private:
  void run();

  const std::shared_ptr<vehicle::Store> store_;
  const std::shared_ptr<Operators> operators_;
  kernel::EventHub& events_;
  const std::chrono::milliseconds period_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;     // declared last: started once the members above exist
};

// Starts the watcher (console setup does this once, after registering the states). Fails with the
// reason when the thread cannot be started; setup treats that as fatal.
[[nodiscard]] util::Result<std::unique_ptr<SessionWatcher>> watch_sessions(std::shared_ptr<vehicle::Store> store,
                                                                           std::shared_ptr<Operators> operators,
                                                                           kernel::EventHub& events);

}  // namespace operators
