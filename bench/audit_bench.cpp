// The audit log's hot paths on the encrypted console database: appending 10,000 entries one by
// one (each its own transaction with full synchronous writes in write-ahead-log mode, as the
// console records them), and checking a chain of 100,000 entries, as every start does: cold (a new
// connection to a file just dropped from the page cache, the check a start makes) and warm (again
// on the same connection). The yardstick runs in the same process: sha256sum over the database
// file, the same bytes; x_sha256sum is the check's time over its.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audit/log.h"
#include "core/connection.h"
#include "core/database.h"
#include "core/schema.h"
#include "bench_folder.h"
#include "util/uuid.h"
#include "yardstick.h"

namespace {

namespace fs = std::filesystem;

constexpr int kAppends = 10'000;
constexpr int kChain = 100'000;
const std::vector<std::uint8_t> kKey(32, 0x42);

fs::path folder() { return bench::folder("audit-bench"); }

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
    const fs::path path = folder() / ("append-" + std::to_string(run++) + ".sqlite");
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
    const fs::path p = folder() / "chain.sqlite";
    core::Connection db = open_log(p);
    if (!db.execute("PRAGMA synchronous = OFF")) std::abort();
    for (int i = 0; i < kChain; ++i) {
      if (!audit::append(db, typical_entry(i), "1.4.2")) std::abort();
    }
    return p;
  }();
  return path;
}

// Drops the database file's pages from the page cache (it is closed and written back first).
void forget_cached_pages(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// sha256sum over the database file, warm: the best of three runs, once per run.
std::optional<double> sha256sum_seconds() {
  static const std::optional<double> seconds =
      yardstick::best_seconds("sha256sum '" + chain_database().string() + "'", 3);
  return seconds;
}

void check_once(benchmark::State& state, core::Connection& db, double& seconds) {
  const auto started = std::chrono::steady_clock::now();
  const audit::VerifyResult result = audit::verify_chain(db);
  seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!result.intact || result.entries != static_cast<std::uint64_t>(kChain)) state.SkipWithError("the chain is broken");
  benchmark::DoNotOptimize(result);
}

void report(benchmark::State& state, double seconds) {
  state.SetItemsProcessed(state.iterations() * kChain);
  state.counters["file_MB"] = static_cast<double>(fs::file_size(chain_database())) / 1e6;
  if (const auto sha = sha256sum_seconds()) {
    state.counters["sha256sum_ms"] = *sha * 1e3;
    state.counters["x_sha256sum"] = seconds / static_cast<double>(state.iterations()) / *sha;
  } else {
    state.SetLabel("sha256sum did not run");
  }
}

// The check a start makes: a new connection, nothing of the file cached.
void BM_VerifyChain100000_Cold(benchmark::State& state) {
  (void)sha256sum_seconds();
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    forget_cached_pages(chain_database());
    core::Connection db = open_log(chain_database());
    state.ResumeTiming();
    check_once(state, db, seconds);
  }
  report(state, seconds);
}
BENCHMARK(BM_VerifyChain100000_Cold)->Unit(benchmark::kMillisecond)->Iterations(3);

// `audit_verify` again on the same connection: the pages are in the caches.
void BM_VerifyChain100000_Warm(benchmark::State& state) {
  (void)sha256sum_seconds();
  core::Connection db = open_log(chain_database());
  double seconds = 0;
  {
    audit::VerifyResult first = audit::verify_chain(db);  // warms the caches, not timed
    benchmark::DoNotOptimize(first);
  }
  for (auto _ : state) check_once(state, db, seconds);
  report(state, seconds);
}
BENCHMARK(BM_VerifyChain100000_Warm)->Unit(benchmark::kMillisecond);

}  // namespace
