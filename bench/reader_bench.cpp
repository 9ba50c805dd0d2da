// The Reader's CPU cost per reading, on the calling thread with a manual clock (no waiting, so
// this is no latency): one reading handed to a running device's listener until its window events
// are out (device-reading plus one scale-reading per following role), and a reading inside the
// event gap, which is only stored.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include "serial/reader.h"

namespace {

using brv_weigh::Decimal;

scale::runner::Reading sample_reading(std::uint64_t at_ms) {
  scale::runner::Reading reading;
  reading.device_id = "truck";
  reading.value = *Decimal::parse("15010");
  reading.unit = scale::normalize::Unit::kg;
  reading.kg = reading.value;
  reading.stable = true;
  reading.mode = scale::parser::WeightMode::gross;
  reading.raw = "P+015010";
  reading.raw_hex = "50 2B 30 31 35 30 31 30";
  reading.at_ms = at_ms;
  return reading;
}

scale::config::DeviceConfig idle_device() {
  scale::config::DeviceConfig device;
  device.id = "truck";
  device.name = "Truck scale";
  return device;  // no profile: runs as an entry without a thread, fed by the benchmark
}

// Every reading is EVENT_GAP after the last, so each one sends its events.
void BM_ReaderCpuPerReadingWithEvents(benchmark::State& state) {
  util::ManualClock clock(util::from_unix_ms(1'700'000'000'000));
  std::atomic<std::size_t> events{0};
  serial::Reader reader([&](std::string_view, const nlohmann::ordered_json& payload) {
    benchmark::DoNotOptimize(payload.dump());  // the hub writes each payload once
    events.fetch_add(1, std::memory_order_relaxed);
  }, clock);
  reader.set_followed(serial::Role::weighbridge, "truck");
  if (state.range(0) == 2) reader.set_followed(serial::Role::prep, "truck");
  reader.start(idle_device(), "hash");
  std::uint64_t at = 1'700'000'000'000;
  for (auto _ : state) {
    clock.advance(serial::EVENT_GAP);
    at += 50;
    reader.test_deliver("truck", sample_reading(at));
  }
  state.counters["events_per_reading"] =
      static_cast<double>(events.load()) / static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
}
BENCHMARK(BM_ReaderCpuPerReadingWithEvents)->Arg(1)->Arg(2)->ArgName("roles");

// Readings 1 ms apart: inside the gap they update the latest reading and the trace only.
void BM_ReaderCpuPerReadingInsideTheGap(benchmark::State& state) {
  util::ManualClock clock(util::from_unix_ms(1'700'000'000'000));
  serial::Reader reader([](std::string_view, const nlohmann::ordered_json&) {}, clock);
  reader.set_followed(serial::Role::weighbridge, "truck");
  reader.start(idle_device(), "hash");
  reader.test_deliver("truck", sample_reading(1'700'000'000'000));
  for (auto _ : state) {
    clock.advance(std::chrono::microseconds(1));
    reader.test_deliver("truck", sample_reading(1'700'000'000'000));
  }
}
BENCHMARK(BM_ReaderCpuPerReadingInsideTheGap);

// Stopping every device at the end of a run: `devices` simulators, each ended by its own worker.
// The stops run together, so the time grows with the slowest stop, not with the count.
void BM_StopAllSimulators(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    serial::Reader reader;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      scale::config::DeviceConfig device;
      device.id = "sim-" + std::to_string(i);
      device.name = "Simulator " + std::to_string(i);
      device.connection = scale::config::Connection::simulator;
      reader.start(device, "hash");
    }
    state.ResumeTiming();
    reader.stop_all();
  }
}
BENCHMARK(BM_StopAllSimulators)->Arg(1)->Arg(8)->Arg(40)->ArgName("devices")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
