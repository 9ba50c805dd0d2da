/*
 * Checks the signed-in session periodically on a thread of its own and ends it when an expiry rule
 * applies. The expiry test and the sign-out share one hold of the store lock, and the event goes
 * out after it. The stop flag and condition variable let the wait between checks be cut short.
 */
#include "operators/watcher.h"

#include <exception>

#include "operators/expiry.h"

namespace operators {

std::optional<SignedOut> watch_tick(vehicle::Store& store, Operators& operators, kernel::EventHub& events) {
  std::optional<SignedOut> ended;
  {
    auto locked = store.lock();
    const auto session = operators.signed_in();
    if (!session) return std::nullopt;
    const auto reason = session_expiry(operators, locked.connection(), session->started_at, session->last_active_at);
    if (!reason) {
      operators.save_session(locked.connection());
      return std::nullopt;
    }
    // When sign_out answers nothing, `ended` stays empty and no event is sent.
    if (auto gone = operators.sign_out(locked.connection(), *reason))
      ended = SignedOut{gone->operator_id, std::string(*reason)};
  }
  if (ended) {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["operator_id"] = ended->operator_id;
    payload["reason"] = ended->reason;
    events.emit(kSignedOutEvent, payload);
  }
  return ended;
}

SessionWatcher::SessionWatcher(std::shared_ptr<vehicle::Store> store, std::shared_ptr<Operators> operators,
                               kernel::EventHub& events, std::chrono::milliseconds period)
    : store_(std::move(store)),
      operators_(std::move(operators)),
      events_(events),
      period_(period),
      thread_([this] { run(); }) {}

SessionWatcher::~SessionWatcher() { stop(); }

// Must not be called on the watcher's own thread, which cannot join itself, nor with the store
// lock held, since a check waiting for that lock would never finish.
void SessionWatcher::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SessionWatcher::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // True means a stop was asked for; false means the period passed. The flag is tested before
    // waiting, so a stop made during a check is seen at once.
    if (wake_.wait_for(lock, period_, [this] { return stopping_; })) return;
    // Released during the check so that stop() can set the flag meanwhile.
    lock.unlock();
    try {
      (void)watch_tick(*store_, *operators_, events_);
    } catch (const std::exception&) {
      // A failed check (out of memory, a sink that threw) never ends the watcher.
    }
    lock.lock();
  }
}

util::Result<std::unique_ptr<SessionWatcher>> watch_sessions(std::shared_ptr<vehicle::Store> store,
                                                             std::shared_ptr<Operators> operators,
                                                             kernel::EventHub& events) {
  try {
    return std::make_unique<SessionWatcher>(std::move(store), std::move(operators), events);
  } catch (const std::exception& e) {
    return util::fail(std::string("The sign-out watcher could not be started: ") + e.what());
  }
}

}  // namespace operators
