// Helpers of the runtime tests: registries with the simulator's profile and variants of it, a
// transport the test plays the indicator through, and waits for events.
#pragma once

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "brv_weigh/protocol/builtin.h"
#include "brv_weigh/protocol/registry.h"
#include "brv_weigh/runtime/runtime.h"
#include "brv_weigh/transport/cancel.h"

namespace brv_weigh::runtime::testing {

using namespace std::chrono_literals;
using transport::TransportError;
using transport::TransportResult;

// The simulator's profile document with `change` applied to its JSON.
inline std::string simulator_variant(const std::function<void(nlohmann::json&)>& change) {
  auto document = nlohmann::json::parse(protocol::builtin_simulator_profile_json());
  change(document);
  return document.dump();
}

// The simulator's profile polled with the command "weight" ("W\r\n").
inline std::string polled_simulator(std::uint64_t interval_ms, std::uint64_t response_timeout_ms, int retries) {
  return simulator_variant([&](nlohmann::json& document) {
    document["id"] = "polled-simulator";
    document["mode"] = {{"kind", "poll"},
                        {"command", "weight"},
                        {"interval_ms", interval_ms},
                        {"response_timeout_ms", response_timeout_ms},
                        {"retries", retries}};
    document["commands"] = nlohmann::json::array({{{"name", "weight"}, {"bytes", "W\\r\\n"}, {"read_only", true}}});
  });
}

// A registry holding the simulator's profile and the given documents.
inline std::shared_ptr<const protocol::Registry> registry_with(const std::vector<std::string>& documents = {}) {
  auto registry = std::make_shared<protocol::Registry>();
  auto added = registry->import_json(protocol::builtin_simulator_profile_json());
  if (!added) throw std::runtime_error(added.error().text());
  for (const auto& document : documents) {
    added = registry->import_json(document);
    if (!added) throw std::runtime_error(added.error().text());
  }
  return registry;
}

// The indicator's side of a ScriptedTransport, shared by the test and the transport.
class ScriptedLine {
 public:
  // The next `count` opens fail (a negative count: every open) with Open {"scripted", reason}.
  void fail_opens(int count, std::string reason = "refused") {
    std::lock_guard lock(mutex_);
    failing_opens_ = count;
    open_failure_ = std::move(reason);
  }
  // Opens wait until the transport's cancel signal is raised, then fail.
  void block_opens() {
    std::lock_guard lock(mutex_);
    block_opens_ = true;
  }
  // The indicator sends `bytes`: one read hands them out.
  void send(const std::string& bytes) {
    {
      std::lock_guard lock(mutex_);
      incoming_.push_back(bytes);
    }
    changed_.notify_all();
  }
  // The next read fails with `error` (the link is then closed).
  void lose(TransportError error) {
    {
      std::lock_guard lock(mutex_);
      loss_ = std::move(error);
    }
    changed_.notify_all();
  }
  // Reads throw.
  void throw_on_read() {
    std::lock_guard lock(mutex_);
    throw_on_read_ = true;
  }
  // Reads block, deaf to the cancel signal, until `release`.
  void hang_reads() {
    std::lock_guard lock(mutex_);
    hang_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      hang_ = false;
    }
    changed_.notify_all();
  }

  int opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
  }
  std::vector<std::string> writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  // Waits until `count` writes came; false after 5 s.
  bool wait_for_writes(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return writes_.size() >= count; });
  }
  std::vector<Instant::duration> read_timeouts() const {
    std::lock_guard lock(mutex_);
    return read_timeouts_;
  }
  // Waits until a read has been made; false after 5 s.
  bool wait_for_read() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return !read_timeouts_.empty(); });
  }

 private:
  friend class ScriptedTransport;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int failing_opens_ = 0;
  std::string open_failure_;
  bool block_opens_ = false;
  std::deque<std::string> incoming_;
  std::optional<TransportError> loss_;
  bool throw_on_read_ = false;
  bool hang_ = false;
  int opens_ = 0;
  std::vector<std::string> writes_;
  std::vector<Instant::duration> read_timeouts_;
};

class ScriptedTransport final : public transport::Transport {
 public:
  explicit ScriptedTransport(std::shared_ptr<ScriptedLine> line) : line_(std::move(line)) {}

  TransportResult<void> open() override {
    std::unique_lock lock(line_->mutex_);
    ++line_->opens_;
    if (line_->block_opens_ && cancel_) {
      lock.unlock();
      pollfd entry{cancel_->wait_handle(), POLLIN, 0};
      ::poll(&entry, 1, -1);
      return std::unexpected(TransportError(TransportError::Open{"scripted", "Operation canceled"}));
    }
    if (line_->failing_opens_ != 0) {
      if (line_->failing_opens_ > 0) --line_->failing_opens_;
      return std::unexpected(TransportError(TransportError::Open{"scripted", line_->open_failure_}));
    }
    open_ = true;
    return {};
  }

  TransportResult<std::size_t> read(std::span<std::uint8_t> buffer, Instant::duration timeout) override {
    if (!open_) return std::unexpected(TransportError(TransportError::NotOpen{}));
    std::unique_lock lock(line_->mutex_);
    line_->read_timeouts_.push_back(timeout);
    line_->changed_.notify_all();
    if (line_->throw_on_read_) throw std::runtime_error("scripted failure");
    if (line_->hang_) {
      line_->changed_.wait(lock, [&] { return !line_->hang_; });
      return 0;
    }
    line_->changed_.wait_for(lock, timeout, [&] { return !line_->incoming_.empty() || line_->loss_; });
    if (line_->loss_) {
      open_ = false;
      return std::unexpected(*std::exchange(line_->loss_, std::nullopt));
    }
    if (line_->incoming_.empty()) return 0;
    std::string& chunk = line_->incoming_.front();
    const std::size_t count = std::min(chunk.size(), buffer.size());
    std::copy_n(chunk.begin(), count, buffer.begin());
    chunk.erase(0, count);
    if (chunk.empty()) line_->incoming_.pop_front();
    return count;
  }

  TransportResult<void> write(bytes::ByteView bytes) override {
    if (!open_) return std::unexpected(TransportError(TransportError::NotOpen{}));
    {
      std::lock_guard lock(line_->mutex_);
      line_->writes_.emplace_back(bytes.begin(), bytes.end());
    }
    line_->changed_.notify_all();
    return {};
  }
  TransportResult<void> flush() override {
    if (!open_) return std::unexpected(TransportError(TransportError::NotOpen{}));
    return {};
  }
  void close() noexcept override { open_ = false; }
  transport::TransportStatus status() const override {
    return open_ ? transport::TransportStatus::open() : transport::TransportStatus::closed();
  }
  transport::TransportInfo info() const override {
    return transport::TransportInfo{transport::TransportKind::Mock, "scripted", "simulator"};
  }
  void set_cancel_signal(std::shared_ptr<const transport::CancelSignal> signal) override { cancel_ = std::move(signal); }

 private:
  std::shared_ptr<ScriptedLine> line_;
  std::shared_ptr<const transport::CancelSignal> cancel_;
  bool open_ = false;
};

inline std::unique_ptr<transport::Transport> scripted(const std::shared_ptr<ScriptedLine>& line) {
  return std::make_unique<ScriptedTransport>(line);
}

// Settings of a device on a scripted line (the TCP address only passes validation).
inline DeviceConfig scripted_config(const std::string& id = "scale-1",
                                    const std::string& profile = "dravenley-simulator") {
  DeviceConfig config(id, transport::TcpConfig("127.0.0.1:1"), profile);
  config.reconnect = {10, 10, 2, {}};
  return config;
}

inline bool is_state(const DeviceEvent& event, const DeviceState& state) {
  const auto* changed = event.get_if<DeviceEvent::State>();
  return changed && changed->state == state;
}

// Receives events until one satisfies `done` (included) or nothing came for 5 s; answers them all.
inline std::vector<DeviceEvent> events_until(Subscription& events, const std::function<bool(const DeviceEvent&)>& done) {
  std::vector<DeviceEvent> received;
  while (auto event = events.recv_timeout(5s)) {
    received.push_back(*event);
    if (done(*event)) break;
  }
  return received;
}

inline std::vector<DeviceEvent> events_until_state(Subscription& events, const DeviceState& state) {
  return events_until(events, [&](const DeviceEvent& event) { return is_state(event, state); });
}

// The states among `events`, in order.
inline std::vector<DeviceState> states_of(const std::vector<DeviceEvent>& events) {
  std::vector<DeviceState> states;
  for (const auto& event : events) {
    if (const auto* changed = event.get_if<DeviceEvent::State>()) states.push_back(changed->state);
  }
  return states;
}

// Waits until `condition` holds, checking after each yield; false after 5 s.
inline bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace brv_weigh::runtime::testing
