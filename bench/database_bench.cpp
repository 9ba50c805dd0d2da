// The console database at start and per record: opening the encrypted file of 100,000 rows
// (with and without preparing the schema), encrypting a plain file of 100,000 rows in place, and
// one insert with full synchronous writes in write-ahead-log mode.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/connection.h"
#include "core/database.h"
#include "core/schema.h"
#include "bench_folder.h"
#include "util/uuid.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 100'000;
// One constant serves both to make the encrypted file and to open it in every benchmark; a file
// made under another key would not open with this one.
const std::vector<std::uint8_t> kKey(32, 0x42);

fs::path folder() { return bench::folder("database-bench"); }

// Fills a new database with kRows rows through one prepared statement. Any failure aborts the
// program, because a half-filled file would make every later timing meaningless.
void fill(core::Connection& db) {
  if (!core::prepare_schema(db)) std::abort();
  // All rows go into one transaction. Without it SQLite would commit each of the 100,000 inserts
  // by itself.
  auto tx = core::Transaction::begin(db);
  auto insert = db.prepare(
      "INSERT INTO vehicle_entries (client_ref, recorded_at, fields, photos, state) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!tx || !insert) std::abort();
  for (int i = 0; i < kRows; ++i) {
    // SQLite accepts new bindings on a statement that has already run only after a reset.
    insert->reset();
    // Every third row is "synced" (i = 0, 3, 6 and so on, 33,334 of them), and the other 66,666
    // are "pending".
    if (!insert->bind_all(util::uuid_v4(), "2026-03-01T08:15:30.250Z",
                          R"({"vehicle_number":"AB 1234","driver":"A. Driver","material":"ore","note":""})",
                          R"(["photo-1.jpg","photo-2.jpg"])", i % 3 == 0 ? "synced" : "pending") ||
        !insert->run())
      std::abort();
  }
  if (!tx->commit()) std::abort();
}

// The encrypted database of kRows rows, made once.
const fs::path& encrypted_database() {
  // The static initializer runs at the first call only. The filling connection is a local of the
  // lambda, so it is gone before a benchmark opens the path.
  static const fs::path path = [] {
    const fs::path p = folder() / "console.sqlite";
    auto db = core::open_database(p, kKey);
    if (!db) std::abort();
    fill(*db);
    return p;
  }();
  return path;
}

// A plain database of kRows rows, made once; copied before each encryption.
const fs::path& plain_template() {
  static const fs::path path = [] {
    const fs::path p = folder() / "plain-template.sqlite";
    // Opened without a key, unlike encrypted_database(), so the file stays plain and leaves the
    // encrypting to BM_EncryptPlainDatabase.
    auto db = core::Connection::open(p);
    if (!db) std::abort();
    fill(*db);
    return p;
  }();
  return path;
}

void BM_OpenDatabase(benchmark::State& state) {
  // Asked for before the loop, so that filling the file on the first call is not timed.
  const fs::path& path = encrypted_database();
  for (auto _ : state) {
    // The connection is destroyed at the end of each round, so the time covers closing as well as
    // opening.
    auto db = core::open_database(path, kKey);
    if (!db) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(db);
  }
}
BENCHMARK(BM_OpenDatabase)->Unit(benchmark::kMillisecond);

void BM_OpenDatabaseAndPrepareSchema(benchmark::State& state) {
  const fs::path& path = encrypted_database();
  for (auto _ : state) {
    auto db = core::open_database(path, kKey);
    if (!db || !core::prepare_schema(*db)) state.SkipWithError("open or prepare failed");
  }
}
BENCHMARK(BM_OpenDatabaseAndPrepareSchema)->Unit(benchmark::kMillisecond);

void BM_EncryptPlainDatabase(benchmark::State& state) {
  const fs::path path = folder() / "to-encrypt.sqlite";
  for (auto _ : state) {
    state.PauseTiming();
    // The round before left an encrypted file at this path, so each round starts by overwriting it
    // with the plain one. The template's first build also falls inside the pause.
    fs::copy_file(plain_template(), path, fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    auto db = core::open_database(path, kKey);
    if (!db) state.SkipWithError(db.error().sentence().c_str());
  }
}
BENCHMARK(BM_EncryptPlainDatabase)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_InsertFullSync(benchmark::State& state) {
  // The inserted rows stay in the shared file, so it holds more than kRows rows once this
  // benchmark has run. It is registered after the benchmarks that time opening the same file.
  auto db = core::open_database(encrypted_database(), kKey);
  if (!db) {
    state.SkipWithError("open failed");
    return;
  }
  auto insert = db->prepare(
      "INSERT INTO vehicle_entries (client_ref, recorded_at, fields, photos) VALUES (?1, ?2, ?3, ?4)");
  if (!insert) {
    state.SkipWithError("prepare failed");
    return;
  }
  for (auto _ : state) {
    // No transaction is opened here, so each run commits by itself, and that commit is the cost
    // being measured.
    insert->reset();
    if (!insert->bind_all(util::uuid_v4(), "2026-03-01T08:15:30.250Z", R"({"vehicle_number":"AB 1234"})", "[]") ||
        !insert->run())
      state.SkipWithError("insert failed");
  }
}
BENCHMARK(BM_InsertFullSync)->Unit(benchmark::kMicrosecond);

}  // namespace
