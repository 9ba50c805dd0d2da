// The loopback bridge door: the console's commands and events over HTTP on 127.0.0.1, for headless
// machines and browser tests.
//
//   POST /invoke/{name}   body: the arguments object; 200 with the JSON answer, or 400 with the
//                         sentence as a JSON string (404 for an unknown command; 413 for a body
//                         larger than the command takes, 503 when the bodies held leave no room for
//                         it, 408 for a body that fell behind its pace, each with its sentence)
//   GET  /events          Server-Sent Events: "event: {name}" and "data: {payload JSON}"
//   GET  /camera/{any}    the camera preview's newest picture: 200 image/jpeg, or 204 (host/camera_frame.h)
//
// Every request carries the token made at start: "Authorization: Bearer TOKEN" or "?token=TOKEN".
// The token is checked as soon as the headers are in, before a byte of the body is read; a refused
// request closes its connection. When ready it prints "bridge: http://127.0.0.1:PORT/?token=TOKEN"
// on stdout, then serves until SIGINT or SIGTERM.
//
// Crowding: a request's line and headers are bounded in length and number, and a connection that
// has not shown the token gets a short time for each request and counts against a small cap (the
// one waiting longest is closed to make room); see host/bridge_connection.h. A request that shows
// the token gets `request_read` for its line and headers; its body must then keep a pace after its
// first moments, and is never cut while it does. A body's arguments are read on the worker that
// took it in, their values bounded by its size (json/bounded.h; more is answered 400 with "This
// request holds more values than its size allows."); a body cut off or unreadable is answered
// with a sentence too. Bodies are bounded per command, and together by one budget of bytes
// with a few places for large ones, so they cannot fill the memory nor take every worker; workers
// are added as connections need them up to `max_workers`, with event streams limited to
// `max_event_streams`, so open streams never take the workers that answer commands.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/shell.h"
#include "util/clock.h"

namespace host {

struct BridgeLimits {
  std::chrono::milliseconds request_read{10'000};  // a request that shows the token, from its first byte to its body
  std::chrono::milliseconds idle{5'000};           // the wait for the next request once the token was shown
  std::chrono::milliseconds write{5'000};          // the wait for a peer to take more of an answer
  // A connection that has not shown the token: the wait for each request, and for its line and
  // headers; and how many such connections wait at once.
  std::chrono::milliseconds unproven{2'000};
  std::size_t max_unproven = 16;
  std::size_t max_request_line = 8 * 1024;  // bytes of the request line
  std::size_t max_headers = 64;             // header lines
  std::size_t max_head_bytes = 32 * 1024;   // the request line and headers together
  // The largest request body of most commands: the biggest argument (a device record with its
  // serial settings, a list of ids) is a few kilobytes.
  std::size_t max_body_bytes = 256 * 1024;
  // The commands that carry pictures or documents as data URLs: the photos of one record (a vehicle
  // entry or movement, a weighing), and one document of at most 10 MiB, which Base64 makes 13.4 MiB.
  // A vehicle entry carries its photos and up to 15 documents.
  std::size_t max_photos_bytes = 64 * 1024 * 1024;
  std::size_t max_document_bytes = 14 * 1024 * 1024;
  // A document being checked before it is attached may be larger than any the console keeps: its
  // own check says so ("... is larger than 10 MB."), so this takes the data URL of one up to 18 MiB.
  std::size_t max_checked_document_bytes = 24 * 1024 * 1024;
  std::size_t max_documents = 15;
  std::size_t max_event_streams = 32;  // more are answered 503
  std::size_t max_workers = 64;        // connections beyond wait for a worker
  // Bodies across all connections (host/bridge_bodies.h): the bytes they hold at once, how many
  // larger than `max_body_bytes` are taken in at once (more are answered 503 at once), and how long
  // one waits for the bytes it needs before it is answered 503.
  std::size_t max_held_body_bytes = 320 * 1024 * 1024;
  std::size_t max_large_bodies = 4;
  std::chrono::milliseconds body_wait{2'000};
  // A body's pace: from `body_grace` after it began, what has come must average `min_body_rate`
  // bytes a second, or the connection is dropped. 0 asks no pace.
  std::chrono::milliseconds body_grace{2'000};
  std::size_t min_body_rate = 1024 * 1024;

  // The largest body `command` takes.
  std::size_t body_limit(std::string_view command) const;
  // The largest body of any command.
  std::size_t largest_body() const;
  // What ordinary bodies may hold at once: one on every worker.
  std::size_t small_body_share() const { return max_workers * max_body_bytes; }
  // The budget of body bytes: `max_held_body_bytes`, but never too small for the largest body beside
  // the ordinary ones.
  std::size_t body_budget() const;
};

class Bridge final : public app::Shell {
 public:
  // `port` 0 picks a free port. `clock` times the waits and paces of requests.
  explicit Bridge(int port, BridgeLimits limits = {}, const util::Clock& clock = util::system_clock());
  ~Bridge() override;

  void set_setup_hook(SetupHook hook) override { setup_ = std::move(hook); }
  void set_command_handler(kernel::Dispatcher& dispatcher, kernel::EventHub& events) override;
  util::Result<int> run(const app::AppContext& context) override;

  // Stops a running bridge from any thread; run() then returns 0.
  void stop();

  // Called once the bridge listens, with its port and token (tests wait for it).
  void on_ready(std::function<void(int port, const std::string& token)> ready) { ready_ = std::move(ready); }

  // How many event streams are open now (each one's entry goes when its stream ends).
  std::size_t open_event_streams() const;
  // How many connections wait without having shown the token.
  std::size_t unproven_connections() const;
  // The body bytes requests hold now, and how many of them hold a large body.
  std::size_t held_body_bytes() const;
  std::size_t large_bodies() const;
  // The bytes received from every peer since the bridge began, each counted once the pace of its
  // body counts it too (tests wait for it before they move a manual clock).
  std::size_t received_bytes() const;

 private:
  struct Server;
  int port_;
  SetupHook setup_;
  std::function<void(int, const std::string&)> ready_;
  kernel::Dispatcher* dispatcher_ = nullptr;
  kernel::EventHub* events_ = nullptr;
  std::unique_ptr<Server> server_;
};

}  // namespace host
