// The audit log's hot paths on the encrypted console database: appending 10,000 entries one by
// one (each its own transaction with full synchronous writes in write-ahead-log mode, as the
// console records them), and checking a chain of 100,000 entries, as every start does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audit/log.h"
#include "core/connection.h"
#include "core/database.h"
#include "core/schema.h"
#include "util/uuid.h"

namespace {

namespace fs = std::filesystem;

constexpr int kAppends = 10'000;
constexpr int kChain = 100'000;
const std::vector<std::uint8_t> kKey(32, 0x42);

// A folder for the benchmark's files, removed at exit.
struct BenchFolder {
  fs::path path = fs::temp_directory_path() / ("audit-bench-" + util::uuid_v4());
  BenchFolder() { fs::create_directories(path); }
  ~BenchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

BenchFolder& folder() {
  static BenchFolder instance;
  return instance;
}

core::Connection open_log(const fs::path& path) {
  auto db = core::open_database(path, kKey);
  if (!db || !core::prepare_schema(*db)) std::abort();
  return std::move(*db);
}

// A typical recorded action: an operator changes a device's settings.
audit::NewAuditEntry typical_entry(int i) {
  return audit::NewAuditEntry{
      .action = "device.updated",
      .actor = audit::Actor{"5d1c0c8e-6f0a-4f0e-9b1e-2a9c3d7e8f01", "supervisor"},
      .target = "device-" + std::to_string(i % 12),
      .reason = i % 4 == 0 ? std::optional<std::string>("Calibrated after service") : std::nullopt,
      .old_value = nlohmann::json{{"name", "Scale A"}, {"baud", 9600}, {"capacity_kg", 60000.0}, {"enabled", true}},
      .new_value = nlohmann::json{{"name", "Scale A"}, {"baud", 19200}, {"capacity_kg", 60000.0}, {"enabled", true}},
  };
}

void BM_Append10000(benchmark::State& state) {
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path path = folder().path / ("append-" + std::to_string(run++) + ".sqlite");
    core::Connection db = open_log(path);
    state.ResumeTiming();
    for (int i = 0; i < kAppends; ++i) {
      if (!audit::append(db, typical_entry(i), "1.4.2")) std::abort();
    }
    state.PauseTiming();
    db.close();
    core::wipe_file(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kAppends);
}
BENCHMARK(BM_Append10000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The log of kChain entries, made once (without waiting for the disk while it is filled).
const fs::path& chain_database() {
  static const fs::path path = [] {
    const fs::path p = folder().path / "chain.sqlite";
    core::Connection db = open_log(p);
    if (!db.execute("PRAGMA synchronous = OFF")) std::abort();
    for (int i = 0; i < kChain; ++i) {
      if (!audit::append(db, typical_entry(i), "1.4.2")) std::abort();
    }
    return p;
  }();
  return path;
}

void BM_VerifyChain100000(benchmark::State& state) {
  core::Connection db = open_log(chain_database());
  for (auto _ : state) {
    const audit::VerifyResult result = audit::verify_chain(db);
    if (!result.intact || result.entries != static_cast<std::uint64_t>(kChain)) std::abort();
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * kChain);
}
BENCHMARK(BM_VerifyChain100000)->Unit(benchmark::kMillisecond);

}  // namespace
