// A console killed (SIGKILL) in the middle of an upload run and started again: the real program
// over a real data folder against the test server, whose answers leave a little after it has
// stored each record. Every record reaches the server exactly once as far as its `client_ref`
// check can tell (at most the one whose answer was lost with the process arrives twice and is
// recognised), and every record ends synced with the server's id.
#include <gtest/gtest.h>

#include <signal.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/wait.h>

#include <map>
#include <thread>

#include "core/station_config.h"
#include "core/temp_folder.h"
#include "host/program_driver.h"
#include "test_server.h"
#include "console_in_process.h"
#include "vehicle/store.h"
#include "util/child_wait.h"

namespace vehicle_test {
namespace {

constexpr int kEntries = 25;
constexpr const char* kToken = "TOKEN-CRASH";
constexpr const char* kEntriesPath = "/api/v1/native/vehicle-entries";

std::string ref_of(int n) { return fmt::format("00000000-0000-4000-8000-{:012}", n); }

TEST(UploadCrash, AConsoleKilledMidRunAndStartedAgainSendsEachRecordOnce) {
  test_server::TestServer server;
  server.with_organization([](test_server::Organization& org) { org.add_paired_console(kToken); });
  ASSERT_TRUE(server.start());
  core_test::TempFolder data("upload-crash");
  with_console(data.path(), [&](kernel::App& app, vehicle::Store& store) {
    core::StationConfig settings = core::StationConfig::load(app);
    settings.server = server.url();
    settings.auth_code = kToken;
    ASSERT_TRUE(core::StationConfig::save_with_token(app, settings).has_value());
    auto locked = store.lock();
    for (int n = 1; n <= kEntries; ++n) {
      ASSERT_TRUE(locked->execute(
          "INSERT INTO vehicle_entries (client_ref, recorded_at, fields, photos) VALUES (?1, ?2, '{\"n\":1}', '[]')",
          ref_of(n), fmt::format("2025-03-01T08:00:{:02}Z", n)));
      ASSERT_TRUE(locked->execute(
          "INSERT INTO vehicle_movements (client_ref, entry_ref, recorded_at, fields, photos) VALUES (?1, ?2, ?3, '{}', '[]')",
          ref_of(100 + n), ref_of(n), fmt::format("2025-03-01T09:00:{:02}Z", n)));
    }
  });
  // Each answer leaves 40 ms after the server stored the record.
  server.script("POST", kEntriesPath, test_server::Answer::after(std::chrono::milliseconds(40)), 0);

  // The first start: killed once about a third of the entries have arrived.
  const pid_t pid = test_util::spawn_quietly(
      {CONSOLE_PROGRAM, "--data-dir", data.path().string(), "--call", "sync_vehicle_entries", "{}"});
  ASSERT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + test_util::kChildBound;
  while (server.requests_to(kEntriesPath).size() < kEntries / 3) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the run ended before it was killed";
    if (std::chrono::steady_clock::now() >= deadline) {
      (void)test_util::wait_for_child(pid, std::chrono::milliseconds(0));
      FAIL() << "the run sent too few entries within the bound";
    }
    std::this_thread::yield();
  }
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  const std::optional<int> status = test_util::wait_for_child(pid);
  ASSERT_TRUE(status && WIFSIGNALED(*status));
  const std::size_t before_restart = server.requests().size();
  EXPECT_LT(before_restart, static_cast<std::size_t>(kEntries));

  // The second start runs to its end.
  const host_test::Outcome again = host_test::call_program(CONSOLE_PROGRAM, data.path(), "sync_vehicle_entries", "{}");
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_NE(again.out.find(R"("pending":0,"failed":0,"total":25,"online":true)"), std::string::npos) << again.out;

  // The server took each record once.
  std::map<std::string, std::uint64_t> taken;
  int received_twice = 0;
  server.with_organization([&](test_server::Organization& org) {
    for (const auto& upload : org.uploads) {
      EXPECT_TRUE(taken.emplace(upload.client_ref, upload.id).second) << upload.client_ref;
      EXPECT_LE(upload.received, 2) << upload.client_ref;
      if (upload.received > 1) ++received_twice;
      const bool entry = upload.path == kEntriesPath;
      EXPECT_TRUE(entry || upload.path == std::string(kEntriesPath) + "/" + ref_of(std::stoi(upload.client_ref.substr(24)) - 100) + "/movements")
          << upload.path;
    }
  });
  EXPECT_EQ(taken.size(), 2u * kEntries);
  EXPECT_LE(received_twice, 1);

  // The console holds every record synced, an entry with the id the server gave it.
  with_console(data.path(), [&](kernel::App&, vehicle::Store& store) {
    auto locked = store.lock();
    auto entries = locked->prepare("SELECT client_ref, state, server_id FROM vehicle_entries");
    ASSERT_TRUE(entries.has_value());
    int count = 0;
    while (entries->step().value_or(false)) {
      ++count;
      const std::string ref = entries->column_text(0);
      EXPECT_EQ(entries->column_text(1), "synced") << ref;
      EXPECT_EQ(entries->column_optional_text(2), std::to_string(taken[ref])) << ref;
    }
    EXPECT_EQ(count, kEntries);
    auto movements = locked->prepare("SELECT COUNT(*) FROM vehicle_movements WHERE state = 'synced'");
    ASSERT_TRUE(movements && movements->step().value_or(false));
    EXPECT_EQ(movements->column_int64(0), kEntries);
  });
}

}  // namespace
}  // namespace vehicle_test
