// What the server-link tests share: the test server on loopback, an application over temporary
// folders with a file key store, a real encrypted console database under a vehicle::Store, a manual
// clock and a log of the events the console emitted.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "core/station_config.h"
#include "core/test_app.h"
#include "kernel/app.h"
#include "kernel/events.h"
#include "operators/fixture.h"
#include "test_server.h"
#include "util/clock.h"
#include "vehicle/store.h"

namespace station_test {

inline constexpr const char* kToken = "TOKEN-1";

// A loopback port nobody listens on: bound, then closed.
inline int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  const int port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

inline std::string down_url() { return "http://127.0.0.1:" + std::to_string(closed_port()); }

class StationFixture : public ::testing::Test {
 protected:
  StationFixture() {
    EXPECT_TRUE(server_.start());
    states_.manage(std::make_shared<core::KeyStore>(files_.register_key_store(core::KeyStoreKind::file)));
    states_.manage(store_);
    sink_ = events_.attach(&log_);
  }
  ~StationFixture() override { events_.detach(sink_); }

  // Saves the settings: `server` (none: the test server) and the device token.
  void settle(std::optional<std::string> token, std::optional<std::string> server = std::nullopt,
              std::optional<nlohmann::json> last_device = std::nullopt) {
    core::StationConfig settings = core::StationConfig::load(app_);
    settings.server = server ? *server : server_.url();
    settings.auth_code = std::move(token);
    if (!settings.auth_code) settings.forget_device_token();
    settings.last_device = std::move(last_device);
    ASSERT_TRUE(core::StationConfig::save_with_token(app_, settings).has_value());
  }
  // A console the test server knows as paired under `token`; answers its description.
  nlohmann::json paired_console(const std::string& token = kToken) {
    nlohmann::json device;
    server_.with_organization([&](test_server::Organization& org) { device = org.add_paired_console(token); });
    return device;
  }

  core::StationConfig settings() const { return core::StationConfig::load(app_); }
  // The key store's `device-token` entry as text; none when it is not there.
  std::optional<std::string> stored_token() const {
    auto value = app_.key_store()->get("device-token");
    if (!value || !*value) return std::nullopt;
    return std::string((*value)->begin(), (*value)->end());
  }
  std::string settings_text() const {
    std::ifstream in(files_.settings_file(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> events() const { return log_.events(); }

  // The `cache` row of `key`: value and saved_at.
  std::optional<std::pair<std::string, std::string>> cache_row(std::string_view key) {
    auto locked = store_->lock();
    auto query = locked->prepare("SELECT value, saved_at FROM cache WHERE key = ?1", std::string(key));
    if (!query || !query->step().value_or(false)) return std::nullopt;
    return std::make_pair(query->column_text(0), query->column_text(1));
  }
  void put_cache(std::string_view key, std::string_view value, std::string_view saved_at) {
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute("INSERT OR REPLACE INTO cache (key, value, saved_at) VALUES (?1, ?2, ?3)",
                                std::string(key), std::string(value), std::string(saved_at))
                    .has_value());
  }

  core_test::TestApp files_;
  kernel::States states_;
  kernel::App app_{states_, files_.root() / "config", files_.root() / "data"};
  test_server::TestServer server_;
  core_test::TempFolder folder_{"station-db"};
  std::shared_ptr<vehicle::Store> store_ =
      std::make_shared<vehicle::Store>(operators_test::open_console_database(folder_.path() / "console.sqlite"));
  util::ManualClock clock_{util::from_unix_ms(1'717'416'000'000)};  // 2024-06-03T12:00:00Z
  kernel::EventHub events_;
  operators_test::EventLog log_;
  kernel::EventHub::SinkId sink_ = 0;
};

}  // namespace station_test
