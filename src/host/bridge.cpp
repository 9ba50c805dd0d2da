#include "host/bridge.h"

#include <fmt/format.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "host/bridge_front_end.h"
#include "json/read.h"
#include "json/write.h"
#include "kernel/dispatcher.h"
#include "kernel/events.h"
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

}  // namespace

struct Bridge::Server {
  httplib::Server http;
  std::string token;
  std::mutex mutex;
  std::condition_variable stopped_cv;
  bool stopped = false;                                 // guarded by mutex
  std::vector<std::shared_ptr<StreamSink>> streams;     // guarded by mutex
};

Bridge::Bridge(int port) : port_(port), server_(std::make_unique<Server>()) {}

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

util::Result<int> Bridge::run(const app::AppContext&) {
  if (setup_) UTIL_RETURN_IF_ERROR(setup_());
  Server& s = *server_;
  s.token = util::random_hex(32);

  auto authorised = [&s](const httplib::Request& req) {
    if (req.get_header_value("Authorization") == "Bearer " + s.token) return true;
    return req.has_param("token") && req.get_param_value("token") == s.token;
  };
  auto refuse = [](httplib::Response& res) {
    res.status = 401;
    res.set_content(json::canonical(nlohmann::json("This request is not from the console's page.")),
                    "application/json");
  };

  s.http.Post(R"(/invoke/(.+))", [&, this](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req)) return refuse(res);
    const std::string name = req.matches[1];
    // A body that is not a JSON object reaches the command as a raw payload, which it refuses.
    nlohmann::json payload = "";
    if (req.body.empty()) payload = nlohmann::json::object();
    else if (auto parsed = json::parse_value(req.body); parsed) payload = std::move(*parsed);
    const kernel::Answer answer = dispatcher_->call(name, std::move(payload));
    const bool known = answer.ok || dispatcher_->knows(name);
    res.status = answer.ok ? 200 : known ? 400 : 404;
    res.set_content(answer.as_json(), "application/json");
  });

  s.http.Get("/events", [&, this](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req)) return refuse(res);
    auto sink = std::make_shared<StreamSink>();
    {
      std::lock_guard lock(s.mutex);
      if (s.stopped) return;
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
        [this, id](bool) { events_->detach(id); });
  });

  // The compiled-in pages, their shim and revealItemInDir.
  mount_front_end(s.http, authorised, refuse);

  // Each open event stream holds one worker; leave room for commands beside them.
  s.http.new_task_queue = [] { return new httplib::ThreadPool(16); };

  const int port = port_ == 0 ? s.http.bind_to_any_port("127.0.0.1") : (s.http.bind_to_port("127.0.0.1", port_) ? port_ : -1);
  if (port < 0) return util::fail(fmt::format("could not listen on 127.0.0.1:{}", port_));
  port_ = port;
  std::thread listener([&s] { s.http.listen_after_bind(); });
  fmt::print("bridge: http://127.0.0.1:{}/?token={}\n", port, s.token);
  std::fflush(stdout);
  if (ready_) ready_(port, s.token);

  {
    std::unique_lock lock(s.mutex);
    s.stopped_cv.wait(lock, [&s] { return s.stopped; });
    // Wake the event streams first, or they hold their workers until the next keep-alive.
    for (auto& stream : s.streams) stream->close();
  }
  s.http.stop();
  listener.join();
  return 0;
}

}  // namespace host
