// Memory for reading a JSON text from outside: the peak resident bytes that opening a signed export
// manifest adds, per byte of its text, for a manifest whose payload is a dense `[0,0,...]` of 16 and
// of 63 MiB (the figure per byte holds up to the 512 MiB the import takes) and for an honest one of
// 32 MiB of rows.
// Each run is made in a child process of its own whose peak is reset (/proc/self/clear_refs) once
// the text is built, so the figure is what the reading holds and nothing else.
//
//   build/bench/read_memory_bench --benchmark_filter=Manifest
//
// Counters: text_MB (the manifest's size), peak_MB (the peak the opening added), per_byte (peak_MB /
// text_MB) and opened (1 when the manifest opened, 0 when it was refused).
//
// The same for one JSON text inside a stored row, `[{},{},...]` of 60 MiB, as the import reads a
// weighment's `gross_checks` to flag it (ImportFlagsDenseChecks) and as a start reads a vehicle
// entry's `photos` for the files it names (StartReadsDensePhotos): peak_MB and seconds.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "core/record_files.h"
#include "core/signing_key.h"
#include "databackup/import.h"
#include "signing/envelope.h"

namespace {

constexpr double kMb = 1000.0 * 1000.0;

std::size_t status_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.starts_with(prefix)) return std::stoull(line.substr(prefix.size())) * 1024;
  }
  return 0;
}

core::ConsoleSigningKey bench_key() {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(7);
  return *core::ConsoleSigningKey::from_seed(seed);
}

// A payload of zeros whose text takes about `bytes`.
nlohmann::json dense_payload(std::size_t bytes) { return nlohmann::json(std::vector<int>(bytes / 2, 0)); }

// Rows as an export carries them (records keyed by column), about `bytes` of text.
nlohmann::json rows_payload(std::size_t bytes) {
  nlohmann::json rows = nlohmann::json::array();
  std::size_t size = 0;
  for (std::uint64_t k = 0; size < bytes; ++k) {
    nlohmann::json row = {{"client_ref", "0190a1b2-0000-7000-8000-" + std::to_string(100000000000 + k)},
                          {"recorded_at", "2026-03-14T09:30:15.750Z"},
                          {"gross_kg", 58870.5},
                          {"tare_kg", nullptr},
                          {"unit", "kg"},
                          {"state", "synced"},
                          {"attempts", 0},
                          {"fields", R"({"vehicle_number":"KA01AB1234","material":"sand"})"},
                          {"photos", "[]"}};
    size += row.dump().size() + 1;
    rows.push_back(std::move(row));
  }
  return {{"tables", {{"weighments", std::move(rows)}}}, {"files", nlohmann::json::array()}};
}

struct Measured {
  double text_mb = 0;
  double peak_mb = 0;
  bool opened = false;
};

// Opens the manifest in a child process and gives what it measured.
Measured measure(nlohmann::json (*payload)(std::size_t), std::size_t bytes) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    const core::ConsoleSigningKey key = bench_key();
    std::string text;
    {
      auto envelope = signing::seal(key, signing::kConsoleData, {{"console", "bench"}, {"org_id", "org"}}, payload(bytes));
      text = envelope->serialize();
    }
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::size_t before = status_bytes("VmRSS");
    const bool opened = signing::open(text, signing::kConsoleData, signing::to_hex(key.public_key())).has_value();
    Measured measured{static_cast<double>(text.size()) / kMb,
                      static_cast<double>(status_bytes("VmHWM") - before) / kMb, opened};
    (void)!write(pipe_ends[1], &measured, sizeof measured);
    _exit(0);
  }
  close(pipe_ends[1]);
  Measured measured;
  (void)!read(pipe_ends[0], &measured, sizeof measured);
  close(pipe_ends[0]);
  waitpid(child, nullptr, 0);
  return measured;
}

void report(benchmark::State& state, nlohmann::json (*payload)(std::size_t)) {
  Measured measured;
  for (auto _ : state) measured = measure(payload, static_cast<std::size_t>(state.range(0)) * 1024 * 1024);
  state.counters["text_MB"] = measured.text_mb;
  state.counters["peak_MB"] = measured.peak_mb;
  state.counters["per_byte"] = measured.text_mb > 0 ? measured.peak_mb / measured.text_mb : 0;
  state.counters["opened"] = measured.opened ? 1 : 0;
}

void BM_OpenDenseManifest(benchmark::State& state) { report(state, dense_payload); }
BENCHMARK(BM_OpenDenseManifest)->Arg(16)->Arg(63)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OpenManifestOfRows(benchmark::State& state) { report(state, rows_payload); }
BENCHMARK(BM_OpenManifestOfRows)->Arg(32)->Iterations(1)->Unit(benchmark::kMillisecond);

// `[{},{},...]` of about `bytes`.
std::string dense_objects(std::size_t bytes) {
  std::string text = "[{}";
  text.reserve(bytes + 2);
  while (text.size() + 3 < bytes) text += ",{}";
  return text + "]";
}

struct Timed {
  double text_mb = 0;
  double peak_mb = 0;
  double seconds = 0;
};

// Runs `reading` over a dense text of `bytes` in a child process and gives what it measured.
Timed measure_row_text(void (*reading)(const std::string&), std::size_t bytes) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    const std::string text = dense_objects(bytes);
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::size_t before = status_bytes("VmRSS");
    const auto started = std::chrono::steady_clock::now();
    reading(text);
    Timed timed{static_cast<double>(text.size()) / kMb, static_cast<double>(status_bytes("VmHWM") - before) / kMb,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()};
    (void)!write(pipe_ends[1], &timed, sizeof timed);
    _exit(0);
  }
  close(pipe_ends[1]);
  Timed timed;
  (void)!read(pipe_ends[0], &timed, sizeof timed);
  close(pipe_ends[0]);
  waitpid(child, nullptr, 0);
  return timed;
}

void report_row_text(benchmark::State& state, void (*reading)(const std::string&)) {
  Timed timed;
  for (auto _ : state) timed = measure_row_text(reading, static_cast<std::size_t>(state.range(0)) * 1024 * 1024);
  state.counters["text_MB"] = timed.text_mb;
  state.counters["peak_MB"] = timed.peak_mb;
  state.counters["seconds"] = timed.seconds;
}

void BM_ImportFlagsDenseChecks(benchmark::State& state) {
  report_row_text(state, [](const std::string& text) {
    nlohmann::json row = {{"gross_state", "pending"}, {"gross_checks", text}};
    benchmark::DoNotOptimize(databackup::flag_weighment(row, "Imported from an export of bench."));
  });
}
BENCHMARK(BM_ImportFlagsDenseChecks)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StartReadsDensePhotos(benchmark::State& state) {
  report_row_text(state, [](const std::string& text) {
    core::NamedFiles named;
    named.add_list("e-1", text);
    benchmark::DoNotOptimize(named.keeps("photos/a.jpg"));
  });
}
BENCHMARK(BM_StartReadsDensePhotos)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
