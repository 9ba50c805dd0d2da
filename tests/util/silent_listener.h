// A server that takes every connection on 127.0.0.1 and never answers: it reads what comes and
// holds each connection until its peer closes it or the listener goes. A request sent to it waits
// until its own time runs out, or until something stops it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_util {

class SilentListener {
 public:
  SilentListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentListener() {
    if (thread_.joinable()) {
      (void)::write(wake_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {listener_, wake_[0], wake_[1]})
      if (fd >= 0) ::close(fd);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  bool listening() const { return port_ > 0; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Waits at most `bound` until some connection has sent bytes: a request is then on its way and
  // waits for the answer that never comes. False when none came within the bound.
  bool request_came(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return came_.wait_for(lock, bound, [this] { return received_ > 0; });
  }

  // How many connections were taken so far.
  std::size_t connections() {
    std::lock_guard lock(mutex_);
    return connections_;
  }

 private:
  void serve() {
    std::vector<int> held;
    for (;;) {
      std::vector<pollfd> watched{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (int fd : held) watched.push_back({fd, POLLIN, 0});
      if (::poll(watched.data(), watched.size(), -1) < 0) continue;
      if (watched[0].revents != 0) break;
      if (watched[1].revents & POLLIN) {
        if (const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0) {
          held.push_back(fd);
          std::lock_guard lock(mutex_);
          ++connections_;
        }
      }
      for (std::size_t i = 2; i < watched.size(); ++i) {
        if (watched[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(watched[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          std::lock_guard lock(mutex_);
          received_ += static_cast<std::size_t>(n);
          came_.notify_all();
        } else if (n == 0 || errno != EINTR) {  // the peer went: its connection goes too
          ::close(watched[i].fd);
          std::erase(held, watched[i].fd);
        }
      }
    }
    for (int fd : held) ::close(fd);
  }

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable came_;
  std::size_t received_ = 0;     // guarded by mutex_
  std::size_t connections_ = 0;  // guarded by mutex_
  std::thread thread_;           // declared last: started once the members above exist
};

}  // namespace test_util
