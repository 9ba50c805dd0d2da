// A pseudo-terminal whose device end sends the built-in simulator's frames at an indicator's pace
// (one every 20 ms) until it goes, for the settings search tests; or sends nothing at all.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "serial_pty_support.h"

namespace devices_test {

class SendingIndicator {
 public:
  explicit SendingIndicator(std::string frame) {
    if (frame.empty() || !terminal_.ready()) return;
    sender_ = std::thread([this, frame = std::move(frame)] {
      while (!stop_.load()) {
        terminal_.send(frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the indicator's own pace
      }
    });
  }
  ~SendingIndicator() {
    stop_.store(true);
    if (sender_.joinable()) sender_.join();
  }
  SendingIndicator(const SendingIndicator&) = delete;
  SendingIndicator& operator=(const SendingIndicator&) = delete;

  bool ready() const { return terminal_.ready(); }
  const std::string& path() const { return terminal_.path(); }

 private:
  brv_weigh::transport::testing::PseudoTerminal terminal_;
  std::atomic<bool> stop_{false};
  std::thread sender_;
};

}  // namespace devices_test
