// The device worker's own path from read to reading, on one core: the bytes of each read handed
// to the worker's frame handler (the code the worker runs after every read: framing, decoding,
// the software stability judgement, the counters, the raw monitor, the state, the latest reading
// and the subscribers), over the built-in simulator profile taken from a protocol Registry, with
// a device's default settings and the system clock, the stream pushed in reads of 1 KiB as the
// worker reads.
//
// The yardstick is bench/peer_decode.py --convert: a plain Python reader that splits the same
// stream on CR LF, matches ^(.)([+-])(\d{6})$ with `re`, and converts and sums each value. Five
// pairs run one after the other, each pair our best of three rounds beside the peer's best of
// three; x_python is the median of the five ratios, frames/s and python_frames/s the medians of
// each side. Both sides time their rounds by processor time (this thread's, the peer process's),
// so the waits of a machine shared with other work count on neither side.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "brv_weigh/protocol/builtin.h"
#include "brv_weigh/protocol/registry.h"
#include "brv_weigh/transport/config.h"
#include "runtime/device_shared.h"
#include "runtime/frame_handler.h"
#include "simulator_stream.h"
#include "yardstick.h"

namespace {

using namespace brv_weigh;
using bench_stream::kFrames;
using bench_stream::simulator_stream;
using runtime::internal::DeviceShared;
using runtime::internal::FrameHandler;

constexpr std::size_t kReadBytes = 1024;
constexpr int kPairs = 5;
constexpr int kRounds = 3;

// A device as the runtime makes one for the simulator: the registry's pipeline, default settings.
std::shared_ptr<DeviceShared> simulator_device() {
  protocol::Registry registry;
  if (!registry.import_json(protocol::builtin_simulator_profile_json())) return nullptr;
  auto pipeline = registry.get("dravenley-simulator");
  if (!pipeline) return nullptr;
  runtime::DeviceConfig config("scale-1", transport::TcpConfig("127.0.0.1:4001"), "dravenley-simulator");
  if (!config.validate()) return nullptr;
  return std::make_shared<DeviceShared>(std::move(config), std::move(pipeline),
                                        std::make_shared<runtime::internal::SubscriberList>(),
                                        util::shared_system_clock());
}

// The peer's frames per second, one run of its best of three rounds.
std::optional<double> peer_frames_per_second() {
  const auto out = yardstick::output_of("python3 " BENCH_DIR "/peer_decode.py --convert --cpu-time --frames " +
                                        std::to_string(kFrames) + " --rounds " + std::to_string(kRounds));
  if (!out) return std::nullopt;
  const auto colon = out->rfind(": ");
  if (colon == std::string::npos) return std::nullopt;
  return std::stod(out->substr(colon + 2));
}

// This thread's processor time in seconds.
double thread_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Our frames per second: the best of three rounds over the whole stream, read by read. Readings
// handed on are added to `readings`.
double worker_frames_per_second(FrameHandler& handler, std::size_t& readings) {
  const bytes::ByteView stream = simulator_stream();
  double best = std::numeric_limits<double>::infinity();
  for (int round = 0; round < kRounds; ++round) {
    const double started = thread_seconds();
    for (std::size_t at = 0; at < stream.size(); at += kReadBytes) {
      readings += handler.take(stream.subspan(at, std::min(kReadBytes, stream.size() - at)));
    }
    best = std::min(best, thread_seconds() - started);
  }
  return static_cast<double>(kFrames) / best;
}

template <std::size_t N>
double median(std::array<double, N> values) {
  std::sort(values.begin(), values.end());
  return values[N / 2];
}

void BM_WorkerReadsSimulator(benchmark::State& state) {
  const auto device = simulator_device();
  auto handler = device ? FrameHandler::create(*device, true) : std::unexpected(std::string("no device"));
  if (!handler) {
    state.SkipWithError("the simulator device does not build");
    return;
  }
  handler->begin_connection();
  std::size_t readings = 0;
  std::array<double, kPairs> ours{}, peers{}, ratios{};
  for (auto _ : state) {
    for (int pair = 0; pair < kPairs; ++pair) {
      const auto peer = peer_frames_per_second();
      if (!peer) {
        state.SkipWithError("the Python peer did not run");
        return;
      }
      ours[pair] = worker_frames_per_second(*handler, readings);
      peers[pair] = *peer;
      ratios[pair] = ours[pair] / *peer;
    }
  }
  if (readings != kFrames * kRounds * kPairs * static_cast<std::size_t>(state.iterations())) {
    state.SkipWithError("readings were lost");
  }
  state.counters["frames/s"] = median(ours);
  state.counters["python_frames/s"] = median(peers);
  state.counters["x_python"] = median(ratios);
}
BENCHMARK(BM_WorkerReadsSimulator)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
