// File: station/upload_run.h
//
// The upload run: every record the console makes is written to its database first as `pending`
// and sent later, one at a time, by this run. A run reads each upload queue in turn (the queue
// order is the order the queues were added in at setup: vehicle entries, then movements, then the
// queues of the other record kinds; a queue read by groups has each group's records read when the
// run reaches that group), sends each record of the queue, and marks it by the answer:
//
//   accepted     marked synced (with whatever the queue keeps of the answer), in one transaction;
//   refused      (HTTP 400) marked failed with the server's message;
//   failed       (any other answer) left pending; the run's message becomes the answer's message
//                (none when it had none) and the rest of the queue waits for the next run, so
//                records reach the server in the order they were made and a failing server gets
//                one failed request per queue per run; in a grouped queue (UploadRecord::group)
//                only the rest of that group waits and the next group is still sent;
//   unreachable  the run ends at once, offline, with the unreachable message.
//
// A record whose request cannot be formed as it is stored (a reference or lot that names no path
// segment, a path outside its API) is not sent: it is marked failed with the sentence its queue
// gives, as a refused record is, so it leaves the pending count and shows with its reason until
// someone retries or discards it.
//
// A record is marked only after the server's answer. The marks of a queue are committed in groups
// (many marks to one full sync while the server answers quickly; at once after a slow answer, and
// always before the next queue is read), so a run cut short (the process killed between an answer
// and the commit of its mark) can only send those `client_ref`s again, which the server
// recognises; it never loses a record.
//
// One run at a time in the process: a run started while another is in progress answers the
// current status at once, uploads nothing and sends no event. A run sends `sync-started` (null)
// when it begins and `vehicle-sync` (the SyncStatus) when it has ended.
//
// Queues are the record kinds' own (vehicle/upload_queues.h, ...): this module knows only the
// interface below, so it depends on no feature module.
//
// Thread safety: every member may be called from any thread. The store lock is taken for each
// queue (or group) read and each mark and is never held while a request is on its way.
//
//   uploader.add_queue(std::make_shared<vehicle::EntryQueue>(app));  // setup, in run order
//   uploader.kick();                           // after a save: in the background
//   station::SyncStatus status = uploader.sync();   // a command that uploads now
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "core/connection.h"
#include "kernel/events.h"
#include "kernel/executor.h"
#include "kernel/states.h"
#include "station/http.h"
#include "station/upload_status.h"
#include "util/clock.h"
#include "util/result.h"
#include "vehicle/store.h"

namespace station {

// What one record sends: the method, the path under the server address (it must begin with the
// console's API prefix) and either a multipart form or a JSON body.
struct UploadRequest {
  std::string method = "POST";
  std::string path;
  std::optional<std::vector<FormPart>> form;
  std::optional<nlohmann::json> json;  // sent compact as application/json
  // Sent after `X-Device-Token`, in this order.
  std::vector<std::pair<std::string, std::string>> headers;
};

// One pending record, as its queue read it.
class UploadRecord {
 public:
  virtual ~UploadRecord() = default;
  // The request for this record, built without the store lock (files are read here). A failure:
  // the record cannot be sent as it is stored, and the sentence says why; the run marks it with
  // mark_refused and that sentence, sending nothing.
  virtual util::Result<UploadRequest> request(const core::AppHandle& app) const = 0;
  // The marks, each run in a savepoint of a transaction the run opens and commits under the store
  // lock: whatever depends on the acceptance is written with it. `accepted_at` is UTC RFC 3339
  // with whole seconds. A failure rolls the savepoint back; the record stays pending.
  [[nodiscard]] virtual util::Status mark_accepted(core::Connection& db, const nlohmann::json& data,
                                                   const std::string& accepted_at) const = 0;
  [[nodiscard]] virtual util::Status mark_refused(core::Connection& db, const std::string& message) const = 0;
  // Asked without the store lock when the server refused the record: whether the server holds it
  // all the same (a record delivered before a crash cut off its mark is sent again and may then be
  // refused). True: the record counts as delivered and is marked accepted with null data.
  virtual bool held_by_server(const core::AppHandle& app) const {
    (void)app;
    return false;
  }
  // The group the record belongs to (none: the queue is one group). A queue gives the records of
  // one group one after another; after a failed answer the rest of that group waits for a later
  // run, while the other groups are still sent.
  virtual std::optional<std::string> group() const { return std::nullopt; }
};

// One upload queue: its pending records in sending order.
class UploadQueue {
 public:
  virtual ~UploadQueue() = default;
  // Read under the store lock. A query that fails reads as no records; a row that cannot be read
  // is left out.
  virtual std::vector<std::unique_ptr<UploadRecord>> pending(core::Connection& db) const = 0;
  // A queue read group by group: its groups in sending order, read under the store lock when the
  // run reaches the queue. None (the default): the queue is read whole with pending().
  virtual std::optional<std::vector<std::string>> groups(core::Connection& db) const {
    (void)db;
    return std::nullopt;
  }
  // The pending records of `group`, read under the store lock when the run reaches that group, so
  // records added meanwhile to a group not yet reached are sent in the same run.
  virtual std::vector<std::unique_ptr<UploadRecord>> pending_in(core::Connection& db, const std::string& group) const {
    (void)db, (void)group;
    return {};
  }
  // Called without the store lock once the run has gone past the records of `group` and the
  // server accepted or refused at least one of them (not when the run ended unreachable there).
  virtual void group_answered(const core::AppHandle& app, vehicle::Store& store, const std::string& group) const {
    (void)app, (void)store, (void)group;
  }
};

// A queue's reading: runs `sql` and keeps one record per row `Record::read(statement)` makes (a
// null pointer leaves the row out). A query that fails, at the start or part way, gives none.
template <class Record>
std::vector<std::unique_ptr<UploadRecord>> read_queue(core::Connection& db, std::string_view sql) {
  std::vector<std::unique_ptr<UploadRecord>> out;
  auto query = db.prepare(sql);
  if (!query) return out;
  for (;;) {
    auto step = query->step();
    if (!step) return {};
    if (!*step) break;
    if (auto record = Record::read(*query)) out.push_back(std::move(record));
  }
  return out;
}

// What a run ended with.
struct RunResult {
  bool online = false;                  // the server was reached as long as the run needed it
  std::optional<std::string> message;  // the last failure worth showing
  bool operator==(const RunResult&) const = default;
};

class Uploader {
 public:
  struct Options {
    const util::Clock* clock = &util::system_clock();  // the time of acceptance
    std::chrono::milliseconds timeout{0};               // per upload; 0: upload_timeout()
    std::size_t background_threads = 2;                 // kicks that find a run going end at once
  };

  // `events` must outlive stop().
  Uploader(std::shared_ptr<const core::AppHandle> app, std::shared_ptr<vehicle::Store> store, kernel::EventHub& events,
           Options options);
  Uploader(std::shared_ptr<const core::AppHandle> app, std::shared_ptr<vehicle::Store> store, kernel::EventHub& events)
      : Uploader(std::move(app), std::move(store), events, Options{}) {}
  ~Uploader();  // stop()
  Uploader(const Uploader&) = delete;
  Uploader& operator=(const Uploader&) = delete;

  // REQUIRES: setup, before the first run. Queues run in the order they were added.
  void add_queue(std::shared_ptr<const UploadQueue> queue);

  // A run in the foreground: answers its status (or, when a run is in progress, the current
  // counts with `online` true and no message). Never fails.
  SyncStatus sync();

  // A run in the background, not waited for; nothing when a run is in progress or after stop().
  void kick();

  // The run itself, without the busy flag and the events.
  RunResult upload_pending();

  // Ends the background: later kicks do nothing, a run in progress ends after its current request
  // (its unsent records stay pending), and queued kicks return at once. Idempotent.
  void stop();

 private:
  void upload_queue(const UploadQueue& queue, HttpClient& client, const std::string& address,
                    const std::string& token, RunResult& result, bool& reachable);

  const std::shared_ptr<const core::AppHandle> app_;
  const std::shared_ptr<vehicle::Store> store_;
  kernel::EventHub& events_;
  const Options options_;
  std::vector<std::shared_ptr<const UploadQueue>> queues_;  // fixed after setup
  std::atomic<bool> busy_{false};
  std::atomic<bool> stopping_{false};
  std::mutex background_mutex_;
  // Declared last: destroyed first, so its jobs never outlive the members above.
  std::unique_ptr<kernel::ThreadPool> background_;  // guarded by background_mutex_; none after stop()
};

// Kicks the run registered in `states`; nothing when there is none (a world without uploads).
void kick_upload(const kernel::States& states);

}  // namespace station
