/*
 * Runs a periodic server check on a thread of its own and turns each answer into an event plus
 * follow-up work. The loop and stop() share one flag under a mutex, and a condition variable cuts
 * the pause short.
 */
#include "station/heartbeat.h"

#include <fmt/format.h>

#include "core/station_config.h"
#include "station/address.h"
#include "util/log.h"

namespace station {

BeatOutcome beat(const core::AppHandle& app, HttpClient& client, kernel::EventHub& events, const HeartbeatWork& work) {
  // Loaded anew for each beat, so a pairing made or ended since the last one is seen.
  const core::StationConfig settings = core::StationConfig::load(app);
  if (!settings.auth_code) return BeatOutcome::skipped;
  const std::string address = server_address(settings);

  const DeviceCheck check = check_device(client, address, *settings.auth_code);
  switch (check.kind) {
    case DeviceCheck::Kind::unreachable:
      events.emit(kUnreachableEvent, check.message);
      return BeatOutcome::unreachable;
    case DeviceCheck::Kind::revoked:
      if (auto forgot = forget_pairing(app, *settings.auth_code); !forgot)
        util::log_line("The ended pairing could not be saved: {}", forgot.error());
      events.emit(kRevokedEvent, check.message);
      return BeatOutcome::revoked;
    case DeviceCheck::Kind::accepted:
      break;
  }
  events.emit(kOnlineEvent, nullptr);
  if (work.kick_upload) work.kick_upload();
  if (work.sync_people) work.sync_people();
  if (work.refresh_setups) work.refresh_setups();
  return BeatOutcome::online;
}

Heartbeat::Heartbeat(const core::AppHandle& app, kernel::EventHub& events, HeartbeatWork work,
                     std::chrono::milliseconds period)
    : app_(app), events_(events), work_(std::move(work)), period_(period), thread_([this] { run(); }) {}

Heartbeat::~Heartbeat() { stop(); }

void Heartbeat::stop() {
  {
    // Setting the flag under the lock keeps the notification from falling between the loop's test
    // of the flag and its sleep, where it would be lost.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Heartbeat::run() {
  HttpClient client(app_.stop_request());
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // Returns true once stopping_ is set, even if that happened before the wait began, and false
      // when the period has passed. The lock is released before the beat, so stop() can set the
      // flag during one.
      if (wake_.wait_for(lock, period_, [this] { return stopping_; })) return;
    }
    // A beat never lets anything escape the thread: the loop goes on whatever a beat met.
    try {
      (void)beat(app_, client, events_, work_);
    } catch (const std::exception& e) {
      util::log_line("A heartbeat failed: {}", e.what());
    }
  }
}

}  // namespace station
