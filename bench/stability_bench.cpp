// Cost of one software stability update on a full window, the worker's per-frame price.
#include <benchmark/benchmark.h>

#include <chrono>

#include "brv_weigh/stability.h"

namespace {

using brv_weigh::Decimal;
using brv_weigh::reading::Reading;
using brv_weigh::reading::Unit;
using brv_weigh::stability::StabilityConfig;
using brv_weigh::stability::StabilityEstimator;

void BM_StabilityUpdate(benchmark::State& state) {
  const auto samples = static_cast<std::size_t>(state.range(0));
  auto estimator = StabilityEstimator::create(StabilityConfig{
      samples, 60'000, *Decimal::parse("0.5"), 500, 60'000});
  if (!estimator) {
    state.SkipWithError("invalid stability configuration");
    return;
  }
  Reading reading;
  reading.unit = Unit::Kg;
  brv_weigh::Instant now{};
  std::int64_t tick = 0;
  for (auto _ : state) {
    // A weight that wanders within and beyond the band, one reading per millisecond.
    reading.value = *Decimal::from_parts(static_cast<std::uint64_t>(58870 + (tick % 13)), false, 1);
    reading.stability_source = brv_weigh::reading::StabilitySource::Unknown;
    now += std::chrono::milliseconds(1);
    ++tick;
    estimator->update(reading, now);
    benchmark::DoNotOptimize(reading.stability);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StabilityUpdate)->Arg(10)->Arg(1024);

}  // namespace
