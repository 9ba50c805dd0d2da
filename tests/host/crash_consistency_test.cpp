// The real program killed at random points while it saves devices, and started again: every save
// it answered is still there with its audit entry, the chain is intact and no tamper warning was
// raised; and a second program started on a data folder in use stops.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/temp_folder.h"
#include "host/program_driver.h"

namespace {

using nlohmann::json;

// A disabled serial scale on a port of its own, saved with the built-in Console Admin's reason.
std::string save_args(const std::string& id) {
  return json{{"device",
               {{"id", id},
                {"name", "Scale " + id},
                {"device_type", "scale"},
                {"connection", "serial"},
                {"serial", {{"port", "/dev/ttyCRASH-" + id}}},
                {"weigh_profile", "dravenley-simulator"},
                {"enabled", false}}},
              {"reason", "crash test"}}
      .dump();
}

TEST(CrashConsistency, AConsoleKilledWhileSavingLosesNothingItAnswered) {
  core_test::TempFolder data("crash-consistency");
  std::mt19937 random(20261213);  // fixed, so a failing run can be repeated
  std::vector<std::string> answered;
  std::mutex answered_mutex;
  constexpr int kRounds = 4, kSavers = 4, kMostSavesPerSaver = 12;

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    host_test::ServedProgram program(HARDWARE_TEST_PROGRAM, data.path());
    ASSERT_TRUE(program.ready()) << program.first_line();
    std::vector<std::thread> savers;
    for (int saver = 0; saver < kSavers; ++saver) {
      savers.emplace_back([&, saver] {
        for (int n = 0; n < kMostSavesPerSaver; ++n) {
          const std::string id = fmt::format("r{}-s{}-n{}", round, saver, n);
          const auto [status, body] = program.post("device_save", save_args(id));
          if (status == 0) return;  // killed: this save was never answered
          if (status != 200) ADD_FAILURE() << id << ": " << body;
          std::lock_guard lock(answered_mutex);
          answered.push_back(id);
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 250)(random)));
    program.kill_now();
    for (auto& saver : savers) saver.join();
  }
  ASSERT_FALSE(answered.empty());

  host_test::ServedProgram program(HARDWARE_TEST_PROGRAM, data.path());
  ASSERT_TRUE(program.ready()) << program.first_line();
  const std::string devices = program.invoke("device_list");
  const std::string created = program.invoke("audit_list", R"({"prefix":"device.created","limit":500})");
  for (const std::string& id : answered) {
    EXPECT_NE(devices.find("\"" + id + "\""), std::string::npos) << id;
    EXPECT_NE(created.find("\"target\":\"" + id + "\""), std::string::npos) << id;
  }
  EXPECT_EQ(json::parse(program.invoke("audit_verify"))["intact"], true);
  EXPECT_EQ(program.invoke("audit_list", R"({"prefix":"audit.tamper"})"), "[]");
  // A save cut short leaves no temporary file behind once the program has started again.
  for (const auto& entry : std::filesystem::directory_iterator(data.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with("station.json.")) << name;
  }
}

// One console per data folder: a second program on the same folder says so and exits 1, and the
// first goes on answering.
TEST(CrashConsistency, ASecondProgramOnADataFolderInUseStops) {
  core_test::TempFolder data("two-consoles");
  host_test::ServedProgram first(HARDWARE_TEST_PROGRAM, data.path());
  ASSERT_TRUE(first.ready()) << first.first_line();
  const auto second = host_test::call_program(HARDWARE_TEST_PROGRAM, data.path(), "app_info", "{}");
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("The data folder " + data.path().string() + " is in use by another console."),
            std::string::npos)
      << second.err;
  EXPECT_NE(first.invoke("app_info").find("\"hardware_test\":true"), std::string::npos);
}

// Whatever is done to the files inside the folder while the first program runs, the second still
// stops, before its setup has changed anything.
TEST(CrashConsistency, TheDataFolderLockSurvivesChangesToTheFilesInside) {
  namespace fs = std::filesystem;
  core_test::TempFolder data("lock-kept");
  host_test::ServedProgram first(HARDWARE_TEST_PROGRAM, data.path());
  ASSERT_TRUE(first.ready()) << first.first_line();
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"every lock-like file removed", [&] { fs::remove(data.path() / "console.lock"); }},
      {"a folder where a lock file was", [&] { fs::create_directory(data.path() / "console.lock"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    const auto second = host_test::call_program(HARDWARE_TEST_PROGRAM, data.path(), "app_info", "{}");
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_NE(second.err.find("The data folder " + data.path().string() + " is in use by another console."),
              std::string::npos)
        << second.err;
    EXPECT_EQ(second.out, "");
  }
  EXPECT_NE(first.invoke("app_info").find("\"hardware_test\":true"), std::string::npos);
}

}  // namespace
