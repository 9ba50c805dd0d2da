#include "station/upload_run.h"

#include <fmt/format.h>

#include <functional>
#include <iterator>
#include <set>
#include <variant>

#include "core/station_config.h"
#include "station/address.h"
#include "station/upload_sender.h"
#include "util/log.h"
#include "util/time_text.h"

namespace station {
namespace {

// Clears the busy flag however the run ends.
struct BusyFlag {
  std::atomic<bool>& flag;
  ~BusyFlag() { flag.store(false); }
};

// The request of `upload`, whose form (with its photos and documents) is moved, not copied.
HttpRequest http_request(UploadRequest&& upload, const std::string& address, const std::string& token) {
  HttpRequest request{.method = std::move(upload.method), .url = address + upload.path};
  request.headers.reserve(1 + upload.headers.size());
  request.headers.emplace_back("X-Device-Token", token);
  std::move(upload.headers.begin(), upload.headers.end(), std::back_inserter(request.headers));
  if (upload.form) {
    request.form = std::move(upload.form);
  } else {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = upload.json.value_or(nlohmann::json(nullptr))
                       .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return request;
}

// The marks of one queue, committed in groups: one transaction, and so one full sync, for many
// records while the server answers quickly. A group is committed when it is full, when its oldest
// mark has waited long enough, after an answer slow enough that a sync costs little beside it, and
// whenever the run needs the marks on disk (before the next queue is read, before a group's server
// copy is taken, when the queue ends however it ends). A crash before a commit only sends those
// records again, which the server recognises by their `client_ref`. Each mark runs in a savepoint
// of its own: a mark that cannot be written is dropped alone (its record stays pending and is sent
// again later), and the others of its group are kept.
class MarkGroup {
 public:
  using Mark = std::function<util::Status(core::Connection&)>;

  explicit MarkGroup(vehicle::Store& store) : store_(store) {}
  ~MarkGroup() { commit(); }
  MarkGroup(const MarkGroup&) = delete;
  MarkGroup& operator=(const MarkGroup&) = delete;

  // Adds the mark of a record whose answer took `answer_took`.
  void add(Mark mark, std::chrono::steady_clock::duration answer_took) {
    const auto now = std::chrono::steady_clock::now();
    if (marks_.empty()) first_ = now;
    marks_.push_back(std::move(mark));
    if (marks_.size() >= kMaxMarks || answer_took >= kSlowAnswer || now - first_ >= kMaxWait) commit();
  }

  // Writes the marks held so far under one hold of the store lock.
  void commit() {
    if (marks_.empty()) return;
    std::vector<Mark> marks = std::move(marks_);
    marks_.clear();
    auto locked = store_.lock();
    core::Connection& db = locked.connection();
    auto tx = core::Transaction::begin(db, core::Transaction::Mode::immediate);
    if (!tx) {
      util::log_line("upload: {} records' marks were not written: {}", marks.size(), tx.error());
      return;
    }
    for (const Mark& mark : marks) {
      auto point = core::Savepoint::begin(db, "upload_mark");
      util::Status written = point ? mark(db) : util::Status(util::fail(point.error()));
      if (written) written = point->release();
      if (!written) util::log_line("upload: a record's mark was not written: {}", written.error());
    }
    if (auto committed = tx->commit(); !committed)
      util::log_line("upload: {} records' marks were not written: {}", marks.size(), committed.error());
  }

 private:
  static constexpr std::size_t kMaxMarks = 500;
  static constexpr std::chrono::milliseconds kSlowAnswer{20};
  static constexpr std::chrono::milliseconds kMaxWait{250};

  vehicle::Store& store_;
  std::vector<Mark> marks_;
  std::chrono::steady_clock::time_point first_;
};

}  // namespace

Uploader::Uploader(std::shared_ptr<const core::AppHandle> app, std::shared_ptr<vehicle::Store> store,
                   kernel::EventHub& events, Options options)
    : app_(std::move(app)),
      store_(std::move(store)),
      events_(events),
      options_(options),
      background_(std::make_unique<kernel::ThreadPool>("uploads", std::max<std::size_t>(options.background_threads, 1))) {}

Uploader::~Uploader() { stop(); }

void Uploader::add_queue(std::shared_ptr<const UploadQueue> queue) { queues_.push_back(std::move(queue)); }

void Uploader::stop() {
  stopping_.store(true);
  std::unique_ptr<kernel::ThreadPool> pool;
  {
    std::lock_guard lock(background_mutex_);
    pool = std::move(background_);
  }
  pool.reset();  // waits for the jobs taken; they find `stopping_` set
}

void Uploader::kick() {
  if (stopping_.load() || busy_.load()) return;
  std::lock_guard lock(background_mutex_);
  if (background_) background_->submit([this] { (void)sync(); });
}

SyncStatus Uploader::sync() {
  if (stopping_.load() || busy_.exchange(true)) return sync_status(*store_, true, std::nullopt);
  RunResult result;
  {
    BusyFlag clear{busy_};
    events_.emit("sync-started", nullptr);
    result = upload_pending();
  }
  SyncStatus status = sync_status(*store_, result.online, result.message);
  events_.emit("vehicle-sync", status.serialize());
  return status;
}

RunResult Uploader::upload_pending() {
  const core::StationConfig settings = core::StationConfig::load(*app_);
  if (!settings.auth_code) return {.online = false, .message = std::nullopt};
  const std::string address = server_address(settings);
  // The device token travels only over https, or to this PC.
  if (auto secure = check_secure(address); !secure) return {.online = false, .message = secure.error()};

  HttpClient client(app_->stop_request());
  RunResult result{.online = true, .message = std::nullopt};
  for (const auto& queue : queues_) {
    bool reachable = true;
    upload_queue(*queue, client, address, *settings.auth_code, result, reachable);
    if (!reachable) return {.online = false, .message = unreachable_message(address)};
    if (stopping_.load()) break;
  }
  return result;
}

void Uploader::upload_queue(const UploadQueue& queue, HttpClient& client, const std::string& address,
                            const std::string& token, RunResult& result, bool& reachable) {
  // A grouped queue gives its groups now and each group's records at its turn; any other queue
  // gives all its records now.
  std::vector<std::unique_ptr<UploadRecord>> records;
  const std::optional<std::vector<std::string>> groups = store_->with_connection([&](core::Connection& db) {
    auto listed = queue.groups(db);
    if (!listed) records = queue.pending(db);
    return listed;
  });
  const std::chrono::milliseconds timeout = options_.timeout.count() > 0 ? options_.timeout : upload_timeout();
  // The group of the records being sent, whether the server answered one of them, and the groups
  // whose rest waits after a failed answer.
  std::optional<std::string> group;
  bool answered = false;
  std::set<std::string> waiting;
  MarkGroup marks(*store_);  // committed at the latest when this queue ends, however it ends
  const auto leave_group = [&] {
    if (group && answered) {
      marks.commit();  // the server copy is laid over what is on disk
      queue.group_answered(*app_, *store_, *group);
    }
    answered = false;
  };
  // The time of acceptance in whole seconds, written once for each second of the run.
  std::optional<std::pair<std::chrono::seconds, std::string>> accepted_second;
  const auto now_text = [&]() -> const std::string& {
    const util::WallTime now = options_.clock->now();
    const auto second = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch());
    if (!accepted_second || accepted_second->first != second) accepted_second.emplace(second, util::rfc3339_seconds(now));
    return accepted_second->second;
  };
  // Sends `batch`; false when the queue ends there (stopping, a failed answer in an ungrouped
  // queue, an unreachable server).
  const auto send_all = [&](std::vector<std::unique_ptr<UploadRecord>>& batch) -> bool {
    for (auto& record : batch) {
      if (stopping_.load()) return false;
      if (auto next = record->group(); next != group) {
        leave_group();
        group = std::move(next);
      }
      if (group && waiting.contains(*group)) continue;
      util::Result<UploadRequest> upload = record->request(*app_);
      if (!upload) {
        // Nothing to send: marked failed with why, as a refusal is, so it stops waiting.
        std::shared_ptr<const UploadRecord> owned(std::move(record));
        marks.add([owned, sentence = std::move(upload).error()](core::Connection& db) {
          return owned->mark_refused(db, sentence);
        }, std::chrono::steady_clock::duration::zero());
        continue;
      }
      const auto sent_at = std::chrono::steady_clock::now();
      UploadOutcome outcome = send_upload(client, http_request(*std::move(upload), address, token), timeout);
      const auto took = std::chrono::steady_clock::now() - sent_at;
      // The mark owns its record from here; the record is not used again by this loop.
      std::shared_ptr<const UploadRecord> owned(std::move(record));
      if (auto* accepted = std::get_if<Accepted>(&outcome)) {
        const std::string& accepted_at = now_text();
        marks.add([owned, data = std::move(accepted->data), accepted_at](core::Connection& db) {
          return owned->mark_accepted(db, data, accepted_at);
        }, took);
        answered = true;
      } else if (auto* refused = std::get_if<Refused>(&outcome)) {
        if (owned->held_by_server(*app_)) {
          const std::string& accepted_at = now_text();
          marks.add([owned, accepted_at](core::Connection& db) { return owned->mark_accepted(db, nullptr, accepted_at); },
                    took);
        } else {
          marks.add([owned, message = std::move(refused->message)](core::Connection& db) {
            return owned->mark_refused(db, message);
          }, took);
        }
        answered = true;
      } else if (const auto* failed = std::get_if<Failed>(&outcome)) {
        result.message = failed->message;
        // Records arrive in order: the rest of the queue (of a grouped queue, the rest of this
        // group) waits for the next run.
        if (!group) return false;
        waiting.insert(*group);
      } else {
        reachable = false;
        return false;
      }
    }
    return true;
  };
  if (!groups) {
    if (send_all(records)) leave_group();
    return;
  }
  for (const std::string& next : *groups) {
    if (stopping_.load()) return;
    leave_group();  // the group before is done with before this one is read
    records = store_->with_connection([&](core::Connection& db) { return queue.pending_in(db, next); });
    if (!send_all(records)) return;
  }
  leave_group();
}

void kick_upload(const kernel::States& states) {
  if (auto uploader = states.try_get<Uploader>()) uploader->kick();
}

}  // namespace station
