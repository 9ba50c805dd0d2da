// What the weighbridge tests share: a real console database under the operators' fixture, the
// Reader following a weighbridge scale the test plays, the application's folders in a temporary
// folder, and a dispatcher with the weighbridge commands.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/fake_credential_store.h"
#include "core/station_config.h"
#include "kernel/app.h"
#include "kernel/dispatcher.h"
#include "operators/fixture.h"
#include "serial/reader.h"
#include "station/upload_run.h"
#include "util/number_text.h"
#include "util/uuid.h"
#include "weighbridge/commands.h"
#include "weighbridge/saves.h"

namespace weighbridge_test {

using nlohmann::json;

// A JPEG's first bytes, enough to tell a stored photo by.
inline const std::string kJpegBytes = std::string("\xFF\xD8\xFF\xE0", 4) + "photo";
inline const std::string kJpegUrl = "data:image/jpeg;base64,/9j/4HBob3Rv";

class WeighbridgeFixture : public operators_test::OperatorsFixture {
 protected:
  WeighbridgeFixture() {
    states_.manage(app_);
    states_.manage(store_);
    states_.manage(ops_);
    states_.manage(reader_);
    states_.manage(uploader_);
    weighbridge::register_commands(dispatcher_);
    start_scale();
  }
  ~WeighbridgeFixture() override {
    uploader_->stop();
    reader_->stop_all();
  }

  // How many upload runs started (each sends `sync-started`), after waiting for at least `expected`.
  std::size_t upload_runs(std::size_t expected) {
    const auto count = [&] {
      std::size_t runs = 0;
      for (const auto& event : event_log_.events()) runs += event.starts_with("sync-started ") ? 1 : 0;
      return runs;
    };
    for (int i = 0; i < 3000 && count() < expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return count();
  }

  // A weighbridge scale without a protocol profile: no thread of its own, so the test plays it.
  void start_scale() {
    scale::config::DeviceConfig device;
    device.id = "truck";
    device.name = "Truck scale";
    device.serial.port = "/dev/ttyS9";
    reader_->set_followed(serial::Role::weighbridge, device.id);
    reader_->start(device, "hash-truck");
  }

  // The scale reads `kg` (stable, fresh) now, in the weight mode `mode`.
  void reads(const std::string& kg, bool stable = true,
             scale::parser::WeightMode mode = scale::parser::WeightMode::unknown) {
    const auto now = static_cast<std::uint64_t>(util::unix_ms(clock_.now()));
    scale::config::DeviceConfig device;
    device.id = "truck";
    scale::runner::DeviceStatus status(device);
    status.state = scale::runner::ConnState::receiving;
    status.last_valid_ms = now;
    ASSERT_TRUE(reader_->test_set_status("truck", status));
    scale::runner::Reading reading;
    reading.device_id = "truck";
    reading.value = *brv_weigh::Decimal::parse(kg);
    reading.unit = scale::normalize::Unit::kg;
    reading.kg = reading.value;
    reading.stable = stable;
    reading.mode = mode;
    reading.at_ms = now;
    reading.raw = "ST,GS," + kg;
    reader_->test_deliver("truck", reading);
  }

  // A lock Material Preparation hands out while it reads the weighbridge scale (no scale of its
  // own chosen), the indicator sending gross, tare and net with a preset tare: the net `net`.
  serial::LockedWeight prep_net_lock(const std::string& tare, const std::string& net) {
    reader_->set_followed(serial::Role::prep, "truck");
    reads(tare, true, scale::parser::WeightMode::tare);
    reads(net, true, scale::parser::WeightMode::net);
    auto lock = reader_->lock_weight(serial::Role::prep, std::nullopt);
    EXPECT_TRUE(lock.has_value()) << lock.error();
    return lock.value_or(serial::LockedWeight{});
  }

  // A lock of `kg` issued by the Reader, by the signed-in person (or nobody).
  serial::LockedWeight lock_at(const std::string& kg, std::optional<std::string> operator_id = std::nullopt) {
    reads(kg);
    auto lock = reader_->lock_weight(serial::Role::weighbridge, operator_id);
    EXPECT_TRUE(lock.has_value()) << lock.error();
    return lock.value_or(serial::LockedWeight{});
  }

  // A lock of `kg` as the Reader hands it out for the scale `device_id` (another than the
  // weighbridge's), issued now.
  serial::LockedWeight lock_of_scale(const std::string& device_id, const std::string& kg) {
    serial::LockedWeight lock = lock_at(kg);
    lock.device_id = device_id;
    lock.lock_id = util::uuid_v4();
    auto issued = reader_->test_locks();
    issued.emplace_back(static_cast<std::uint64_t>(util::unix_ms(clock_.now())), lock);
    reader_->keep_locks_in(serial::issued_locks_text(issued), {});
    return lock;
  }

  // Stores a weighbridge setup that lists `waiting` as waiting for their tare.
  void list_for_tare(const json& waiting) {
    auto locked = store_->lock();
    ASSERT_TRUE(locked
                    ->execute("INSERT OR REPLACE INTO cache (key, value, saved_at) VALUES ('weighbridge-setup', ?1, "
                              "'2024-06-03T10:00:00Z')",
                              json{{"vehicles", json::array()}, {"waiting_for_tare", waiting}}.dump())
                    .has_value());
  }

  // `lock` with its weight mode changed to `mode`, issued now as the Reader would issue it.
  serial::LockedWeight issued_in_mode(serial::LockedWeight lock, const std::string& mode) {
    lock.mode = mode;
    lock.lock_id = util::uuid_v4();
    auto issued = reader_->test_locks();
    issued.emplace_back(static_cast<std::uint64_t>(util::unix_ms(clock_.now())), lock);
    reader_->keep_locks_in(serial::issued_locks_text(issued), {});
    return lock;
  }

  weighbridge::Station station() { return {*app_, *store_, *reader_, *ops_, [this] { ++kicks_; }}; }

  static json vehicle(const std::string& entry_id, const std::string& number) {
    return {{"vehicle_entry_id", entry_id}, {"client_ref", "veh-" + entry_id}, {"vehicle_number", number}};
  }
  static json invoice(const std::string& weight = "12,500", const std::string& unit = "kg",
                      const std::string& waybill = "WB7") {
    return {{"weight", weight}, {"unit", unit}, {"waybill", waybill}};
  }
  static json ticked() {
    return {{"no_person", true}, {"driver_out", true}, {"fully_on", true}, {"nothing_under", true}};
  }

  kernel::Answer gross(const json& vehicle_json, const serial::LockedWeight& lock, const json& invoice_json = invoice(),
                       const json& photos = json::array()) {
    return dispatcher_.call("save_gross_weight", {{"vehicle", vehicle_json},
                                                  {"locked", serial::to_json(lock)},
                                                  {"checklist", ticked()},
                                                  {"photos", photos},
                                                  {"failed", json::array()},
                                                  {"invoice", invoice_json}});
  }
  kernel::Answer tare(const json& weighment, const serial::LockedWeight& lock, const json& photos = json::array()) {
    return dispatcher_.call("save_tare_weight", {{"weighment", weighment},
                                                 {"locked", serial::to_json(lock)},
                                                 {"checklist", ticked()},
                                                 {"photos", photos},
                                                 {"failed", json::array()}});
  }
  kernel::Answer clear(const json& weighment, const std::string& reason) {
    return dispatcher_.call("clear_weighment", {{"weighment", weighment}, {"reason", reason}});
  }

  // One column of a weighment as text ("NULL" for null).
  std::string column(const std::string& client_ref, const std::string& name) {
    auto locked = store_->lock();
    auto query = locked->prepare("SELECT " + name + " FROM weighments WHERE client_ref = ?1", client_ref);
    if (!query) return "(" + query.error() + ")";
    auto row = query->step();
    if (!row || !*row) return "(no row)";
    if (query->column_is_null(0)) return "NULL";
    if (query->column_type(0) == core::ValueType::real) return util::shortest_decimal(query->column_double(0));
    return query->column_text(0);
  }
  std::int64_t weighment_count() {
    auto locked = store_->lock();
    auto query = locked->prepare("SELECT count(*) FROM weighments");
    EXPECT_TRUE(query && query->step().value_or(false));
    return query->column_int64(0);
  }

  void set_org(const nlohmann::json& org_id) {
    core::StationConfig settings = core::StationConfig::load(*app_);
    settings.last_device = nlohmann::json{{"org_id", org_id}};
    ASSERT_TRUE(core::StationConfig::save(*app_, settings).has_value());
  }
  void set_camera_spots(std::size_t count) {
    core::StationConfig settings = core::StationConfig::load(*app_);
    settings.weighbridge.cameras.assign(count, core::CameraSpot{"front", "cam0", 640, 480, 15, "MJPEG"});
    ASSERT_TRUE(core::StationConfig::save(*app_, settings).has_value());
  }
  // Points the console at the server `url` with the device token `token` (none: no token), kept
  // in a file key store made at the first call.
  void point_at(const std::string& url, std::optional<std::string> token) {
    if (!states_.try_get<core::KeyStore>()) {
      states_.manage(std::make_shared<core::KeyStore>(
          folder_ / "data" / "keys", core::KeyStoreKind::file,
          core::Credentials{std::make_shared<core_test::FakeCredentialStore>(), "com.brevant.dravenley-control-console"},
          platform::KeyFileSeal::for_identity("test-machine", 1000)));
    }
    EXPECT_TRUE(core::StationConfig::update(*app_, [&](core::StationConfig& settings) {
                  settings.server = url;
                  settings.auth_code = std::move(token);
                  if (!settings.auth_code) settings.forget_device_token();
                  return util::ok();
                }).has_value());
  }
  std::filesystem::path storage() const { return folder_ / "data" / "storage"; }

  kernel::States states_;
  std::shared_ptr<kernel::App> app_ = std::make_shared<kernel::App>(states_, folder_ / "config", folder_ / "data");
  std::shared_ptr<serial::Reader> reader_ = std::make_shared<serial::Reader>(serial::Emit{}, clock_);
  // The run the saves start; it has no queues here, so a run sends nothing.
  std::shared_ptr<station::Uploader> uploader_ =
      std::make_shared<station::Uploader>(app_, store_, events_, station::Uploader::Options{.background_threads = 1});
  kernel::Dispatcher dispatcher_{states_, events_, 1, 1};
  std::atomic<int> kicks_{0};
};

}  // namespace weighbridge_test
