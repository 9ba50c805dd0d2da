// A pseudo-terminal pair for the serial tests of the weighing library and of the console: the
// test plays the indicator on the master side and the code under test opens the slave path. The
// test keeps its own slave descriptor open so the terminal stays alive after the code under test
// closes it, and uses it only to wait for input to arrive.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace brv_weigh::transport::testing {

class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    path_ = ::ptsname(master_);
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  ~PseudoTerminal() {
    hang_up();
    if (slave_ >= 0) ::close(slave_);
  }

  bool ready() const { return master_ >= 0 && slave_ >= 0; }
  const std::string& path() const { return path_; }

  // The indicator sends `bytes`.
  bool send(const std::string& bytes) {
    return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // Waits up to `timeout_ms` until the line has input for the transport, without taking it.
  bool input_arrived(int timeout_ms = 2000) const {
    pollfd entry{slave_, POLLIN, 0};
    return ::poll(&entry, 1, timeout_ms) == 1;
  }
  // Up to `most` bytes the code under test wrote, waiting up to `timeout_ms` for the first.
  std::string receive(int timeout_ms = 2000, std::size_t most = 4096) {
    pollfd entry{master_, POLLIN, 0};
    if (::poll(&entry, 1, timeout_ms) != 1) return "";
    std::string buffer(most, '\0');
    const ssize_t count = ::read(master_, buffer.data(), buffer.size());
    buffer.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    return buffer;
  }
  // The test's own descriptor of the terminal, opened before the code under test took the port
  // for itself: through it a test reads the line settings the code under test left.
  int terminal() const { return slave_; }
  // The indicator hangs up.
  void hang_up() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

}  // namespace brv_weigh::transport::testing
