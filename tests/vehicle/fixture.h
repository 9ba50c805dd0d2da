// What the vehicle entry tests share: a real console database under a vehicle::Store, the folders
// of a test application, a manual clock, and pictures and documents as the screens send them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "core/test_app.h"
#include "operators/fixture.h"
#include "util/base64.h"
#include "vehicle/entries.h"
#include "vehicle/records.h"

namespace vehicle_test {

// 2024-06-03T12:00:00Z.
inline constexpr std::int64_t kStartMs = 1'717'416'000'000;

inline std::string data_url(std::string_view bytes, std::string_view type = "image/jpeg") {
  return "data:" + std::string(type) + ";base64," + util::base64_encode(bytes);
}

// A picture of `slot`: JPEG-looking bytes that name the slot.
inline vehicle::PhotoIn photo(const std::string& slot) { return {slot, data_url("\xff\xd8\xff" + slot)}; }

// The five pictures every record needs, then `extra` slots.
inline std::vector<vehicle::PhotoIn> vehicle_photos(std::initializer_list<const char*> extra = {}) {
  std::vector<vehicle::PhotoIn> photos;
  for (const char* slot : {"front", "back", "side", "bed_level", "chassis"}) photos.push_back(photo(slot));
  for (const char* slot : extra) photos.push_back(photo(slot));
  return photos;
}

inline vehicle::DocumentIn pdf(const std::string& name, const std::string& body = "body") {
  return {name, data_url("%PDF-1.7 " + body, "application/pdf")};
}

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class VehicleFixture : public ::testing::Test {
 protected:
  vehicle::SaveContext context() { return {app_, *store_, clock_}; }
  std::filesystem::path storage() const { return app_.root() / "data" / "storage"; }

  std::vector<std::string> column(const std::string& sql) {
    auto locked = store_->lock();
    std::vector<std::string> values;
    auto query = locked->prepare(sql);
    EXPECT_TRUE(query.has_value()) << query.error();
    if (!query) return values;
    while (query->step().value_or(false)) values.push_back(query->column_optional_text(0).value_or("NULL"));
    return values;
  }
  void execute(const std::string& sql) {
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute_batch(sql).has_value());
  }

  core_test::TestApp app_;
  util::ManualClock clock_{util::from_unix_ms(kStartMs)};
  core_test::TempFolder db_folder_{"vehicle-test"};
  std::shared_ptr<vehicle::Store> store_ =
      std::make_shared<vehicle::Store>(operators_test::open_console_database(db_folder_ / "console.sqlite"));
};

}  // namespace vehicle_test
