// Printers for the route and command tests: a network ticket printer on 127.0.0.1 that keeps the
// bytes of every connection and answers the real-time status requests (DLE EOT n) with the reply
// bytes it was given, a serial one on a pseudo-terminal that does the same, and a print spooler
// that records its jobs and fails at the step it is told to.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/print_spooler.h"
#include "serial_pty_support.h"

namespace printer_test {

// Replies by request number n (1, 2 or 4); a request without an entry gets no reply.
using Replies = std::map<std::uint8_t, std::uint8_t>;

// Answers each DLE EOT n in `bytes` (taken in order, across calls) through `reply`.
class StatusResponder {
 public:
  explicit StatusResponder(Replies replies) : replies_(std::move(replies)) {}
  template <class Reply>
  void feed(const std::string& bytes, Reply&& reply) {
    for (char c : bytes) {
      pending_.push_back(c);
      if (pending_.size() > 3) pending_.erase(pending_.begin());
      if (pending_.size() == 3 && pending_[0] == 0x10 && pending_[1] == 0x04) {
        if (auto found = replies_.find(static_cast<std::uint8_t>(pending_[2])); found != replies_.end()) {
          reply(static_cast<char>(found->second));
        }
        pending_.clear();
      }
    }
  }

 private:
  Replies replies_;
  std::string pending_;
};

class FakeNetworkPrinter {
 public:
  explicit FakeNetworkPrinter(Replies replies = {}) : replies_(std::move(replies)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(listener_, 8);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeNetworkPrinter() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }

  // The bytes of each finished connection, in order; waits for `count` of them.
  std::vector<std::string> connections(std::size_t count) {
    std::unique_lock lock(mutex_);
    done_.wait_for(lock, std::chrono::seconds(10), [&] { return received_.size() >= count; });
    return received_;
  }

 private:
  void serve() {
    while (!stopping_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 20) != 1) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      StatusResponder responder(replies_);
      std::string bytes;
      char buffer[4096];
      for (;;) {
        pollfd reading{fd, POLLIN, 0};
        if (::poll(&reading, 1, 5000) != 1) break;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        const std::string piece(buffer, static_cast<std::size_t>(got));
        bytes += piece;
        responder.feed(piece, [fd](char reply) { (void)::send(fd, &reply, 1, MSG_NOSIGNAL); });
      }
      ::close(fd);
      {
        std::lock_guard lock(mutex_);
        received_.push_back(bytes);
      }
      done_.notify_all();
    }
  }

  Replies replies_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::string> received_;  // guarded by mutex_
  std::thread thread_;
};

// A serial printer behind a pseudo-terminal: it keeps what the console writes and answers status
// requests at once.
class FakeSerialPrinter {
 public:
  explicit FakeSerialPrinter(Replies replies = {}) : responder_(std::move(replies)) {
    thread_ = std::thread([this] {
      while (!stopping_) {
        const std::string piece = line_.receive(20);
        if (piece.empty()) continue;
        responder_.feed(piece, [this](char reply) { line_.send(std::string(1, reply)); });
        std::lock_guard lock(mutex_);
        received_ += piece;
      }
    });
  }
  ~FakeSerialPrinter() {
    stopping_ = true;
    thread_.join();
  }
  bool ready() const { return line_.ready(); }
  const std::string& path() const { return line_.path(); }
  // What has arrived, once it holds at least `size` bytes (or after a generous wait).
  std::string received(std::size_t size) {
    for (int k = 0; k < 500; ++k) {
      {
        std::lock_guard lock(mutex_);
        if (received_.size() >= size) return received_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  brv_weigh::transport::testing::PseudoTerminal line_;
  StatusResponder responder_;
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::string received_;  // guarded by mutex_
  std::thread thread_;
};

class FakeSpooler final : public platform::PrintSpooler {
 public:
  struct Job {
    std::string queue, title, bytes;
  };
  std::vector<std::string> installed_printers() override { return queues; }
  std::expected<void, platform::SpoolFault> print_raw(const std::string& queue, std::string_view title,
                                                      std::string_view bytes) override {
    std::lock_guard lock(mutex);
    jobs.push_back({queue, std::string(title), std::string(bytes)});
    if (std::find(queues.begin(), queues.end(), queue) == queues.end()) {
      return std::unexpected(platform::SpoolFault::not_installed);
    }
    if (fault) return std::unexpected(*fault);
    return {};
  }

  std::vector<std::string> queues;
  std::optional<platform::SpoolFault> fault;
  std::mutex mutex;
  std::vector<Job> jobs;  // guarded by mutex
};

}  // namespace printer_test
