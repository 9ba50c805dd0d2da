// The upload run over 10,000 pending vehicle entries to the test server on loopback: each record
// read from the encrypted database, built into its multipart form, sent on the run's one
// keep-alive connection and marked synced (the marks committed in groups). Beside it, the
// yardstick: a bare libcurl loop sending the same 10,000 multipart requests on one keep-alive
// handle to the same server, without any database. `x_bare_curl` is the run's time over the
// loop's, measured in the same process and run, after one untimed pass of the loop has grown the
// server's memory.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench_folder.h"
#include "core/app_handle.h"
#include "core/database.h"
#include "core/key_store.h"
#include "core/schema.h"
#include "core/station_config.h"
#include "kernel/events.h"
#include "platform/credential_store.h"
#include "station/upload_run.h"
#include "test_server.h"
#include "vehicle/store.h"
#include "vehicle/upload_queues.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRecords = 10'000;
constexpr const char* kToken = "BENCH-TOKEN";
constexpr const char* kFields = R"({"driver":"A. Driver","material":"ore","purpose":"delivery","vehicle_number":"AB 1234"})";

class BenchApp final : public core::AppHandle {
 public:
  explicit BenchApp(fs::path root)
      : root_(std::move(root)),
        keys_(root_ / "keys", core::KeyStoreKind::file,
              core::Credentials{platform::secret_service_credential_store(), "bench.upload"},
              platform::KeyFileSeal::for_identity("bench-machine", 1000)) {}
  std::optional<fs::path> app_config_folder() const override { return root_ / "config"; }
  std::optional<fs::path> app_data_folder() const override { return root_ / "data"; }
  std::optional<core::KeyStore> key_store() const override { return keys_; }

 private:
  fs::path root_;
  core::KeyStore keys_;
};

void fill(vehicle::Store& store, int round) {
  auto locked = store.lock();
  auto tx = core::Transaction::begin(locked.connection());
  auto insert = locked->prepare("INSERT INTO vehicle_entries (client_ref, recorded_at, fields, photos) VALUES (?1, ?2, ?3, '[]')");
  if (!tx || !insert) std::abort();
  for (int i = 0; i < kRecords; ++i) {
    insert->reset();
    if (!insert->bind_all(fmt::format("r{}-{:05}", round, i), fmt::format("2026-03-01T08:{:05}Z", i), kFields) ||
        !insert->run())
      std::abort();
  }
  if (!tx->commit()) std::abort();
}

std::size_t drop_body(char*, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(size * count, ' ');
  return size * count;
}

// The yardstick: the same multipart requests on one keep-alive libcurl handle.
double bare_curl_seconds(const std::string& url, int round) {
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, (std::string("X-Device-Token: ") + kToken).c_str());
  headers = curl_slist_append(headers, "Expect:");
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kRecords; ++i) {
    curl_mime* mime = curl_mime_init(curl);
    const std::string ref = fmt::format("b{}-{:05}", round, i), at = fmt::format("2026-03-01T08:{:05}Z", i);
    const std::pair<const char*, std::string> parts[] = {
        {"client_ref", ref}, {"recorded_at", at}, {"driver", "A. Driver"}, {"material", "ore"},
        {"purpose", "delivery"}, {"vehicle_number", "AB 1234"}};
    for (const auto& [name, value] : parts) {
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, name);
      curl_mime_data(part, value.data(), value.size());
    }
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, drop_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl) != CURLE_OK) std::abort();
    curl_mime_free(mime);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return seconds;
}

void BM_UploadRun10000(benchmark::State& state) {
  const fs::path root = bench::folder("upload-bench");
  auto app = std::make_shared<BenchApp>(root);
  test_server::TestServer server;
  server.with_organization([](test_server::Organization& org) { org.add_paired_console(kToken); });
  if (!server.start()) std::abort();
  // Every upload gets the same accepted answer, so the server's own bookkeeping weighs on neither side.
  server.script("POST", "/api/v1/native/vehicle-entries",
                test_server::Answer::accepted({{"vehicle_entry_id", 1}, {"number", "GP-1"}}, 201), 0);
  core::StationConfig settings;
  settings.server = server.url();
  settings.auth_code = kToken;
  if (!core::StationConfig::save_with_token(*app, settings)) std::abort();
  auto db = core::open_database(root / "console.sqlite", std::vector<std::uint8_t>(32, 0x42));
  if (!db || !core::prepare_schema(*db)) std::abort();
  auto store = std::make_shared<vehicle::Store>(std::move(*db));
  kernel::EventHub events;
  station::Uploader uploader(app, store, events);
  vehicle::add_upload_queues(uploader);

  // One untimed pass of the loop first: the server keeps every request it takes, and the first
  // 10,000 grow its heap (fresh pages, page faults). Without this pass the timed phase that comes
  // first, the run, would pay the server's growth and the loop after it would not.
  (void)bare_curl_seconds(server.url() + "/api/v1/native/vehicle-entries", 0);
  server.clear_requests();

  int round = 0;
  double run_seconds = 0, bare_seconds = 0;
  for (auto _ : state) {
    ++round;
    fill(*store, round);
    server.clear_requests();
    const auto started = std::chrono::steady_clock::now();
    const station::RunResult result = uploader.upload_pending();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!result.online || result.message) std::abort();
    state.SetIterationTime(seconds);
    run_seconds += seconds;
    server.clear_requests();
    bare_seconds += bare_curl_seconds(server.url() + "/api/v1/native/vehicle-entries", round);
  }
  state.counters["records_per_s"] = benchmark::Counter(kRecords * static_cast<double>(round) / run_seconds);
  state.counters["bare_curl_s"] = bare_seconds / round;
  state.counters["x_bare_curl"] = run_seconds / bare_seconds;
}
BENCHMARK(BM_UploadRun10000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
