#include "host/bridge.h"

#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "host/bridge_bodies.h"
#include "host/bridge_connection.h"
#include "host/bridge_front_end.h"
#include "host/camera_frame.h"
#include "json/bounded.h"
#include "json/read.h"
#include "json/write.h"
#include "kernel/dispatcher.h"
#include "kernel/events.h"
#include "platform/socket_io.h"
#include "util/random.h"

namespace host {
namespace {

constexpr auto kKeepAlive = std::chrono::seconds(15);
constexpr std::size_t kMaxQueuedEvents = 1024;  // per stream; the oldest are dropped beyond it

// One open event stream: events queue here until the stream's writer takes them.
class StreamSink final : public kernel::EventSink {
 public:
  void emit(std::string_view event, std::string_view payload_json) override {
    {
      std::lock_guard lock(mutex_);
      if (queue_.size() == kMaxQueuedEvents) queue_.pop_front();
      queue_.push_back(fmt::format("event: {}\ndata: {}\n\n", event, payload_json));
    }
    wake_.notify_one();
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    wake_.notify_all();
  }

  // The next chunk to send: queued events, a keep-alive comment after a quiet spell, or none once closed.
  std::optional<std::string> next() {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, kKeepAlive, [this] { return closed_ || !queue_.empty(); });
    if (closed_) return std::nullopt;
    if (queue_.empty()) return std::string(": keep-alive\n\n");
    std::string chunk;
    while (!queue_.empty()) {
      chunk += queue_.front();
      queue_.pop_front();
    }
    return chunk;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;  // guarded by mutex_
  bool closed_ = false;            // guarded by mutex_
};

// Set by a handler that answered without reading the request's body: the connection then closes
// after the answer, since the unread body would be taken for the next request.
thread_local bool close_after_answer = false;

// The connection being served on this worker, while a request of it is processed.
thread_local detail::ConnectionStream* current_connection = nullptr;

// The HTTP server with connections read under the bridge's limits (host/bridge_connection.h).
class LimitedServer final : public httplib::Server {
 public:
  LimitedServer(const BridgeLimits& limits, const util::Clock& clock)
      : limits_(limits),
        clock_(clock),
        gate_(limits.max_unproven),
        budget_(limits.body_budget(), limits.max_large_bodies, limits.small_body_share(), clock) {}

  // Called by the routing once a request has shown the token: its connection leaves the gate for
  // good, and the rest of the request gets the full time.
  void token_shown() {
    if (current_connection == nullptr) return;
    gate_.leave(current_connection);
    current_connection->extend(limits_.request_read);
    proven_ = true;
  }

  // Called by the routing for a request with a body of `bytes` (`large`: past what ordinary
  // commands take), before a byte of it is read: the bytes are taken from the budget until the
  // request is answered, and the body gets the full time at the limits' pace from now. False when
  // the budget cannot take it.
  bool admit_body(std::size_t bytes, bool large) {
    auto hold = budget_.take(bytes, large, limits_.body_wait);
    if (!hold) return false;
    body_hold_.emplace(std::move(*hold));
    if (current_connection != nullptr) {
      current_connection->extend(limits_.request_read);
      current_connection->pace_body();
    }
    return true;
  }

  // Ends the accept loop, also one that has not begun yet: the listening socket is taken and
  // closed here, and a loop that begins afterwards finds none and returns at once. (The server's
  // own stop() does nothing until its loop runs, so a stop that came in between was lost.)
  void halt() {
    const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) platform::close_socket(sock);
  }

  std::size_t unproven() const { return gate_.unproven(); }
  std::size_t held_body_bytes() const { return budget_.held(); }
  std::size_t large_bodies() const { return budget_.large_bodies(); }
  std::size_t received_bytes() const { return received_.load(); }

 private:
  bool process_and_close_socket(socket_t sock) override {
    detail::ConnectionStream stream(sock, limits_, clock_, [this] { return svr_sock_ == INVALID_SOCKET; }, received_);
    gate_.admit(&stream);
    proven_ = false;
    bool ok = false;
    for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
      const auto wait = proven_ ? limits_.idle : limits_.unproven;
      if (!stream.await_request(wait)) break;
      if (stream.read_head(proven_ ? limits_.request_read : limits_.unproven) != detail::Head::complete) break;
      close_after_answer = false;
      bool closed = false;
      current_connection = &stream;
      ok = process_request(stream, left == 1, closed, nullptr);
      current_connection = nullptr;
      body_hold_.reset();  // the answer is out: what the body held is given back
      if (!ok || closed || close_after_answer) break;
    }
    gate_.leave(&stream);
    platform::close_socket(sock);
    return ok;
  }

  const BridgeLimits& limits_;
  const util::Clock& clock_;
  detail::Gate gate_;
  detail::BodyBudget budget_;
  std::atomic<std::size_t> received_{0};
  static thread_local bool proven_;
  static thread_local std::optional<detail::BodyBudget::Hold> body_hold_;  // the current request's
};

thread_local bool LimitedServer::proven_ = false;
thread_local std::optional<detail::BodyBudget::Hold> LimitedServer::body_hold_;

// The server's workers: one more is started whenever a connection finds none idle, up to
// `max_workers`; connections beyond that wait their turn.
class GrowingPool final : public httplib::TaskQueue {
 public:
  explicit GrowingPool(std::size_t max_workers) : max_workers_(std::max<std::size_t>(max_workers, 1)) {}

  void enqueue(std::function<void()> job) override {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      if (idle_ < jobs_.size() && workers_.size() < max_workers_) workers_.emplace_back([this] { work(); });
    }
    wake_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      shutting_down_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();  // no enqueue after shutdown: the list is fixed now
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      ++idle_;
      wake_.wait(lock, [this] { return shutting_down_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;  // shutting down with nothing left
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  const std::size_t max_workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  std::vector<std::thread> workers_;        // guarded by mutex_
  std::size_t idle_ = 0;                    // guarded by mutex_
  bool shutting_down_ = false;              // guarded by mutex_
};

std::string sentence_json(const char* sentence) { return json::canonical(nlohmann::json(sentence)); }

constexpr std::string_view kInvokePrefix = "/invoke/";
constexpr const char* kTooLarge = "This request is larger than any command takes.";
constexpr const char* kTooSlow = "This request's body came in too slowly.";
constexpr const char* kUnreadableBody = "This request's body could not be read.";
constexpr const char* kUnreadable = "This request could not be read.";
constexpr const char* kTooManyValues = "This request holds more values than its size allows.";

// What a body's arguments may hold once read: what json::ValueBudget allows for its size, and few
// values: the commands that take large bodies carry a few pictures and documents as texts, every
// other command a few thousand values at most.
json::ValueBudget body_values(std::size_t size) { return json::ValueBudget{.max_values = 65'536 + size / 1024}; }

void answer_too_large(httplib::Response& res) {
  close_after_answer = true;  // an unread body must not be taken for the next request
  res.status = 413;
  res.set_header("Connection", "close");
  res.set_content(sentence_json(kTooLarge), "application/json");
}

void answer_busy(httplib::Response& res) {
  close_after_answer = true;  // an unread body must not be taken for the next request
  res.status = 503;
  res.set_header("Connection", "close");
  res.set_content(sentence_json("The console is busy taking in other large requests. Try again in a moment."),
                  "application/json");
}

}  // namespace

std::size_t BridgeLimits::body_limit(std::string_view command) const {
  if (command == "save_vehicle_entry") return max_photos_bytes + max_documents * max_document_bytes;
  if (command == "check_vehicle_document") return max_checked_document_bytes;
  if (command == "save_vehicle_movement" || command == "save_gross_weight" || command == "save_tare_weight" ||
      command == "save_unit_wall_action")  // a seal-opening photo travels in its payload
    return max_photos_bytes;
  return max_body_bytes;
}

std::size_t BridgeLimits::largest_body() const {
  return std::max({max_body_bytes, body_limit("save_vehicle_entry"), body_limit("check_vehicle_document"),
                   body_limit("save_vehicle_movement")});
}

std::size_t BridgeLimits::body_budget() const {
  return std::max(max_held_body_bytes, largest_body() + small_body_share());
}

struct Bridge::Server {
  Server(const BridgeLimits& limits, const util::Clock& clock) : limits(limits), http(this->limits, clock) {}

  const BridgeLimits limits;
  LimitedServer http;
  std::string token;
  mutable std::mutex mutex;
  std::condition_variable stopped_cv;
  bool stopped = false;                              // guarded by mutex
  bool serving = false;                              // guarded by mutex; the accept loop has begun
  bool listen_ended = false;                         // guarded by mutex
  std::vector<std::shared_ptr<StreamSink>> streams;  // guarded by mutex; one per open stream
};

Bridge::Bridge(int port, BridgeLimits limits, const util::Clock& clock)
    : port_(port), server_(std::make_unique<Server>(limits, clock)) {}

Bridge::~Bridge() = default;

void Bridge::set_command_handler(kernel::Dispatcher& dispatcher, kernel::EventHub& events) {
  dispatcher_ = &dispatcher;
  events_ = &events;
}

void Bridge::stop() {
  {
    std::lock_guard lock(server_->mutex);
    server_->stopped = true;
  }
  server_->stopped_cv.notify_all();
}

std::size_t Bridge::open_event_streams() const {
  std::lock_guard lock(server_->mutex);
  return server_->streams.size();
}

std::size_t Bridge::unproven_connections() const { return server_->http.unproven(); }
std::size_t Bridge::held_body_bytes() const { return server_->http.held_body_bytes(); }
std::size_t Bridge::large_bodies() const { return server_->http.large_bodies(); }
std::size_t Bridge::received_bytes() const { return server_->http.received_bytes(); }

util::Result<int> Bridge::run(const app::AppContext&) {
  if (setup_) UTIL_RETURN_IF_ERROR(setup_());
  Server& s = *server_;
  s.token = util::random_hex(32);

  auto authorised = [&s](const httplib::Request& req) {
    if (req.get_header_value("Authorization") == "Bearer " + s.token) return true;
    return req.has_param("token") && req.get_param_value("token") == s.token;
  };

  auto refuse = [](httplib::Response& res) {
    close_after_answer = true;  // an unread body must not be taken for the next request
    res.status = 401;
    res.set_header("Connection", "close");
    res.set_content(sentence_json("This request is not from the console's page."), "application/json");
  };
  // What needs the token: every command and action (POST), the event stream and the camera's
  // pictures. The pages and their files are served to anyone on this machine, as the window
  // serves them.
  auto needs_token = [](const httplib::Request& req) {
    return (req.method != "GET" && req.method != "HEAD") || req.path == "/events" ||
           req.path.starts_with(kCameraBridgePrefix);
  };

  // Runs once the headers are in and before any body is read: a request without the token, or
  // with a body larger than its command takes, is answered here and its body never read. A request
  // with the token proves its connection (host/bridge_connection.h).
  s.http.set_pre_routing_handler([&s, authorised, refuse, needs_token](const httplib::Request& req,
                                                                         httplib::Response& res) {
    const bool shown = authorised(req);
    if (needs_token(req) && !shown) {
      refuse(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (shown) s.http.token_shown();
    const bool invoke = req.path.starts_with(kInvokePrefix);
    const std::size_t limit =
        invoke ? s.limits.body_limit(std::string_view(req.path).substr(kInvokePrefix.size())) : s.limits.max_body_bytes;
    // A body without a declared length is read only by a command, which bounds it as it comes.
    const bool unbounded = !invoke && req.has_header("Transfer-Encoding");
    const std::uint64_t declared = req.get_header_value<std::uint64_t>("Content-Length");
    if (unbounded || declared > limit) {
      answer_too_large(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    // The body's bytes come out of the budget before any of them is read; one that comes in
    // pieces takes what its command could take.
    const std::size_t body = req.has_header("Transfer-Encoding") ? limit : static_cast<std::size_t>(declared);
    if (body > 0 && !s.http.admit_body(body, body > s.limits.max_body_bytes)) {
      answer_busy(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.http.set_payload_max_length(s.limits.largest_body());
  // What the HTTP library refuses itself (a request it cannot read, a body past the largest) is
  // answered with a sentence too, never an empty answer.
  s.http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    const char* sentence = res.status == 400 ? kUnreadable
                           : res.status == 408 ? kTooSlow
                           : res.status == 413 ? kTooLarge
                                               : nullptr;
    if (sentence == nullptr) return httplib::Server::HandlerResponse::Unhandled;
    res.set_content(sentence_json(sentence), "application/json");
    return httplib::Server::HandlerResponse::Handled;
  }));

  s.http.Post(R"(/invoke/(.+))", [this, &s](const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& read) {
    const std::string name = req.matches[1];
    const std::size_t limit = s.limits.body_limit(name);
    std::string body;
    body.reserve(std::min<std::size_t>(req.get_header_value<std::uint64_t>("Content-Length"), limit));
    bool too_large = false;
    const bool whole = read([&](const char* data, std::size_t size) {
      if (size > limit - body.size()) {
        too_large = true;
        return false;
      }
      body.append(data, size);
      return true;
    });
    if (too_large) return answer_too_large(res);
    if (!whole) {
      close_after_answer = true;  // the body broke off: nothing more can be read here
      if (current_connection != nullptr && current_connection->fell_behind()) {
        res.status = 408;
        res.set_content(sentence_json(kTooSlow), "application/json");
      } else {
        res.status = 400;
        res.set_content(sentence_json(kUnreadableBody), "application/json");
      }
      return;
    }
    // The arguments are read here, on the worker that took the body in, so that the command's own
    // thread never waits on a large text. A body that is not a JSON object reaches the command as
    // a raw payload, which it refuses; one holding more values than its size allows is refused here.
    nlohmann::json payload = "";
    if (body.empty()) {
      payload = nlohmann::json::object();
    } else if (auto parsed = json::read_bounded(body, body_values(body.size())); parsed) {
      payload = std::move(*parsed);
    } else if (parsed.error() == json::kTooManyValues) {
      close_after_answer = true;
      res.status = 400;
      res.set_content(sentence_json(kTooManyValues), "application/json");
      return;
    }
    std::string().swap(body);  // the text goes before the command runs: only its value stays
    const kernel::Answer answer = dispatcher_->call(name, std::move(payload));
    const bool known = answer.ok || dispatcher_->knows(name);
    res.status = answer.ok ? 200 : known ? 400 : 404;
    res.set_content(answer.as_json(), "application/json");
  });

  s.http.Get("/events", [&s, this](const httplib::Request&, httplib::Response& res) {
    auto sink = std::make_shared<StreamSink>();
    {
      std::lock_guard lock(s.mutex);
      if (s.stopped) return;
      if (s.streams.size() >= s.limits.max_event_streams) {
        res.status = 503;
        res.set_content(sentence_json("Too many event streams are open."), "application/json");
        return;
      }
      s.streams.push_back(sink);
    }
    const auto id = events_->attach(sink.get());
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [sink](std::size_t, httplib::DataSink& out) {
          auto chunk = sink->next();
          if (!chunk) {
            out.done();
            return true;
          }
          return out.write(chunk->data(), chunk->size());
        },
        // Runs when the stream ends, however it ends: the hub and the list forget it.
        [this, &s, id, sink](bool) {
          events_->detach(id);
          std::lock_guard lock(s.mutex);
          std::erase(s.streams, sink);
        });
  });

  // The camera preview's newest picture, as the window's `camera` scheme serves it.
  s.http.Get(std::string(kCameraBridgePrefix) + ".*", [this](const httplib::Request&, httplib::Response& res) {
    CameraFrame frame = camera_frame(dispatcher_->states());
    res.status = frame.status;
    res.set_header("Cache-Control", "no-store");
    if (frame.status == 200) res.set_content(std::move(frame.jpeg), "image/jpeg");
  });

  // The compiled-in pages, their shim and revealItemInDir.
  mount_front_end(s.http, authorised, refuse);

  // The accept loop makes its workers as it begins: from then on the server runs.
  s.http.new_task_queue = [&s] {
    {
      std::lock_guard lock(s.mutex);
      s.serving = true;
    }
    s.stopped_cv.notify_all();
    return new GrowingPool(s.limits.max_workers);
  };

  const int port = port_ == 0 ? s.http.bind_to_any_port("127.0.0.1") : (s.http.bind_to_port("127.0.0.1", port_) ? port_ : -1);
  if (port < 0) return util::fail(fmt::format("could not listen on 127.0.0.1:{}", port_));
  port_ = port;
  std::thread listener([&s] {
    s.http.listen_after_bind();
    {
      std::lock_guard lock(s.mutex);
      s.listen_ended = true;
    }
    s.stopped_cv.notify_all();
  });

  // The address is printed once the server runs; a stop that comes at any moment before or after
  // still ends it (LimitedServer::halt).
  bool serving = false;
  {
    std::unique_lock lock(s.mutex);
    s.stopped_cv.wait(lock, [&s] { return s.serving || s.listen_ended || s.stopped; });
    serving = s.serving && !s.listen_ended;
  }
  if (serving) {
    fmt::print("bridge: http://127.0.0.1:{}/?token={}\n", port, s.token);
    std::fflush(stdout);
    if (ready_) ready_(port, s.token);
  }

  bool stopped = false;
  {
    std::unique_lock lock(s.mutex);
    s.stopped_cv.wait(lock, [&s] { return s.stopped || s.listen_ended; });
    stopped = s.stopped;
    // Wake the event streams first, or they hold their workers until the next keep-alive.
    for (auto& stream : s.streams) stream->close();
  }
  s.http.halt();
  listener.join();
  if (!stopped) return util::fail(fmt::format("the bridge on 127.0.0.1:{} stopped listening", port));
  return 0;
}

}  // namespace host
