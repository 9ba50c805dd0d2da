// File: host/bridge_connection.h (internal to the bridge door)
//
// One accepted connection of the bridge as its HTTP server reads and writes it, and the gate that
// keeps connections which have not shown the token from crowding out those that have.
//
// The connection reads each request's line and headers itself, before the HTTP library sees them,
// under fixed bounds: the request line, the number of header lines and the head's total size. A
// head past a bound is answered 414 or 431 with one sentence and the connection closed, so no
// request can make the console hold more than one head's worth of bytes per connection.
//
// A connection that has not yet shown the token (a request of the page's files, or nothing yet)
// is unproven: it gets a short time for each wait and each head, and only `max_unproven` of them
// wait at once; a new one closes the one that has waited longest. A flood of idle or slow
// connections thus holds a bounded number of workers for a bounded time, and a call with the token
// finds a worker at once. A request that shows the token proves its connection for good.
//
// A request's body must keep a pace once it has had its first moments (BridgeLimits::body_grace and
// min_body_rate), so a trickling body lets its worker go within seconds.
//
// Thread safety: a ConnectionStream is used by the one worker that serves it; `evict` may be
// called from any thread while it lives (the gate calls it under its lock). The Gate is safe from
// any thread.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>

#include "host/bridge.h"
#include "util/clock.h"

namespace host::detail {

enum class Head { complete, gone, too_large };

class ConnectionStream final : public httplib::Stream {
 public:
  // `stopping` tells when the server stops: every wait for the peer gives up then. `clock` times
  // every wait and pace. Every byte received is added to `received` once its pace counts it.
  ConnectionStream(int fd, const BridgeLimits& limits, const util::Clock& clock, std::function<bool()> stopping,
                   std::atomic<std::size_t>& received);

  // Waits at most `wait` for the first byte of the next request. False when none comes.
  bool await_request(std::chrono::milliseconds wait);
  // Reads the request's line and headers within `within` from now and the head bounds; what came
  // after them stays for the HTTP library. `too_large` has been answered already.
  Head read_head(std::chrono::milliseconds within);
  // Gives the rest of the current request (its body) `within` from now.
  void extend(std::chrono::milliseconds within);
  // From now the current request's body keeps the limits' pace: from `body_grace` on, what came
  // since now (what was already received counts) must average `min_body_rate` bytes a second, or
  // the next read fails. The pace then replaces the request's deadline. Ends with the request.
  void pace_body();
  // Whether the current request's body was cut off for falling behind its pace.
  bool fell_behind() const { return fell_behind_; }
  // Ends every wait of this connection; it then closes (answers still leave).
  void evict();

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, std::size_t size) override;
  ssize_t write(const char* ptr, std::size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return fd_; }

 private:
  util::MonoTime wait_deadline() const;
  bool wait_for_bytes() const;
  bool receive_more();
  void refuse_head(int status, std::string_view reason, std::string_view sentence);

  int fd_;
  const BridgeLimits& limits_;
  const util::Clock& clock_;
  const std::function<bool()> stopping_;
  std::atomic<std::size_t>& received_;
  std::atomic<bool> evicted_{false};
  util::MonoTime deadline_;
  bool pacing_ = false;
  util::MonoTime body_began_;
  std::size_t body_bytes_ = 0;        // received since the body began
  mutable bool fell_behind_ = false;
  std::string pending_;  // received and not yet taken
  std::size_t taken_ = 0;
};

class Gate {
 public:
  explicit Gate(std::size_t max_unproven) : max_unproven_(max_unproven) {}

  // `connection` waits unproven; when `max_unproven` wait already, the one waiting longest is
  // evicted.
  void admit(ConnectionStream* connection);
  // `connection` no longer waits unproven (it showed the token, or it ends). Idempotent.
  void leave(ConnectionStream* connection);
  std::size_t unproven() const;

 private:
  const std::size_t max_unproven_;
  mutable std::mutex mutex_;
  std::list<ConnectionStream*> waiting_;  // guarded by mutex_; longest waiting first
};

}  // namespace host::detail
