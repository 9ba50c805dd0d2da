// What the upload tests share: a real encrypted console database under a vehicle::Store, the test
// server on loopback with this console paired to it through real station settings and key store,
// the event hub with a recorder, a manual clock for the times of acceptance, and the upload run
// with the vehicle queues. Rows are written and read with plain SQL.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/data_folders.h"
#include "core/station_config.h"
#include "core/test_app.h"
#include "operators/fixture.h"
#include "station/upload_run.h"
#include "test_server.h"
#include "util/clock.h"
#include "vehicle/store.h"
#include "vehicle/upload_queues.h"

namespace vehicle_test {

// Places a station::Uploader between a store that tests fill with SQL and a live test server, so
// that a run can be judged from both ends. A test adds rows, sets their states where needed, lets
// the uploader run, then reads the rows back as Stored values and asks the server which refs
// arrived. The row helpers take the store's lock for the length of one call, so they can be used
// while a run works on the same store. The clock moves only by hand, which makes times of
// acceptance predictable.
inline constexpr const char* kToken = "TOKEN-UP";
inline constexpr const char* kEntriesPath = "/api/v1/native/vehicle-entries";
// 2025-03-04T05:06:07Z
inline constexpr std::int64_t kAcceptedMs = 1'741'064'767'000;

// A stored row's upload columns.
struct Stored {
  std::string state;
  // An empty optional means the column was NULL. For a movement the last two are empty whatever
  // the row holds.
  std::optional<std::string> message, synced_at, server_id, gate_pass;
};

class UploadFixture : public ::testing::Test {
 protected:
  explicit UploadFixture(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    // The order matters: the server is started before pair() saves its address, and the key store
    // is registered before a token is saved. The log is attached before the uploader exists, so it
    // misses none of its events.
    EXPECT_TRUE(server_.start());
    server_.with_organization([](test_server::Organization& org) { org.add_paired_console(kToken); });
    app_->register_key_store(core::KeyStoreKind::file);
    pair(kToken);
    sink_ = events_.attach(&log_);
    uploader_ = std::make_shared<station::Uploader>(app_, store_, events_,
                                                    station::Uploader::Options{.clock = &clock_, .timeout = timeout});
    vehicle::add_upload_queues(*uploader_);
  }
  // The uploader is stopped first because its runs report through events_; after that the log can
  // be detached and the members destroyed.
  ~UploadFixture() override {
    uploader_->stop();
    events_.detach(sink_);
  }

  void pair(std::optional<std::string> token) {
    // Starts from default settings, not from the saved ones. Without a token the server's address
    // is still saved, so the console knows its server but is not paired.
    core::StationConfig settings;
    settings.server = server_.url();
    settings.auth_code = std::move(token);
    ASSERT_TRUE(core::StationConfig::save_with_token(*app_, settings).has_value());
  }

  void add_entry(const std::string& ref, const std::string& recorded_at, const std::string& fields = "{}",
                 const std::string& photos = "[]", const std::optional<std::string>& documents = std::nullopt) {
    // Both statements run under one hold of the lock, so a run cannot pick up the entry before its
    // documents are set. Without documents the column keeps the default of the schema.
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute("INSERT INTO vehicle_entries (client_ref, recorded_at, fields, photos) VALUES (?1, ?2, ?3, ?4)",
                                ref, recorded_at, fields, photos));
    if (documents) {
      ASSERT_TRUE(locked->execute("UPDATE vehicle_entries SET documents = ?2 WHERE client_ref = ?1", ref, *documents));
    }
  }
  void add_movement(const std::string& ref, const std::string& entry_ref, const std::string& recorded_at,
                    const std::string& fields = "{}", const std::string& photos = "[]") {
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute(
        "INSERT INTO vehicle_movements (client_ref, entry_ref, recorded_at, fields, photos) VALUES (?1, ?2, ?3, ?4, ?5)",
        ref, entry_ref, recorded_at, fields, photos));
  }
  void set_state(const std::string& table, const std::string& ref, const std::string& state) {
    auto locked = store_->lock();
    // The table name is joined into the text because SQL parameters can stand only for values. A
    // ref that matches no row is not reported, as an UPDATE of zero rows succeeds.
    ASSERT_TRUE(locked->execute("UPDATE " + table + " SET state = ?2 WHERE client_ref = ?1", ref, state));
  }

  Stored entry(const std::string& ref) {
    return stored("SELECT state, message, synced_at, server_id, gate_pass FROM vehicle_entries WHERE client_ref = ?1", ref);
  }
  Stored movement(const std::string& ref) {
    // The two NULLs fill the places of server_id and gate_pass, because stored() reads five
    // columns by position.
    return stored("SELECT state, message, synced_at, NULL, NULL FROM vehicle_movements WHERE client_ref = ?1", ref);
  }

  // Writes `bytes` as the stored file `stored_name` ("orgs/...").
  void write_stored(const std::string& stored_name, const std::string& bytes) {
    auto path = core::stored_file_path(*app_, stored_name);
    ASSERT_TRUE(path.has_value());
    // A stored name contains folders, and a fresh test application may not have them yet.
    std::filesystem::create_directories(path->parent_path());
    core_test::write_bytes(*path, bytes);
  }

  // The `client_ref` parts of the requests to `path`, in arrival order.
  std::vector<std::string> refs_sent_to(const std::string& path) const {
    std::vector<std::string> refs;
    // A record sent twice appears twice, which lets a test see repeats. Movements have a path for
    // each entry, so ask for them with movements_path(): "e1" gives
    // "/api/v1/native/vehicle-entries/e1/movements".
    for (const auto& request : server_.requests_to(path))
      for (const auto& part : request.parts)
        if (part.name == "client_ref") refs.push_back(part.content);
    return refs;
  }

  static std::string movements_path(const std::string& entry_ref) {
    return std::string(kEntriesPath) + "/" + entry_ref + "/movements";
  }

  test_server::TestServer server_;
  std::shared_ptr<core_test::TestApp> app_ = std::make_shared<core_test::TestApp>();
  core_test::TempFolder folder_{"upload-test"};
  std::shared_ptr<vehicle::Store> store_ =
      std::make_shared<vehicle::Store>(operators_test::open_console_database(folder_ / "console.sqlite"));
  util::ManualClock clock_{util::from_unix_ms(kAcceptedMs)};
  kernel::EventHub events_;
  operators_test::EventLog log_;
  kernel::EventHub::SinkId sink_ = 0;
  std::shared_ptr<station::Uploader> uploader_;  // last: stopped before the rest goes

 private:
  Stored stored(const std::string& sql, const std::string& ref) {
    auto locked = store_->lock();
    auto query = locked->prepare(sql, ref);
    EXPECT_TRUE(query.has_value());
    // No row gives the state "(missing)", so a comparison fails with a readable value. A query
    // that cannot be prepared gives the same, after the expectation above has failed.
    if (!query || !query->step().value_or(false)) return {"(missing)"};
    return {query->column_text(0), query->column_optional_text(1), query->column_optional_text(2),
            query->column_optional_text(3), query->column_optional_text(4)};
  }
};

}  // namespace vehicle_test
