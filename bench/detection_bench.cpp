// The framing guess: run on every tried setting's captured bytes, at most 16 KiB each; the
// period search is its costly part (up to 254 passes over the bytes).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "brv_weigh/detection/framing_guess.h"

namespace {

using brv_weigh::bytes::Bytes;

Bytes indicator_lines(std::size_t size) {
  const std::string line = "P+058870\r\n";
  Bytes out;
  while (out.size() < size) out.insert(out.end(), line.begin(), line.end());
  out.resize(size);
  return out;
}

// Bytes with no period: a line at the wrong speed looks like this.
Bytes noise(std::size_t size) {
  Bytes out(size);
  std::uint32_t state = 12345;
  for (auto& b : out) {
    state = state * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return out;
}

void run_guess(benchmark::State& state, const Bytes& input) {
  std::size_t guesses = 0;
  for (auto _ : state) {
    guesses += brv_weigh::detection::guess_framing(input).size();
    benchmark::DoNotOptimize(guesses);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_GuessFramingLines(benchmark::State& state) {
  run_guess(state, indicator_lines(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_GuessFramingLines)->Arg(64)->Arg(4096)->Arg(16384);

void BM_GuessFramingNoise(benchmark::State& state) { run_guess(state, noise(static_cast<std::size_t>(state.range(0)))); }
BENCHMARK(BM_GuessFramingNoise)->Arg(4096)->Arg(16384);

}  // namespace
