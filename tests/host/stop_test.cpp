// SIGINT and SIGTERM while a door of the real program waits on a server that took the connection
// and never answers: the program ends at once, whatever it waited on, with the stopped exit code
// (128 + the signal), the call door says so, and the data folder keeps what it held: the queued
// record still pending, the pairing as it was, the database whole.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/station_config.h"
#include "core/temp_folder.h"
#include "util/base64.h"
#include "util/child_wait.h"
#include "util/silent_listener.h"
#include "vehicle/console_in_process.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "TOKEN-STOP";
constexpr const char* kEntryRef = "00000000-0000-4000-8000-000000000001";
// A cap for a program that keeps waiting after the signal: far below the requests' own time-outs
// (a minute for an upload), far above an ending on a loaded machine.
constexpr auto kCap = 30s;

// The program started on `argv`, its standard output a pipe and its error stream a file.
struct Started {
  pid_t pid = 0;
  int out = -1;
  std::filesystem::path err;
};

Started start(std::vector<std::string> argv, const std::filesystem::path& err) {
  Started started{.err = err};
  int out[2];
  if (::pipe(out) != 0) return started;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  if (::posix_spawn(&started.pid, args[0], &actions, nullptr, args.data(), environ) != 0) started.pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  started.out = out[0];
  return started;
}

// A data folder paired with `server`, holding one vehicle entry waiting to be sent.
void paired_with_a_queued_entry(const std::filesystem::path& data, const std::string& server) {
  vehicle_test::with_console(data, [&](kernel::App& app, vehicle::Store& store) {
    core::StationConfig settings = core::StationConfig::load(app);
    settings.server = server;
    settings.auth_code = kToken;
    ASSERT_TRUE(core::StationConfig::save_with_token(app, settings).has_value());
    ASSERT_TRUE(store.lock()->execute(
        "INSERT INTO vehicle_entries (client_ref, recorded_at, fields, photos) VALUES (?1, ?2, '{\"n\":1}', '[]')",
        std::string(kEntryRef), std::string("2025-03-01T08:00:00Z")));
  });
}

// The arguments of a vehicle entry as the screen saves it: every picture it needs.
std::string saved_entry() {
  nlohmann::json photos = nlohmann::json::array();
  for (const char* slot : {"front", "back", "side", "bed_level", "chassis"})
    photos.push_back({slot, "data:image/jpeg;base64," + util::base64_encode(std::string("\xff\xd8\xff") + slot)});
  return nlohmann::json{{"fields", {{"plate", "AB 123"}}}, {"photos", photos}}.dump();
}

struct Kept {
  std::vector<std::string> entry_states;  // every vehicle entry's
  std::optional<std::string> server, auth_code;
  std::string integrity;
};

Kept kept_in(const std::filesystem::path& data) {
  Kept kept;
  vehicle_test::with_console(data, [&](kernel::App& app, vehicle::Store& store) {
    const core::StationConfig settings = core::StationConfig::load(app);
    kept.server = settings.server;
    kept.auth_code = settings.auth_code;
    auto locked = store.lock();
    auto entries = locked->prepare("SELECT state FROM vehicle_entries");
    while (entries && entries->step().value_or(false)) kept.entry_states.push_back(entries->column_text(0));
    auto check = locked->prepare("PRAGMA integrity_check");
    if (check && check->step().value_or(false)) kept.integrity = check->column_text(0);
  });
  return kept;
}

TEST(Stop, ASignalEndsEveryDoorWaitingOnAServerThatNeverAnswers) {
  const std::vector<std::string> bridge = {"--serve", "127.0.0.1:0"};
  struct Door {
    const char* name;
    std::vector<std::string> args;  // after --data-dir DIR
    const char* command;            // the call door's command, or the one the bridge is asked
    std::string body;               // the bridge's arguments; none: the call door
    std::size_t entries;            // the vehicle entries then kept, each still pending
  } doors[] = {
      {"--call sync_vehicle_entries", {"--call", "sync_vehicle_entries", "{}"}, "sync_vehicle_entries", "", 1},
      {"--call connect_station", {"--call", "connect_station", R"({"authCode":"NEW-CODE"})"}, "connect_station", "", 1},
      {"--call station_state", {"--call", "station_state", "{}"}, "station_state", "", 1},
      {"--serve syncing", bridge, "sync_vehicle_entries", "{}", 1},
      {"--serve with a saved entry's upload on its way", bridge, "save_vehicle_entry", saved_entry(), 2},
  };
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    for (const Door& door : doors) {
      SCOPED_TRACE(door.name);
      test_util::SilentListener silent;
      ASSERT_TRUE(silent.listening());
      core_test::TempFolder data("stop-test");
      paired_with_a_queued_entry(data.path(), silent.url());

      std::vector<std::string> argv = {CONSOLE_PROGRAM, "--data-dir", data.path().string()};
      argv.insert(argv.end(), door.args.begin(), door.args.end());
      Started program = start(argv, data.path() / "stderr.txt");
      ASSERT_GT(program.pid, 0);
      const bool served = !door.body.empty();
      std::thread asking;
      if (served) {
        // The bridge: its address, then the command over HTTP; the upload it starts waits on the server.
        const std::optional<std::string> line = test_util::read_line(program.out);
        ASSERT_TRUE(line && line->starts_with("bridge: http://127.0.0.1:")) << line.value_or("(nothing)");
        const std::string rest = line->substr(std::strlen("bridge: http://127.0.0.1:"));
        const int port = std::stoi(rest);
        const std::string token = rest.substr(rest.find("token=") + 6);
        asking = std::thread([port, token, &door] {
          httplib::Client client("127.0.0.1", port);
          client.set_read_timeout(120, 0);
          (void)client.Post(std::string("/invoke/") + door.command, {{"Authorization", "Bearer " + token}}, door.body,
                            "application/json");
        });
      }
      const bool waiting = silent.request_came(test_util::kChildBound);
      ::kill(program.pid, signal);
      const std::optional<int> status = test_util::wait_for_child(program.pid, kCap);
      if (asking.joinable()) asking.join();
      const std::string printed = [&] {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(program.out, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        ::close(program.out);
        return text;
      }();
      const std::string err = core_test::read_bytes(program.err);
      ASSERT_TRUE(waiting) << "the request never reached the server: " << err;
      if (!status) {
        ADD_FAILURE() << "still running " << kCap.count() << " s after the signal";
        continue;
      }
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + signal) << *status << "\n" << err;
      if (!served) {
        EXPECT_EQ(printed, "");  // no answer: what the stop abandoned tells nothing of the command
        EXPECT_NE(err.find(std::string("The command ") + door.command + " was stopped by " +
                           (signal == SIGINT ? "SIGINT" : "SIGTERM") + " before it finished.\n"),
                  std::string::npos)
            << err;
      }

      const Kept kept = kept_in(data.path());
      EXPECT_EQ(kept.entry_states, std::vector<std::string>(door.entries, "pending"));
      EXPECT_EQ(kept.server, silent.url());
      EXPECT_EQ(kept.auth_code, kToken);
      EXPECT_EQ(kept.integrity, "ok");
    }
  }
}

}  // namespace
