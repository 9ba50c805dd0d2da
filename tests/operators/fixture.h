// What the operator tests share: a real encrypted console database in a temporary folder under a
// vehicle::Store, a manual clock, the Operators state over both, people with Argon2 PIN hashes
// sealed under the state's box, and readers of the audit log and the stored rows.
#pragma once

#include <argon2.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audit/anchor.h"
#include "audit/list.h"
#include "core/database.h"
#include "core/schema.h"
#include "core/temp_folder.h"
#include "kernel/events.h"
#include "operators/operators.h"
#include "operators/people.h"
#include "operators/session.h"
#include "util/clock.h"
#include "vehicle/store.h"

namespace operators_test {

// 2024-06-03T12:00:00Z, a Monday.
inline constexpr std::int64_t kStartSeconds = 1'717'416'000;
inline constexpr std::int64_t start_plus(std::int64_t seconds) { return kStartSeconds + seconds; }

inline core::Connection open_console_database(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> key(core::kDatabaseKeyBytes, 0x44);
  auto db = core::open_database(path, std::span<const std::uint8_t>(key));
  EXPECT_TRUE(db.has_value()) << db.error().sentence();
  if (!db) return std::move(*core::Connection::open(":memory:"));
  EXPECT_TRUE(core::prepare_schema(*db).has_value());
  return std::move(*db);
}

inline std::vector<std::uint8_t> seal_key(std::uint8_t fill = 0x21) { return std::vector<std::uint8_t>(32, fill); }

// A PHC string of `pin` with the cheapest parameters Argon2 takes (8 KiB, 1 pass, 1 lane).
inline std::string phc_of(std::string_view pin, argon2_type type = Argon2_id, std::uint32_t memory_kib = 8,
                          std::uint32_t passes = 1, std::uint32_t lanes = 1) {
  const std::string salt = "salt-of-16-bytes";
  std::vector<char> encoded(256);
  const int done = argon2_hash(passes, memory_kib, lanes, pin.data(), pin.size(), salt.data(), salt.size(), nullptr,
                               32, encoded.data(), encoded.size(), type, ARGON2_VERSION_13);
  EXPECT_EQ(done, ARGON2_OK);
  return std::string(encoded.data());
}

// Collects the events handed to the hub.
class EventLog final : public kernel::EventSink {
 public:
  void emit(std::string_view event, std::string_view payload_json) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::string(event) + " " + std::string(payload_json));
    }
    arrived_.notify_all();
  }
  // Waits until at least `count` events arrived (false when none came within a generous bound).
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return events_.size() >= count; });
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> events_;
};

class OperatorsFixture : public ::testing::Test {
 protected:
  explicit OperatorsFixture(bool hardware_test = false, operators::LocalZone zone = operators::LocalZone::utc())
      : zone_(zone) {
    rebuild(hardware_test);
    sink_id_ = events_.attach(&event_log_);
  }
  ~OperatorsFixture() override {
    events_.detach(sink_id_);
  }

  // A new state over the same database and clock (a restart of the program).
  void rebuild(bool hardware_test = false) {
    auto built = operators::build_operators(seal_key(), "9.9.9", hardware_test, clock_, zone_);
    ASSERT_TRUE(built.has_value()) << built.error();
    ops_ = *built;
  }

  // Adds a person with `pin` sealed under the state's box (no PIN: no sealed value).
  void add_person(const std::string& id, const std::string& name, operators::OperatorRole role,
                  std::optional<std::string> pin, bool active = true) {
    std::optional<std::vector<std::uint8_t>> sealed;
    if (pin) sealed = ops_->seal_box().seal(phc_of(*pin)).value();
    add_person_sealed(id, name, role, sealed, active);
  }
  void add_person_sealed(const std::string& id, const std::string& name, operators::OperatorRole role,
                         const std::optional<std::vector<std::uint8_t>>& sealed, bool active = true) {
    auto locked = store_->lock();
    auto added = locked->execute(
        "INSERT INTO operators (id, name, role, active, pin_sealed, must_change, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 0, '2024-06-01T00:00:00Z', '2024-06-01T00:00:00Z')",
        id, name, std::string(operators::role_text(role)), active, sealed);
    ASSERT_TRUE(added.has_value()) << added.error();
  }
  void set_active(const std::string& id, bool active) {
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute("UPDATE operators SET active = ?2 WHERE id = ?1", id, active).has_value());
  }

  // Signs `id` in as this console would after a PIN check.
  operators::Session sign_in(const std::string& id) {
    auto locked = store_->lock();
    auto person = operators::find_operator(locked.connection(), id, ops_->now_seconds());
    EXPECT_TRUE(person.has_value()) << id;
    return ops_->sign_in(locked.connection(), person.value_or(operators::OperatorRow{}),
                         operators::CheckedBy::console);
  }

  void set_setting(std::string_view key, std::string_view value) {
    auto locked = store_->lock();
    ASSERT_TRUE(
        locked->execute("INSERT OR REPLACE INTO console_settings (key, value) VALUES (?1, ?2)", key, value).has_value());
  }
  std::optional<std::string> setting(std::string_view key) {
    auto locked = store_->lock();
    auto query = locked->prepare("SELECT value FROM console_settings WHERE key = ?1", key);
    if (!query || !query->step().value_or(false)) return std::nullopt;
    return query->column_text(0);
  }

  // The audit log, oldest first.
  std::vector<audit::AuditEntry> audit_entries() {
    auto locked = store_->lock();
    auto newest_first = audit::list(locked.connection(), std::nullopt, std::nullopt, 500);
    return {newest_first.rbegin(), newest_first.rend()};
  }
  std::vector<std::string> audit_actions() {
    std::vector<std::string> actions;
    for (const auto& entry : audit_entries()) actions.push_back(entry.action);
    return actions;
  }

  void advance(std::chrono::nanoseconds by) { clock_.advance(by); }

  core_test::TempFolder folder_{"operators-test"};
  util::ManualClock clock_{util::from_unix_ms(kStartSeconds * 1000)};
  operators::LocalZone zone_;
  std::shared_ptr<vehicle::Store> store_ =
      std::make_shared<vehicle::Store>(open_console_database(folder_ / "console.sqlite"));
  std::shared_ptr<operators::Operators> ops_;
  kernel::EventHub events_;
  EventLog event_log_;
  kernel::EventHub::SinkId sink_id_ = 0;
};

}  // namespace operators_test
