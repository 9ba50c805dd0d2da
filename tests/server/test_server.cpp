/*
 * Runs an HTTP server on its own thread and answers each request from one of three places: a test
 * control under /_test/, a scripted answer, or the organization. A request is recorded and its
 * answer chosen first; only then is the answer delayed, held, cut off or streamed. Workers and the
 * test's own thread share the scripts, records, organization and hold counters under `mutex_`, and
 * `wake_` signals changes to those that wait. start binds the port before it returns, and stop
 * wakes waiting handlers before it joins the thread.
 */
#include "test_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "state_file.h"

namespace test_server {
namespace {

using json = nlohmann::json;

// Shuts down the accepted socket whose peer is `remote_port` on `local_port`, so the client gets
// no answer at all. httplib gives a handler no socket, so it is found among this process's files.
void shut_connection(int local_port, int remote_port) {
  const int max_fd = static_cast<int>(::sysconf(_SC_OPEN_MAX));
  // Starts past the standard streams and is capped, because the limit on open files can be very
  // large.
  for (int fd = 3; fd < std::min(max_fd, 65536); ++fd) {
    sockaddr_storage local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    // Fails for a number that is closed or is no socket. The listening socket drops out at
    // getpeername, as it has no peer.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
    auto port_of = [](const sockaddr_storage& address) {
      if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
      if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
      return std::uint16_t{0};
    };
    // Both ports are needed: with the server on 8080 and a client on 51000, the accepted socket
    // goes from 8080 to 51000, while the client's own end, if it lives in this process, goes from
    // 51000 to 8080 and must be left alone. The socket is shut down but not closed, since httplib
    // still owns the descriptor.
    if (port_of(local) == local_port && port_of(peer) == remote_port) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

Request request_of(const httplib::Request& req, std::string body, std::vector<Part> parts) {
  Request request{.method = req.method, .path = req.path, .target = req.target, .body = std::move(body),
                  .parts = std::move(parts)};
  for (const auto& [name, value] : req.headers) {
    // httplib adds these itself; they were not sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    request.headers.emplace_back(name, value);
  }
  return request;
}

json request_json(const Request& request) {
  json headers = json::array();
  for (const auto& [name, value] : request.headers) headers.push_back({name, value});
  json parts = json::array();
  for (const auto& part : request.parts)
    parts.push_back({{"name", part.name},
                     {"filename", part.filename},
                     {"content_type", part.content_type},
                     {"content", part.content},
                     {"size", part.content.size()}});
  return {{"method", request.method}, {"path", request.path}, {"target", request.target},
          {"headers", headers},       {"body", request.body}, {"parts", parts}};
}

}  // namespace

Answer Answer::accepted(const json& data, int status) {
  return {.status = status, .body = json{{"success", true}, {"data", data}}.dump()};
}
Answer Answer::refused(int status, const json& message) {
  return {.status = status, .body = json{{"success", false}, {"message", message}}.dump()};
}
Answer Answer::json_text(int status, std::string body) { return {.status = status, .body = std::move(body)}; }
Answer Answer::html(int status) {
  return {.status = status,
          .body = "<!DOCTYPE html><html><head><title>Error</title></head><body><h1>Something went wrong</h1></body></html>",
          .content_type = "text/html"};
}
// `organization` makes answer_for take the reply from the organization and use only the delay and
// the hold of this answer.
Answer Answer::after(std::chrono::milliseconds delay) { return {.delay = delay, .organization = true}; }

Answer Answer::held() {
  Answer answer{.organization = true};
  answer.hold = true;
  return answer;
}
Answer Answer::closed() { return {.close = true}; }
Answer Answer::streamed(int status, std::string head, std::uint64_t fill, std::string tail, bool declare_length) {
  return {.status = status, .body = std::move(head), .stream_bytes = fill, .stream_tail = std::move(tail),
          .declare_length = declare_length};
}
Answer Answer::redirect(std::string location, int status) {
  return {.status = status, .body = "", .content_type = "text/plain", .headers = {{"Location", std::move(location)}}};
}

std::optional<Answer> Answer::from_json(const json& value) {
  if (!value.is_object()) return std::nullopt;
  try {
    Answer answer;
    // A member may be left out, but one of the wrong type throws, and then the whole answer does
    // not fit.
    answer.status = value.value("status", 200);
    // A string body is sent as it stands and other JSON as its text, so an object such as {"a":1}
    // needs no quoting in the script.
    if (value.contains("body"))
      answer.body = value["body"].is_string() ? value["body"].get<std::string>() : value["body"].dump();
    answer.content_type = value.value("content_type", std::string("application/json"));
    answer.delay = std::chrono::milliseconds(value.value("delay_ms", 0));
    answer.close = value.value("close", false);
    answer.organization = value.value("organization", false);
    const json headers = value.value("headers", json::object());
    for (const auto& [name, text] : headers.items())
      answer.headers.emplace_back(name, text.get<std::string>());
    return answer;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

TestServer::TestServer(Organization organization) : organization_(std::move(organization)) {}

TestServer::~TestServer() { stop(); }

bool TestServer::start(int port, const std::string& host) {
  http_ = std::make_unique<httplib::Server>();
  // httplib takes over the queue. An answer that waits or is held occupies its worker, so with
  // eight held, a ninth connection gets no answer until a worker is free.
  http_->new_task_queue = [] { return new httplib::ThreadPool(8); };
  // An answer's header and body leave at once, not 40 ms apart (Nagle against a delayed ACK).
  http_->set_tcp_nodelay(true);
  host_ = host;

  auto handle = [this](const httplib::Request& req, httplib::Response& res, std::string body,
                       std::vector<Part> parts) {
    const Request request = request_of(req, std::move(body), std::move(parts));
    record(request);
    const Answer answer = answer_for(request);
    // The organization has already taken the request by now, so a client that gives up during the
    // delay or the hold has still changed the state.
    wait(answer.delay);
    if (answer.hold) hold();
    if (answer.close) {
      shut_connection(port_, req.remote_port);
      return;
    }
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    if (answer.stream_bytes == 0 && answer.trickle.count() == 0) {
      res.set_content(answer.body, answer.content_type);
      return;
    }
    // The body piece by piece: the head, the fill, the tail; one byte at a time when trickling.
    const std::uint64_t total = answer.body.size() + answer.stream_bytes + answer.stream_tail.size();
    // Captures the answer by value because httplib calls this after the handler has returned, each
    // time with the offset reached. With a head of 2 bytes, a fill of 100000 and a tail of 1, the
    // pieces are 2 bytes, then 65536 and 34464 of fill, then 1, and offset 100003 ends the body.
    auto provide = [this, answer, total](std::size_t offset, httplib::DataSink& sink) {
      static const std::string kFill(64 * 1024, 'a');
      const std::uint64_t at = offset;
      if (at >= total) {
        sink.done();
        return true;
      }
      std::string piece;
      const std::uint64_t fill_end = answer.body.size() + answer.stream_bytes;
      if (at < answer.body.size()) piece = answer.body.substr(at);
      else if (at < fill_end) piece = kFill.substr(0, std::min<std::uint64_t>(kFill.size(), fill_end - at));
      else piece = answer.stream_tail.substr(at - fill_end);
      if (answer.trickle.count() > 0) {
        // `at` lies below `total`, so the piece has at least one byte and this only shortens it.
        piece.resize(1);
        wait(answer.trickle);
        // wait returns early when the server stops; giving up here keeps a long trickle from
        // delaying the join in stop.
        if (std::lock_guard lock(mutex_); stopping_) return false;
      }
      if (!sink.write(piece.data(), piece.size())) return false;
      streamed_ += piece.size();
      return true;
    };
    // With a declared length the client gets the total as Content-Length. Otherwise the body goes
    // out in chunks, and only sink.done() tells the client where it ends.
    if (answer.declare_length)
      res.set_content_provider(total, answer.content_type,
                               [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return provide(offset, sink);
                               });
    else res.set_chunked_content_provider(answer.content_type, provide);
  };
  auto without_body = [handle](const httplib::Request& req, httplib::Response& res) { handle(req, res, {}, {}); };
  auto with_body = [handle](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
    std::string body;
    std::vector<Part> parts;
    if (req.is_multipart_form_data()) {
      // httplib calls the first function at the start of a part and the second for its data, so
      // parts.back() is the part being read. `body` stays empty for such a request.
      read(
          [&](const httplib::MultipartFormData& header) {
            parts.push_back({header.name, header.filename, header.content_type, {}});
            return true;
          },
          [&](const char* data, std::size_t size) {
            parts.back().content.append(data, size);
            return true;
          });
    } else {
      read([&](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
      });
    }
    handle(req, res, std::move(body), std::move(parts));
  };
  http_->Get(".*", without_body);
  http_->Post(".*", with_body);
  http_->Put(".*", with_body);
  http_->Patch(".*", with_body);
  http_->Delete(".*", with_body);

  // Port 0 asks the system for a free port, whose number url() and shut_connection then need.
  // Binding on this thread lets a port already in use be reported as false.
  port_ = port == 0 ? http_->bind_to_any_port(host) : (http_->bind_to_port(host, port) ? port : -1);
  if (port_ <= 0) {
    port_ = 0;
    http_.reset();
    return false;
  }
  listen_ended_ = false;
  thread_ = std::thread([this] {
    http_->listen_after_bind();
    listen_ended_ = true;
  });
  // The socket already listens; wait until the accept loop runs, so that stop() can end it (a loop
  // that ended at once, its socket failing, is waited for no longer).
  while (!http_->is_running() && !listen_ended_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void TestServer::stop() {
  {
    // Set under the lock, so that a handler between testing its condition and going to sleep
    // cannot miss the wake-up.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The lock is free again here, since the workers need it to leave their waits before the join
  // can end. A second call, as from the destructor, finds no server and no thread and does nothing
  // more.
  if (http_) http_->stop();
  if (thread_.joinable()) thread_.join();
  http_.reset();
}

std::string TestServer::url() const { return "http://" + host_ + ":" + std::to_string(port_); }

void TestServer::script(std::string method, std::string path, Answer answer, int times, bool replace) {
  std::lock_guard lock(mutex_);
  if (replace)
    std::erase_if(scripts_, [&](const auto& given) { return given.method == method && given.path == path; });
  scripts_.push_back({std::move(method), std::move(path), std::move(answer), times});
}

void TestServer::clear_scripts() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
}

std::vector<Request> TestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<Request> TestServer::requests_to(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<Request> found;
  for (const auto& request : requests_)
    if (request.path == path) found.push_back(request);
  return found;
}

void TestServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void TestServer::with_organization(const std::function<void(Organization&)>& change) {
  std::lock_guard lock(mutex_);
  // Runs with the lock held, so `change` must not call methods such as script() or requests() that
  // take it too. The change reaches the state file only with the next request other than GET that
  // the organization answers.
  change(organization_);
}

void TestServer::keep_state_in(std::string path) {
  std::lock_guard lock(mutex_);
  // An empty path turns saving off. This call itself neither loads nor writes a state.
  state_path_ = std::move(path);
}

void TestServer::record(const Request& request) {
  if (request.path.starts_with("/_test/")) return;
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
}

std::optional<Answer> TestServer::take_script(const Request& request) {
  std::lock_guard lock(mutex_);
  for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
    if (it->method != request.method || it->path != request.path) continue;
    // Copied first, because the erase below destroys the entry that holds it.
    Answer answer = it->answer;
    // An entry with 2 left serves twice and is then removed; one given 0 or less is never counted
    // down and stays until it is cleared or replaced.
    if (it->left > 0 && --it->left == 0) scripts_.erase(it);
    return answer;
  }
  return std::nullopt;
}

std::optional<Answer> TestServer::test_control(const Request& request) {
  if (!request.path.starts_with("/_test/")) return std::nullopt;
  if (request.method == "GET" && request.path == "/_test/requests") {
    json list = json::array();
    for (const auto& recorded : requests()) list.push_back(request_json(recorded));
    // Binary parts (photos, documents) are not UTF-8: their bytes show replaced, their size exactly.
    return Answer::json_text(200, list.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  if (request.method == "POST" && request.path == "/_test/reset") {
    // The organization keeps its data; only the scripts and the recorded requests go.
    clear_scripts();
    clear_requests();
    return Answer::json_text(200, "null");
  }
  if (request.method == "POST" && request.path == "/_test/script") {
    // With exceptions off, bad JSON gives a discarded value, which is no object and so is answered
    // with 400.
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("method") || !body.contains("path") || !body["method"].is_string() ||
        !body["path"].is_string())
      return Answer::json_text(400, R"({"error":"method and path are needed"})");
    auto answer = Answer::from_json(body.value("answer", json::object()));
    if (!answer) return Answer::json_text(400, R"({"error":"the answer does not fit"})");
    const int times = body.contains("times") && body["times"].is_number_integer() ? body["times"].get<int>() : 1;
    const bool replace = body.contains("replace") && body["replace"].is_boolean() && body["replace"].get<bool>();
    script(body["method"].get<std::string>(), body["path"].get<std::string>(), *std::move(answer), times, replace);
    return Answer::json_text(200, "null");
  }
  return Answer::json_text(404, R"({"error":"no such test control"})");
}

Answer TestServer::answer_for(const Request& request) {
  // This and take_script take the lock themselves, so both run before it is taken below.
  if (auto control = test_control(request)) return *control;
  const std::optional<Answer> scripted = take_script(request);
  if (scripted && !scripted->organization) return *scripted;
  // Held through the save as well, so the file receives changes in the order in which they were
  // made.
  std::lock_guard lock(mutex_);
  const Reply reply = organization_.answer(request);
  if (!state_path_.empty() && request.method != "GET") {
    if (std::string why; !save_state(organization_, state_path_, why))
      std::cerr << "The test server could not keep its state: " << why << "\n";
  }
  Answer answer{.status = reply.status, .body = reply.body, .content_type = reply.content_type,
                .delay = scripted ? scripted->delay : std::chrono::milliseconds(0)};
  answer.hold = scripted && scripted->hold;
  return answer;
}

void TestServer::hold() {
  std::unique_lock lock(mutex_);
  // A release is a step of the counter, not a flag: a handler that arrives at 3 leaves once it is
  // 4. One release so frees all that are held now and none that come later.
  const std::uint64_t released = releases_;
  ++held_;
  wake_.notify_all();
  wake_.wait(lock, [&] { return stopping_ || releases_ != released; });
  --held_;
}

bool TestServer::wait_for_held(std::size_t count, std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  // False when the time runs out, and also when the server is stopping, even if enough answers are
  // held.
  return wake_.wait_for(lock, bound, [&] { return stopping_ || held_ >= count; }) && !stopping_;
}

void TestServer::release() {
  {
    std::lock_guard lock(mutex_);
    ++releases_;
  }
  wake_.notify_all();
}

void TestServer::wait(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return;
  std::unique_lock lock(mutex_);
  // Other signals on `wake_` only make the condition be tested again; the sleep ends when the
  // delay is over or the server stops.
  wake_.wait_for(lock, delay, [this] { return stopping_; });
}

}  // namespace test_server
