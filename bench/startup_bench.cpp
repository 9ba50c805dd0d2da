// A whole start of the console program (`--call app_info`: setup, one command, exit) on a console
// as a user would have it a year or two into production: 100,000 audit entries, 100,000
// weighments and 100,000 vehicle entries with two photos each (their 200,000 files on the disk),
// beside a bare start on a fresh console. The yardstick runs in the same process: the bare start
// plus one chain check of the grown log (the one check every start must make), so
// x_bare_plus_check near 1 says nothing else in a start grows with the records. The second
// yardstick is sha256sum over the grown database file, the chain's bytes: x_sha256sum is what the
// grown start takes beyond the bare one, in times that. peak_MB is the grown start's largest
// resident size. after_cut_off_ms and after_cut_off_peak_MB are a grown start after a run that
// did not stop cleanly (the mark of a clean stop taken away), which looks for files no record
// names.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "audit/log.h"
#include "bench_folder.h"
#include "core/database.h"
#include "core/record_files.h"
#include "core/key_store.h"
#include "platform/app_folders.h"
#include "platform/credential_store.h"
#include "platform/key_file_seal.h"
#include "util/uuid.h"
#include "yardstick.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRecords = 100'000;

fs::path folder() { return bench::folder("startup-bench"); }

struct Run {
  double seconds = 0;
  double peak_mb = 0;
};

// One start of the program on `data`: wall time and the child's peak resident size.
std::optional<Run> start_once(const fs::path& data) {
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    const std::string dir = data.string();
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execl(CONSOLE_PROGRAM, CONSOLE_PROGRAM, "--data-dir", dir.c_str(), "--call", "app_info", "{}",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  return Run{std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
             static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// The console database of `data` (made by a start), opened with its key from the console's key
// store, which a first start on this machine puts in files.
std::optional<core::Connection> open_console_database(const fs::path& data) {
  const auto credentials = core::credentials_for_this_build(platform::secret_service_credential_store());
  const core::KeyStore keys(data / "keys", core::probe_key_store_kind(credentials), credentials,
                            platform::KeyFileSeal::for_this_machine(platform::seal_secret_file(
                                core::credential_service_name(false), platform::process_environment())));
  auto key = keys.get("database-key");
  if (!key || !*key) return std::nullopt;
  auto db = core::open_database(data / "console.sqlite", **key);
  if (!db) return std::nullopt;
  return std::move(*db);
}

// The two consoles, made once: `bare` fresh, `grown` with the records.
struct Consoles {
  fs::path bare = folder() / "bare";
  fs::path grown = folder() / "grown";
  bool ready = false;
};

const Consoles& consoles() {
  static const Consoles made = [] {
    Consoles c;
    if (!start_once(c.bare) || !start_once(c.grown)) return c;
    // Appended behind the console's back, without its anchor hook: the anchor keeps naming the
    // first entry, which still matches at the next start.
    auto db = open_console_database(c.grown);
    if (!db || !db->execute("PRAGMA synchronous = OFF")) return c;
    for (int i = 0; i < kRecords; ++i) {
      (void)audit::append(*db,
                          {.action = "device.updated",
                           .actor = audit::Actor{"5d1c0c8e-6f0a-4f0e-9b1e-2a9c3d7e8f01", "supervisor"},
                           .target = "device-" + std::to_string(i % 12),
                           .old_value = nlohmann::json{{"name", "Scale A"}, {"baud", 9600}},
                           .new_value = nlohmann::json{{"name", "Scale A"}, {"baud", 19200}}},
                          "1.4.2");
    }
    (void)db->execute("BEGIN");
    for (int i = 0; i < kRecords; ++i) {
      (void)db->execute(
          "INSERT INTO weighments (client_ref, vehicle_number, details, weight_unit, gross, gross_at) "
          "VALUES (?1, ?2, '{}', 'kg', ?3, '2025-03-07T14:05:09.120Z')",
          util::uuid_v4(), "KA-" + std::to_string(i), 15000.0 + i);
    }
    // Vehicle entries with a front and a back photo each, named in their lists and on the disk.
    for (int i = 0; i < kRecords; ++i) {
      const std::string ref = util::uuid_v4();
      const std::string folder = "orgs/42/vehicle_entries/" + ref + "/photos/";
      const nlohmann::json photos = {{{"slot", "front"}, {"file", folder + "front-1.jpg"}},
                                     {{"slot", "back"}, {"file", folder + "back-2.jpg"}}};
      (void)db->execute(
          "INSERT INTO vehicle_entries (client_ref, recorded_at, fields, photos, state) VALUES (?1, "
          "'2025-03-07T14:05:09.120Z', ?2, ?3, 'synced')",
          ref, nlohmann::json{{"vehicle_number", "KA-" + std::to_string(i)}, {"vehicle_direction", "in"}}.dump(),
          photos.dump());
      std::error_code error;
      fs::create_directories(c.grown / "storage" / folder, error);
      for (const char* name : {"front-1.jpg", "back-2.jpg"}) std::ofstream(c.grown / "storage" / folder / name) << "jpeg";
    }
    c.ready = db->execute("COMMIT").has_value();
    return c;
  }();
  return made;
}

// The best of `rounds` starts on `data`.
std::optional<Run> best_start(const fs::path& data, int rounds) {
  std::optional<Run> best;
  for (int round = 0; round < rounds; ++round) {
    auto run = start_once(data);
    if (!run) return std::nullopt;
    if (!best || run->seconds < best->seconds) best = run;
  }
  return best;
}

// The chain check of the grown log in this process, on a new connection as a start makes it.
std::optional<double> chain_check_seconds(const fs::path& data) {
  auto db = open_console_database(data);
  if (!db) return std::nullopt;
  const auto started = std::chrono::steady_clock::now();
  const audit::VerifyResult result = audit::verify_chain(*db);
  if (!result.intact || result.entries < static_cast<std::uint64_t>(kRecords)) return std::nullopt;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void BM_StartWithGrownLog(benchmark::State& state) {
  const Consoles& c = consoles();
  if (!c.ready) {
    state.SkipWithError("the consoles could not be prepared");
    return;
  }
  const auto bare = best_start(c.bare, 5);
  const auto check = chain_check_seconds(c.grown);
  if (!bare || !check) {
    state.SkipWithError("a start or the chain check failed");
    return;
  }
  double seconds = 0, peak_mb = 0;
  for (auto _ : state) {
    const auto grown = start_once(c.grown);
    if (!grown) {
      state.SkipWithError("the grown console did not start");
      return;
    }
    seconds += grown->seconds;
    peak_mb = std::max(peak_mb, grown->peak_mb);
    state.SetIterationTime(grown->seconds);
  }
  const double mean = seconds / static_cast<double>(state.iterations());
  // A start after a run cut off: the mark of the last clean stop is not there.
  std::error_code no_mark;
  fs::remove(c.grown / core::kCleanStopMark, no_mark);
  if (const auto cut_off = start_once(c.grown)) {
    state.counters["after_cut_off_ms"] = cut_off->seconds * 1e3;
    state.counters["after_cut_off_peak_MB"] = cut_off->peak_mb;
  }
  state.counters["bare_ms"] = bare->seconds * 1e3;
  state.counters["bare_peak_MB"] = bare->peak_mb;
  state.counters["check_ms"] = *check * 1e3;
  state.counters["peak_MB"] = peak_mb;
  state.counters["x_bare_plus_check"] = mean / (bare->seconds + *check);
  if (const auto sha = yardstick::best_seconds("sha256sum '" + (c.grown / "console.sqlite").string() + "'", 3)) {
    state.counters["sha256sum_ms"] = *sha * 1e3;
    state.counters["x_sha256sum"] = (mean - bare->seconds) / *sha;
  }
}
BENCHMARK(BM_StartWithGrownLog)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
