// Framing plus decoding on one core: one big buffer of the built-in simulator's frames fed through
// the framer and the decoder together, the lean way (frames handed to a sink as views, decoded
// into one reused Reading) and the way that collects owned frames and fresh readings. The yardstick
// runs in the same process: bench/peer_decode.py, a plain Python loop that splits the same stream
// on CR LF and matches ^(.)([+-])(\d{6})$ with `re`; x_python is our frames per second over its, each
// side timed by its best round over the whole stream.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string>

#include "brv_weigh/framing.h"
#include "brv_weigh/protocol/builtin.h"
#include "brv_weigh/protocol/pipeline.h"
#include "brv_weigh/protocol/profile.h"
#include "simulator_stream.h"
#include "yardstick.h"

namespace {

using namespace brv_weigh;
using bench_stream::kFrames;
using bench_stream::simulator_stream;

std::shared_ptr<const protocol::Pipeline> simulator() {
  auto profile = protocol::Profile::from_json(protocol::builtin_simulator_profile_json());
  if (!profile) return nullptr;
  auto pipeline = protocol::Pipeline::create(std::move(*profile));
  return pipeline ? *pipeline : nullptr;
}

std::optional<framing::Framer> framer_for(const protocol::Pipeline* pipeline) {
  if (pipeline == nullptr) return std::nullopt;
  auto framer = framing::Framer::create(pipeline->profile().framing);
  if (!framer) return std::nullopt;
  return std::move(*framer);
}

// The Python loop's frames per second over the same stream, measured once per run.
std::optional<double> python_frames_per_second() {
  static const std::optional<double> rate = []() -> std::optional<double> {
    const auto out = yardstick::output_of("python3 " BENCH_DIR "/peer_decode.py --frames " + std::to_string(kFrames) +
                                          " --rounds 3");
    if (!out) return std::nullopt;
    const auto colon = out->rfind(": ");
    if (colon == std::string::npos) return std::nullopt;
    return std::stod(out->substr(colon + 2));
  }();
  return rate;
}

// `best_round_seconds`: the shortest time one round over the whole stream took, the statistic the
// yardstick reports for itself (its best of 3 rounds).
void report(benchmark::State& state, std::size_t frames, double best_round_seconds) {
  state.SetItemsProcessed(static_cast<std::int64_t>(frames));
  if (const auto python = python_frames_per_second()) {
    state.counters["python_frames/s"] = *python;
    // How many times the Python loop's speed, best round against best round.
    state.counters["x_python"] = static_cast<double>(kFrames) / best_round_seconds / *python;
  } else {
    state.SetLabel("the Python yardstick did not run");
  }
}

class DecodingSink final : public framing::FrameSink {
 public:
  explicit DecodingSink(const protocol::Pipeline& pipeline) : pipeline_(pipeline) {}
  void on_frame(bytes::ByteView frame) override {
    if (pipeline_.decode_into(frame, device_, at_, reading_)) ++readings;
  }
  void on_discard(const framing::Discard&) override {}
  std::size_t readings = 0;

 private:
  const protocol::Pipeline& pipeline_;
  const std::string device_ = "scale-1";  // held as a worker holds its device's id
  const WallTime at_ = std::chrono::system_clock::now();
  reading::Reading reading_;
};

// Feeds the stream in pieces of range(0) bytes (0: the whole buffer at once), round after round;
// `feed` pushes one piece through the framer, decodes what it cuts and answers the readings made.
template <class Feed>
void run_stream(benchmark::State& state, Feed feed) {
  const auto pipeline = simulator();
  auto framer = framer_for(pipeline.get());
  if (!framer) {
    state.SkipWithError("the simulator profile does not build");
    return;
  }
  const bytes::ByteView stream = simulator_stream();
  const std::size_t chunk = state.range(0) == 0 ? stream.size() : static_cast<std::size_t>(state.range(0));
  std::size_t frames = 0;
  double best = std::numeric_limits<double>::infinity();
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      frames += feed(*framer, *pipeline, stream.subspan(at, std::min(chunk, stream.size() - at)));
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  if (frames != kFrames * static_cast<std::size_t>(state.iterations())) state.SkipWithError("frames were lost");
  report(state, frames, best);
}

// The lean path: frames handed to a sink as views, decoded into one reused Reading.
void BM_FrameAndDecodeSimulator(benchmark::State& state) {
  std::optional<DecodingSink> sink;
  run_stream(state, [&](framing::Framer& framer, const protocol::Pipeline& pipeline, bytes::ByteView piece) {
    if (!sink) sink.emplace(pipeline);
    const std::size_t before = sink->readings;
    framer.push(piece, Instant{}, *sink);
    return sink->readings - before;
  });
}
BENCHMARK(BM_FrameAndDecodeSimulator)->Arg(0)->Arg(65536)->Arg(1024)->ArgName("chunk")->Unit(benchmark::kMillisecond);

// The same stream through the answers that own their bytes: a vector of frames per push and a
// fresh Reading per frame.
void BM_FrameAndDecodeSimulatorOwned(benchmark::State& state) {
  const WallTime at = std::chrono::system_clock::now();
  run_stream(state, [&](framing::Framer& framer, const protocol::Pipeline& pipeline, bytes::ByteView piece) {
    std::size_t readings = 0;
    for (const auto& item : framer.push(piece, Instant{})) {
      const auto* frame = std::get_if<framing::Frame>(&item);
      if (frame != nullptr && pipeline.decode(frame->bytes, "scale-1", at)) ++readings;
    }
    return readings;
  });
}
BENCHMARK(BM_FrameAndDecodeSimulatorOwned)->Arg(0)->Arg(1024)->ArgName("chunk")->Unit(benchmark::kMillisecond);

}  // namespace
