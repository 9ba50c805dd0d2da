// File: vehicle/store.h
//
// The console's application state around its one database connection: the encrypted file's, or
// the in-memory fallback when the saved data could not be opened. Every piece of database work in
// the console runs while holding this store's lock, so the connection is only ever used by one
// thread at a time (core/connection.h), audit appends are serialised, and the audit anchor hook,
// which runs on the appending thread, writes the anchor under the same lock.
//
// Thread safety: every member may be called from any thread. The lock is not recursive: work done
// under it must not call lock(), with_connection() or audit() on the same store.
//
//   store.with_connection([&](core::Connection& db) { return audit::verify_chain(db); });
//   store.audit({.action = "device.created", .actor = actor, .target = device_id});
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "audit/entry.h"
#include "core/connection.h"
#include "util/result.h"

namespace vehicle {

// Why a record is not saved while the console runs on the in-memory fallback.
inline constexpr const char* kRecordNotSaved =
    "This was not saved, because the console's saved data could not be opened and a record kept only in memory "
    "would be lost when the console closes.";

class Store {
 public:
  explicit Store(core::Connection db) : db_(std::move(db)) {}
  // The in-memory fallback: `problem` says why the saved data could not be opened.
  Store(core::Connection db, std::optional<std::string> problem) : db_(std::move(db)), problem_(std::move(problem)) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The connection while the lock is held; the lock is released when the handle goes.
  class Locked {
   public:
    core::Connection& connection() { return store_.db_; }
    core::Connection* operator->() { return &store_.db_; }

   private:
    friend class Store;
    explicit Locked(Store& store) : store_(store), lock_(store.mutex_) {}
    Store& store_;
    std::unique_lock<std::mutex> lock_;
  };

  // Waits for the lock and holds it for the handle's lifetime.
  Locked lock() { return Locked(*this); }

  // Runs `work` with the connection under the lock and returns what it returns.
  template <class Work>
  std::invoke_result_t<Work, core::Connection&> with_connection(Work&& work) {
    Locked locked = lock();
    return std::forward<Work>(work)(locked.connection());
  }

  // Records `entry` beside the caller's own work: takes the lock, appends with the software
  // version of the product configuration and drops any failure after one line on stderr, so the
  // caller's action never fails because of the log.
  void audit(const audit::NewAuditEntry& entry);

  // Succeeds when the connection is the saved data's. On the in-memory fallback it fails with the
  // storage problem's sentence: a change the audit log must record is refused there, since its
  // entry would be lost with the process.
  [[nodiscard]] util::Status require_saved_data() const;

  // Succeeds when a record saved now is kept: on the in-memory fallback a new record would be lost
  // when the console closes and would never be uploaded, so every record save is refused with
  // kRecordNotSaved before it changes anything.
  [[nodiscard]] util::Status require_record_storage() const;

 private:
  std::mutex mutex_;
  core::Connection db_;  // guarded by mutex_
  const std::optional<std::string> problem_;  // constant after construction
};

}  // namespace vehicle
