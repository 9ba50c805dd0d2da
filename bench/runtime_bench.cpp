// Latency from bytes reaching a device's link to the `Reading` event in a subscriber's hands:
// the worker's read, framing, decoding, state, monitor and fan-out, over an in-memory link and
// over a loopback TCP socket. Frames come as a real indicator sends them, with an idle gap before
// each (kIdleGap), so the worker is asleep in its read when a frame arrives and the wake-up is
// part of what is measured. Each iteration times one frame; p50_us and p99_us are the median and
// the 99th percentile of those latencies.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "brv_weigh/protocol/builtin.h"
#include "brv_weigh/protocol/registry.h"
#include "brv_weigh/runtime/runtime.h"

namespace {

using namespace std::chrono_literals;
using namespace brv_weigh;

constexpr std::string_view kFrame = "P+058870\r\n";
// The pause before each frame: an indicator streaming at 10 frames a second leaves about 100 ms;
// 5 ms is long enough for the worker to be asleep in its read and keeps the run short.
constexpr auto kIdleGap = 5ms;
constexpr int kFramesTimed = 400;

// The latencies of one run, reported as the median and the 99th percentile.
class Latencies {
 public:
  void add(std::chrono::steady_clock::duration latency) { micros_.push_back(std::chrono::duration<double, std::micro>(latency).count()); }

  void report(benchmark::State& state) {
    if (micros_.empty()) return;
    std::sort(micros_.begin(), micros_.end());
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
  }

 private:
  double at(double share) const {
    const auto index = static_cast<std::size_t>(share * static_cast<double>(micros_.size() - 1) + 0.5);
    return micros_[index];
  }
  std::vector<double> micros_;
};

// An in-memory link: what the benchmark puts in, one read hands out.
class MemoryLine final : public transport::Transport {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::string> chunks;
  };
  explicit MemoryLine(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  transport::TransportResult<void> open() override { return {}; }
  transport::TransportResult<std::size_t> read(std::span<std::uint8_t> buffer, Instant::duration timeout) override {
    std::unique_lock lock(shared_->mutex);
    if (!shared_->arrived.wait_for(lock, timeout, [&] { return !shared_->chunks.empty(); })) return 0;
    const std::string chunk = std::move(shared_->chunks.front());
    shared_->chunks.pop_front();
    const std::size_t count = std::min(chunk.size(), buffer.size());
    std::copy_n(chunk.begin(), count, buffer.begin());
    return count;
  }
  transport::TransportResult<void> write(bytes::ByteView) override { return {}; }
  transport::TransportResult<void> flush() override { return {}; }
  void close() noexcept override {}
  transport::TransportStatus status() const override { return transport::TransportStatus::open(); }
  transport::TransportInfo info() const override { return {transport::TransportKind::Mock, "memory", "simulator"}; }

 private:
  std::shared_ptr<Shared> shared_;
};

std::shared_ptr<const protocol::Registry> simulator_registry() {
  auto registry = std::make_shared<protocol::Registry>();
  if (!registry->import_json(protocol::builtin_simulator_profile_json())) return nullptr;
  return registry;
}

runtime::DeviceConfig bench_config(const std::string& address) {
  runtime::DeviceConfig config("bench", transport::TcpConfig(address), std::string(protocol::kSimulatorProfileId));
  config.event_queue = 1024;
  return config;
}

// Waits for the next Reading; false when none came within a second.
bool next_reading(runtime::Subscription& events) {
  while (auto event = events.recv_timeout(1s)) {
    if (event->kind() == runtime::DeviceEvent::Kind::Reading) return true;
  }
  return false;
}

void BM_BytesToReadingEvent_Memory(benchmark::State& state) {
  auto shared = std::make_shared<MemoryLine::Shared>();
  runtime::Runtime runtime(simulator_registry());
  runtime::Subscription events = runtime.subscribe("bench");
  if (!runtime.add_device_with_transport(bench_config("127.0.0.1:1"), std::make_unique<MemoryLine>(shared)) ||
      !runtime.start("bench")) {
    state.SkipWithError("device not started");
    return;
  }
  Latencies latencies;
  for (auto _ : state) {
    std::this_thread::sleep_for(kIdleGap);
    const auto sent = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(shared->mutex);
      shared->chunks.emplace_back(kFrame);
    }
    shared->arrived.notify_one();
    if (!next_reading(events)) {
      state.SkipWithError("no reading");
      break;
    }
    const auto latency = std::chrono::steady_clock::now() - sent;
    latencies.add(latency);
    state.SetIterationTime(std::chrono::duration<double>(latency).count());
  }
  state.SetItemsProcessed(state.iterations());
  latencies.report(state);
  (void)runtime.shutdown();
}
BENCHMARK(BM_BytesToReadingEvent_Memory)->UseManualTime()->Iterations(kFramesTimed)->Unit(benchmark::kMicrosecond);

void BM_BytesToReadingEvent_Tcp(benchmark::State& state) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  runtime::Runtime runtime(simulator_registry());
  runtime::Subscription events = runtime.subscribe("bench");
  if (!runtime.add_device(bench_config("127.0.0.1:" + std::to_string(ntohs(address.sin_port)))) ||
      !runtime.start("bench")) {
    state.SkipWithError("device not started");
    ::close(listener);
    return;
  }
  const int indicator = ::accept(listener, nullptr, nullptr);
  Latencies latencies;
  for (auto _ : state) {
    std::this_thread::sleep_for(kIdleGap);
    const auto sent = std::chrono::steady_clock::now();
    if (::send(indicator, kFrame.data(), kFrame.size(), 0) != static_cast<ssize_t>(kFrame.size()) ||
        !next_reading(events)) {
      state.SkipWithError("no reading");
      break;
    }
    const auto latency = std::chrono::steady_clock::now() - sent;
    latencies.add(latency);
    state.SetIterationTime(std::chrono::duration<double>(latency).count());
  }
  state.SetItemsProcessed(state.iterations());
  latencies.report(state);
  (void)runtime.shutdown();
  ::close(indicator);
  ::close(listener);
}
BENCHMARK(BM_BytesToReadingEvent_Tcp)->UseManualTime()->Iterations(kFramesTimed)->Unit(benchmark::kMicrosecond);

}  // namespace
