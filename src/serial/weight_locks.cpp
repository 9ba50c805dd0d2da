// The Reader's weight locks: lock_weight and the issued-locks list (serial/reader.h).
#include <algorithm>
#include <utility>

#include "scale/legal.h"
#include "scale/simulator_scenarios.h"
#include "serial/reader.h"
#include "serial/reader_internal.h"
#include "util/uuid.h"

namespace serial {

namespace runner = scale::runner;
using scale::parser::WeightMode;

namespace {

// The journal is replaced by the whole list once it has more entries than this, or than the list
// has locks: the list is written at most once per as many changes as it holds.
constexpr std::size_t kJournalFloor = 64;

}  // namespace

template <class Change>
auto Reader::change_locks(Change&& change) {
  auto result = [&] {
    std::lock_guard lock(locks_mutex_);
    const std::uint64_t now = now_ms();
    // Locks that age out are not journalled: a restore drops them again by their issue time.
    std::erase_if(locks_, [now](const IssuedLock& issued) {
      return (now < issued.first ? 0 : now - issued.first) >= LOCK_KEPT_MS;
    });
    return std::forward<Change>(change)(locks_, now, unsaved_);
  }();
  save_locks();
  return result;
}

// Saves are made outside the list's lock, so two changes may reach here in either order: the
// changes are taken from the list's own record under persist_mutex_, so each save holds every
// change before it and the keeper sees them in the order they were made.
void Reader::save_locks() {
  std::lock_guard persist_lock(persist_mutex_);
  if (!persist_) return;
  LocksSave save;
  {
    std::lock_guard lock(locks_mutex_);
    if (!list_unsaved_ && unsaved_.empty()) return;
    if (list_unsaved_ || journal_length_ + unsaved_.size() > std::max(kJournalFloor, locks_.size())) {
      save.list = issued_locks_text(locks_);
      journal_length_ = 0;
    } else {
      save.entries = std::move(unsaved_);
      journal_length_ += save.entries.size();
    }
    unsaved_.clear();
    list_unsaved_ = false;
  }
  if (!persist_(save)) {
    std::lock_guard lock(locks_mutex_);
    list_unsaved_ = true;
  }
}

void Reader::keep_locks_in(const std::optional<std::string>& saved, SaveLocks save) {
  {
    std::lock_guard lock(locks_mutex_);
    locks_ = issued_locks_from_text(saved);
    unsaved_.clear();
    list_unsaved_ = true;  // the first save writes the list restored, without what aged out
  }
  {
    std::lock_guard lock(persist_mutex_);
    persist_ = std::move(save);
  }
  change_locks([](std::vector<IssuedLock>&, std::uint64_t, std::vector<std::string>&) { return true; });
}

util::Status Reader::check_lock(const LockedWeight& lock) {
  const bool found = change_locks([&](std::vector<IssuedLock>& locks, std::uint64_t, std::vector<std::string>&) {
    return std::ranges::any_of(locks, [&](const IssuedLock& issued) { return issued.second == lock; });
  });
  if (!found) return util::fail(std::string(LOCK_GONE));
  return util::ok();
}

util::Status Reader::check_lock_scale(const LockedWeight& lock, Role role) const {
  const std::optional<std::string> scale = followed(role);
  if (!scale || lock.device_id.empty() || lock.device_id != *scale) {
    return util::fail(std::string(role == Role::prep ? NOT_PREP_LOCK : NOT_WEIGHBRIDGE_LOCK));
  }
  // The weighbridge weighs gross only: lock_weight refuses its net and tare, and a lock taken for
  // another role from the same scale must not bring one in.
  const bool net_or_tare = lock.mode == scale::parser::label(WeightMode::net) ||
                           lock.mode == scale::parser::label(WeightMode::tare) || lock.indicator_tare ||
                           lock.indicator_gross;
  if (role == Role::weighbridge && net_or_tare) return util::fail(std::string(NOT_GROSS_LOCK));
  return util::ok();
}

util::Status Reader::take_lock(const LockedWeight& lock) {
  const bool taken = change_locks([&](std::vector<IssuedLock>& locks, std::uint64_t, std::vector<std::string>& journal) {
    const auto it = std::ranges::find_if(locks, [&](const IssuedLock& issued) { return issued.second == lock; });
    if (it == locks.end()) return false;
    journal.push_back(taken_lock_entry(*it));
    locks.erase(it);
    return true;
  });
  if (!taken) return util::fail(std::string(LOCK_GONE));
  return util::ok();
}

void Reader::return_lock(const LockedWeight& lock) {
  change_locks([&](std::vector<IssuedLock>& locks, std::uint64_t now, std::vector<std::string>& journal) {
    if (std::ranges::none_of(locks, [&](const IssuedLock& issued) { return issued.second == lock; })) {
      locks.emplace_back(now, lock);
      journal.push_back(issued_lock_entry(locks.back()));
    }
    return true;
  });
}

std::vector<IssuedLock> Reader::test_locks() const {
  std::lock_guard lock(locks_mutex_);
  return locks_;
}

namespace {

std::optional<runner::Reading> copy_of(std::mutex& mutex, const auto& table, const auto& key) {
  std::lock_guard lock(mutex);
  const auto it = table.find(key);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

}  // namespace

util::Result<LockedWeight> Reader::lock_weight(Role role, const std::optional<std::string>& operator_id) {
  const std::optional<std::string> device_id = followed(role);
  if (!device_id) return util::fail(std::string(role == Role::weighbridge ? NO_WEIGHBRIDGE_SCALE : NO_PREP_SCALE));

  const std::shared_ptr<Running> running = find_running(*device_id);
  if (!running) return util::fail(std::string(NO_SCALE_READ));
  const runner::DeviceStatus status = running->handle.snapshot();
  const scale::config::DeviceConfig& device = running->device;

  const std::optional<runner::Reading> reading = copy_of(shared_->latest_mutex, shared_->latest, role);
  // A reading of another device (the role was pointed elsewhere meanwhile) is no weight of this
  // one: the lock would carry this device's id, configuration hash and legal flag.
  if (!reading || reading->device_id != *device_id) return util::fail(std::string(NO_WEIGHT_YET));
  const bool fresh = scale::legal::is_fresh(*reading, status, device.normalize.stale_ms, now_ms());

  std::optional<scale::legal::IndicatorWeights> indicator;
  if (role == Role::prep && reading->mode == WeightMode::net) {
    auto tare = copy_of(shared_->by_mode_mutex, shared_->by_mode, std::pair{role, WeightMode::tare});
    auto gross = copy_of(shared_->by_mode_mutex, shared_->by_mode, std::pair{role, WeightMode::gross});
    // Frames of another device never go with this device's net.
    if (tare && tare->device_id != *device_id) tare.reset();
    if (gross && gross->device_id != *device_id) gross.reset();
    UTIL_ASSIGN_OR_RETURN(auto weights, scale::legal::indicator_weights(*reading, tare, gross));
    indicator = std::move(weights);
  }

  const auto purpose = indicator ? scale::legal::Purpose::net : scale::legal::Purpose::platform;
  if (auto why = scale::legal::refuse(*reading, purpose, fresh, scale::legal::NoJurisdiction{})) {
    return util::fail(std::move(*why));
  }
  const std::optional<double> kg = reading->kg_f64();
  if (!kg) return util::fail(std::string(NO_WEIGHT_YET));

  LockedWeight lock;
  lock.weight = *kg;
  lock.unit = "kg";
  lock.at = reading->at_ms / 1000;
  lock.offset_ms = snapshot().now_ms;
  lock.lock_id = util::uuid_v4();
  lock.value = reading->value ? reading->value->to_string() : std::string();
  lock.value_unit = reading->unit ? std::string(scale::normalize::symbol(*reading->unit)) : std::string();
  lock.mode = std::string(scale::parser::label(reading->mode));
  lock.raw = indicator ? indicator->raw : reading->raw;
  lock.device_id = device.id;
  lock.config_hash = running->config_hash;
  lock.legal_for_trade = device.legal_for_trade();
  lock.operator_id = operator_id;
  if (indicator) {
    lock.indicator_tare = indicator->tare;
    lock.indicator_gross = indicator->gross;
  }

  change_locks([&](std::vector<IssuedLock>& locks, std::uint64_t now, std::vector<std::string>& journal) {
    locks.emplace_back(now, lock);
    journal.push_back(issued_lock_entry(locks.back()));
    return true;
  });

  if (device.connection == scale::config::Connection::simulator) {
    scale::simulator::weight_locked(simulator(device.id), clock_->monotonic());
  }
  return lock;
}

}  // namespace serial
