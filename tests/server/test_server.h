// File: tests/server/test_server.h
//
// A stand-in for the organization's Dravenley server, for tests and for `./run.sh`. It listens on
// loopback only and answers every `/api/v1/native/` request the console makes, in the server's
// response envelope ({"success", "data", "message"}), from an `Organization` it keeps in memory
// (organization.h): pairing, `me`, people and console rules, PIN sign-in, notifications, the four
// setups, every upload (a re-sent `client_ref` answers the first upload's id again, as the real
// server does; a weighment's gross is also answered with its `weighbridge_id`), lot canvas flows and the canvas bundle under `/flow/static/canvas/`.
//
// A test can script the next answers of one method and path (a status and body, a delay, an answer
// held until the test releases it, an HTML page, a closed connection without any answer, a
// redirect, a body streamed far longer than memory holds, a body that trickles out byte by byte),
// and reads every request as it arrived: method, target, headers and raw body, multipart parts in order. (Its HTTP library,
// cpp-httplib 0.11, leaves out a header whose value is empty and URL-decodes header values: a test
// of an empty header reads the raw bytes instead.)
//
// The same server runs as the program `dravenley-test-server --port N --seed FILE`; there a test
// written in another language scripts it over HTTP: POST /_test/script {method, path, times,
// answer: {status, body, content_type, delay_ms, close, headers, organization}}, GET /_test/requests
// (each part with its `size` in bytes; bytes that are not UTF-8 show replaced in its `content`),
// POST /_test/reset. Given `--state FILE`, the program keeps its organization in FILE (state_file.h)
// and starts from it the next time.
//
// Thread safety: every member may be called from any thread while the server runs.
//
//   test_server::TestServer server(test_server::demo_organization());
//   ASSERT_TRUE(server.start());
//   server.script("GET", "/api/v1/native/me", test_server::Answer::html(503));
//   ... point the console at server.url() ...
//   EXPECT_EQ(server.requests().back().header("X-Device-Token"), "DEMO-...");
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "organization.h"

namespace httplib {
class Server;
}

namespace test_server {

// One answer the server gives instead of its own.
struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // waited before answering
  bool close = false;                  // close the connection without sending anything
  std::vector<std::pair<std::string, std::string>> headers;
  // The organization answers (and takes any upload) as without a script; the answer leaves after
  // `delay`. A slow server that has already stored what it was sent.
  bool organization = false;
  // When set, the body is `body`, then `stream_bytes` bytes of 'a', then `stream_tail`, sent piece
  // by piece as the client takes them (never held whole), with a declared Content-Length when
  // `declare_length`, else chunked.
  std::uint64_t stream_bytes = 0;
  std::string stream_tail;
  bool declare_length = false;
  // When set, the body leaves one byte at a time with this pause before each byte.
  std::chrono::milliseconds trickle{0};
  // When set, the answer waits (after `delay`) until the test calls release(), or the server stops.
  bool hold = false;

  // 200 {"success": true, "data": data}
  static Answer accepted(const nlohmann::json& data, int status = 200);
  // {"success": false, "message": message} (message may be any JSON value)
  static Answer refused(int status, const nlohmann::json& message);
  // Any body as JSON text, as it stands.
  static Answer json_text(int status, std::string body);
  // A small HTML error page.
  static Answer html(int status);
  static Answer closed();
  static Answer redirect(std::string location, int status = 302);

  // The organization's own answer, sent after `delay`.
  static Answer after(std::chrono::milliseconds delay);
  // The organization's own answer (the upload already taken), held until release().
  static Answer held();
  // `head`, `fill` bytes of 'a', then `tail`, streamed (see stream_bytes).
  static Answer streamed(int status, std::string head, std::uint64_t fill, std::string tail, bool declare_length);
  // Reads the form POST /_test/script uses; none when a member has the wrong type.
  static std::optional<Answer> from_json(const nlohmann::json& value);
};

class TestServer {
 public:
  explicit TestServer(Organization organization = Organization{});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Listens on `host` (a loopback address) and `port` (0: any free port) and serves on a thread of
  // its own. False when the address cannot be bound.
  bool start(int port = 0, const std::string& host = "127.0.0.1");
  // Wakes every delayed answer and stops; the destructor stops too.
  void stop();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT": the server address the console is given.
  std::string url() const;

  // The next `times` requests of `method` and `path` (the path without a query) get `answer`;
  // `times` 0 means every one from now on. Scripts of one method and path are used in the order
  // they were given. `replace` drops the earlier scripts of that method and path in the same step,
  // so no request in between meets neither.
  void script(std::string method, std::string path, Answer answer, int times = 1, bool replace = false);
  void clear_scripts();

  // Waits until `count` answers are held (Answer::hold) at the same time; false when they are not
  // within `bound` or the server stops.
  bool wait_for_held(std::size_t count = 1, std::chrono::milliseconds bound = std::chrono::seconds(20));
  // Lets every answer held now leave.
  void release();

  std::vector<Request> requests() const;
  // The requests whose path is `path`, in arrival order.
  std::vector<Request> requests_to(std::string_view path) const;
  void clear_requests();
  // How many body bytes of streamed or trickled answers have left so far.
  std::uint64_t streamed_bytes() const { return streamed_.load(); }

  // Runs `change` on the organization under the server's lock (people, rules, setups, ...).
  void with_organization(const std::function<void(Organization&)>& change);

  // From now on the organization is written to `path` (state_file.h) after every request that may
  // change it (any method but GET); a write that fails is told on stderr and the server goes on.
  // Without it, as in the tests, nothing is written and every start is the seed.
  void keep_state_in(std::string path);

 private:
  struct Script {
    std::string method, path;
    Answer answer;
    int left = 1;  // 0: for ever
  };

  Answer answer_for(const Request& request);
  std::optional<Answer> take_script(const Request& request);
  std::optional<Answer> test_control(const Request& request);
  void record(const Request& request);
  void wait(std::chrono::milliseconds delay);
  void hold();

  std::unique_ptr<httplib::Server> http_;
  std::thread thread_;
  std::atomic<bool> listen_ended_{false};  // the accept loop has returned
  int port_ = 0;
  std::string host_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;           // guarded by mutex_
  Organization organization_;       // guarded by mutex_
  std::string state_path_;          // guarded by mutex_; empty: the state is not kept
  std::deque<Script> scripts_;      // guarded by mutex_
  std::vector<Request> requests_;   // guarded by mutex_
  std::size_t held_ = 0;            // guarded by mutex_: answers waiting for release()
  std::uint64_t releases_ = 0;      // guarded by mutex_: release() calls so far
  std::atomic<std::uint64_t> streamed_{0};
};

}  // namespace test_server
