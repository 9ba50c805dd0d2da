#include "station/upload_run.h"

#include <fmt/format.h>

#include <set>
#include <variant>

#include "core/station_config.h"
#include "station/address.h"
#include "station/upload_sender.h"
#include "util/time_text.h"

namespace station {
namespace {

// Clears the busy flag however the run ends.
struct BusyFlag {
  std::atomic<bool>& flag;
  ~BusyFlag() { flag.store(false); }
};

HttpRequest http_request(const UploadRequest& upload, const std::string& address, const std::string& token) {
  HttpRequest request{.method = upload.method, .url = address + upload.path};
  request.headers.emplace_back("X-Device-Token", token);
  request.headers.insert(request.headers.end(), upload.headers.begin(), upload.headers.end());
  if (upload.form) {
    request.form = upload.form;
  } else {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = upload.json.value_or(nlohmann::json(nullptr))
                       .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return request;
}

// Runs `mark` in one transaction under the store lock; a mark that cannot be written is dropped
// (the record stays pending and is sent again later).
template <class Mark>
void write_mark(vehicle::Store& store, Mark&& mark) {
  auto locked = store.lock();
  core::Connection& db = locked.connection();
  auto tx = core::Transaction::begin(db, core::Transaction::Mode::immediate);
  util::Status written = tx ? mark(db) : util::Status(util::fail(tx.error()));
  if (written) written = tx->commit();
  if (!written) fmt::print(stderr, "upload: a record's mark was not written: {}\n", written.error());
}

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

  HttpClient client;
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
  std::vector<std::unique_ptr<UploadRecord>> records =
      store_->with_connection([&](core::Connection& db) { return queue.pending(db); });
  const std::chrono::milliseconds timeout = options_.timeout.count() > 0 ? options_.timeout : upload_timeout();
  // The group of the records being sent, whether the server answered one of them, and the groups
  // whose rest waits after a failed answer.
  std::optional<std::string> group;
  bool answered = false;
  std::set<std::string> waiting;
  const auto leave_group = [&] {
    if (group && answered) queue.group_answered(*app_, *store_, *group);
    answered = false;
  };
  for (const auto& record : records) {
    if (stopping_.load()) return;
    if (auto next = record->group(); next != group) {
      leave_group();
      group = std::move(next);
    }
    if (group && waiting.contains(*group)) continue;
    const std::optional<UploadRequest> upload = record->request(*app_);
    if (!upload) continue;
    const UploadOutcome outcome = send_upload(client, http_request(*upload, address, token), timeout);
    if (const auto* accepted = std::get_if<Accepted>(&outcome)) {
      const std::string accepted_at = util::rfc3339_seconds(options_.clock->now());
      write_mark(*store_, [&](core::Connection& db) { return record->mark_accepted(db, accepted->data, accepted_at); });
      answered = true;
    } else if (const auto* refused = std::get_if<Refused>(&outcome)) {
      write_mark(*store_, [&](core::Connection& db) { return record->mark_refused(db, refused->message); });
      answered = true;
    } else if (const auto* failed = std::get_if<Failed>(&outcome)) {
      result.message = failed->message;
      if (group) waiting.insert(*group);
    } else {
      reachable = false;
      return;
    }
  }
  leave_group();
}

void kick_upload(const kernel::States& states) {
  if (auto uploader = states.try_get<Uploader>()) uploader->kick();
}

}  // namespace station
