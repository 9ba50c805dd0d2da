// A save of a vehicle entry or movement cut off by SIGKILL after its first file was written and
// before its row: the real program serves its bridge over a real data folder, gets the save over
// loopback HTTP and is killed as soon as the record's first file is on the disk (every file is
// synced before the next is written, which keeps the save busy for a while). The next start leaves
// no file that no record names, and every file a record names stays.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/temp_folder.h"
#include "host/program_driver.h"
#include "kernel/app.h"
#include "util/base64.h"
#include "console_in_process.h"
#include "vehicle/store.h"

namespace vehicle_test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::size_t kFileBytes = 64 * 1024;

std::string data_url(const std::string& type, const std::string& bytes) {
  return "data:" + type + ";base64," + util::base64_encode(bytes);
}

// The five pictures every record needs and ten more: fifteen files of kFileBytes.
Json photos() {
  Json list = Json::array();
  int n = 0;
  for (const char* slot : {"front", "back", "side", "bed_level", "chassis"})
    list.push_back({{"slot", slot}, {"data_url", data_url("image/jpeg", "\xff\xd8\xff" + std::string(kFileBytes, char('a' + n++)))}});
  for (int extra = 0; extra < 10; ++extra)
    list.push_back({{"slot", "roof"}, {"data_url", data_url("image/jpeg", "\xff\xd8\xff" + std::string(kFileBytes, 'r'))}});
  return list;
}

Json entry_args(bool with_documents) {
  Json documents = Json::array();
  for (int n = 1; with_documents && n <= 15; ++n)
    documents.push_back({{"name", fmt::format("doc-{}.pdf", n)},
                         {"data_url", data_url("application/pdf", "%PDF-1.7 " + std::string(kFileBytes, 'd'))}});
  return {{"fields", {{"vehicle_number", "KA01AB1234"}}}, {"photos", photos()}, {"documents", documents}};
}

// Every file below the data folder's storage, relative to the data folder.
std::set<std::string> stored_files(const fs::path& data) {
  std::set<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(data / "storage"))
    if (entry.is_regular_file()) found.insert(entry.path().lexically_relative(data).generic_string());
  return found;
}

// Every file the records name, relative to the data folder.
std::set<std::string> named_files(vehicle::Store& store) {
  std::set<std::string> named;
  auto locked = store.lock();
  for (const char* sql : {"SELECT photos FROM vehicle_entries", "SELECT documents FROM vehicle_entries",
                          "SELECT photos FROM vehicle_movements"}) {
    auto query = locked->prepare(sql);
    EXPECT_TRUE(query.has_value());
    while (query && query->step().value_or(false))
      for (const Json& file : Json::parse(query->column_text(0))) named.insert("storage/" + file["file"].get<std::string>());
  }
  return named;
}

bool has_row(vehicle::Store& store, const std::string& table, const std::string& client_ref) {
  auto locked = store.lock();
  auto query = locked->prepare("SELECT 1 FROM " + table + " WHERE client_ref = ?1", client_ref);
  return query && query->step().value_or(false);
}

// The one folder below `parent` that is not in `before`, once it holds `first_file`; none when
// `done` came first.
std::optional<fs::path> new_record_folder(const fs::path& parent, const std::set<fs::path>& before,
                                          const std::string& first_file, const std::future<std::pair<int, std::string>>& done) {
  for (;;) {
    std::error_code error;
    for (fs::directory_iterator listing(parent, error), end; !error && listing != end; listing.increment(error))
      if (!before.contains(listing->path()) && fs::exists(listing->path() / first_file)) return listing->path();
    if (done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return std::nullopt;
    std::this_thread::yield();
  }
}

std::set<fs::path> folders_in(const fs::path& parent) {
  std::set<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator listing(parent, error), end; !error && listing != end; listing.increment(error))
    found.insert(listing->path());
  return found;
}

TEST(SaveCrash, AStartAfterASaveKilledBeforeItsRowLeavesNoFileWithoutARecord) {
  core_test::TempFolder data("save-crash");
  with_console(data.path(), [](kernel::App&, vehicle::Store&) {});
  const fs::path entries = data.path() / "storage/orgs/unknown/vehicle_entries";

  // One entry saved whole, whose folder the movements share.
  std::string saved;
  {
    host_test::ServedProgram served(CONSOLE_PROGRAM, data.path());
    ASSERT_TRUE(served.ready()) << served.first_line();
    const auto [status, body] = served.post("save_vehicle_entry", entry_args(false).dump());
    ASSERT_EQ(status, 200) << body;
    saved = Json::parse(body).get<std::string>();
  }

  const struct {
    const char* name;
    const char* command;
    Json args;
    fs::path parent;        // where the record's folder is made
    std::string first_file;  // in that folder
    const char* table;
  } cases[] = {
      {"an entry", "save_vehicle_entry", entry_args(true), entries, "photos/front-1.jpg", "vehicle_entries"},
      {"a movement", "save_vehicle_movement", {{"entryRef", saved}, {"fields", Json::object()}, {"photos", photos()}},
       entries / saved / "movements", "front-1.jpg", "vehicle_movements"},
  };
  std::string too_fast;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool cut_before_row = false;
    for (int round = 0; round < 3 && !cut_before_row; ++round) {
      host_test::ServedProgram served(CONSOLE_PROGRAM, data.path());
      ASSERT_TRUE(served.ready()) << served.first_line();
      const std::set<fs::path> before = folders_in(c.parent);
      const std::string body = c.args.dump();
      auto answer = std::async(std::launch::async, [&] { return served.post(c.command, body); });
      const auto folder = new_record_folder(c.parent, before, c.first_file, answer);
      served.kill_now();
      answer.wait();
      if (!folder) continue;  // the save ended before its first file was seen
      ASSERT_TRUE(fs::exists(*folder / c.first_file)) << "the file the kill left";

      with_console(data.path(), [&](kernel::App&, vehicle::Store& store) {
        cut_before_row = !has_row(store, c.table, folder->filename().string());
        EXPECT_EQ(stored_files(data.path()), named_files(store));
      });
      EXPECT_EQ(fs::exists(*folder), !cut_before_row);
    }
    if (!cut_before_row) too_fast += std::string(too_fast.empty() ? "" : ", ") + c.name;
  }

  // The entry saved whole kept every file.
  with_console(data.path(), [&](kernel::App&, vehicle::Store& store) {
    EXPECT_TRUE(has_row(store, "vehicle_entries", saved));
    const auto named = named_files(store);
    EXPECT_EQ(std::count_if(named.begin(), named.end(), [&](const std::string& path) {
                return path.find(saved + "/photos/") != std::string::npos;
              }),
              15);
    EXPECT_EQ(stored_files(data.path()), named);
  });
  if (!too_fast.empty())
    GTEST_SKIP() << "the save of " << too_fast << " reached its row before the kill three times: this machine is too fast";
}

}  // namespace
}  // namespace vehicle_test
