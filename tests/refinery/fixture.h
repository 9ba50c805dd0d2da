// What the refinery tests share: the server-link fixture (the test server on loopback with this
// console paired, real station settings and key store, a real encrypted console database, a manual
// clock), the Operators state with people who can sign in, a Reader whose issued locks the test
// sets, and a dispatcher with the refinery commands.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/dispatcher.h"
#include "operators/fixture.h"
#include "operators/operators.h"
#include "operators/people.h"
#include "refinery/commands.h"
#include "serial/reader.h"
#include "station/fixture.h"
#include "unitwall/fixture.h"

namespace refinery_test {

using nlohmann::json;

// Tests derive from this and go through call, so a command meets the same states it would find in
// the program. The helpers below set up or read what the commands can't show: people, issued locks
// and stored rows.
class RefineryFixture : public station_test::StationFixture {
 protected:
  // The states are managed before the commands are registered and called. The console is paired
  // first, and people are added last, into the store the base fixture opened.
  RefineryFixture() {
    paired_console();
    settle(station_test::kToken);
    auto built = operators::build_operators(operators_test::seal_key(), "9.9.9", false, clock_,
                                            operators::LocalZone::utc());
    // A constructor can't use ASSERT, so a failed build is only reported here and ops_ stays null.
    EXPECT_TRUE(built.has_value());
    if (built) ops_ = *built;
    states_.manage(ops_);
    states_.manage(reader_);
    // app_ belongs to the fixture, so the shared pointer gets a deleter that does nothing;
    // otherwise it would be deleted twice.
    states_.manage(std::shared_ptr<kernel::App>(&app_, [](kernel::App*) {}));
    refinery::register_commands(dispatcher_);
    add_person("op-ada");
    add_person("op-bo");
  }

  // The id doubles as the name. The person is active and has no PIN.
  void add_person(const std::string& id) {
    auto locked = store_->lock();
    ASSERT_TRUE(locked
                    ->execute("INSERT INTO operators (id, name, role, active, pin_sealed, must_change, created_at, "
                              "updated_at) VALUES (?1, ?1, 'operator', 1, NULL, 0, '2024-06-01T00:00:00Z', "
                              "'2024-06-01T00:00:00Z')",
                              id)
                    .has_value());
  }
  // Needs a person added before. No PIN is passed; the sign-in goes straight to Operators.
  void sign_in(const std::string& id) {
    auto locked = store_->lock();
    auto person = operators::find_operator(locked.connection(), id, ops_->now_seconds());
    ASSERT_TRUE(person.has_value()) << id;
    (void)ops_->sign_in(locked.connection(), *person, operators::CheckedBy::console);
  }
  void sign_out() {
    auto locked = store_->lock();
    (void)ops_->sign_out(locked.connection(), operators::kSignOutManual);
  }

  // Issues `lock` as if the Reader had handed it out now.
  serial::LockedWeight issue(serial::LockedWeight lock) {
    // Starts from the locks already issued, so that a second call keeps the first lock. The time
    // comes from the manual clock in milliseconds, which lets a test age a lock by advancing the
    // clock.
    auto issued = reader_->test_locks();
    issued.emplace_back(static_cast<std::uint64_t>(util::unix_ms(clock_.now())), lock);
    reader_->keep_locks_in(serial::issued_locks_text(issued), {});
    return lock;
  }
  // Only asks: the lock isn't taken, so a test can ask again and again.
  bool still_issued(const serial::LockedWeight& lock) { return reader_->check_lock(lock).has_value(); }
  static serial::LockedWeight bench_lock(double kg) { return unitwall_test::bench_lock(kg); }

  kernel::Answer call(std::string_view name, json args = json::object()) {
    return dispatcher_.call(name, std::move(args));
  }
  // The stored rows of `refinery_ops` by insertion: column name -> text (NULL: "NULL").
  std::vector<std::map<std::string, std::string>> rows() {
    std::vector<std::map<std::string, std::string>> all;
    auto locked = store_->lock();
    // The order of the columns here must match names below, since values are paired with names by
    // position.
    auto query = locked->prepare(
        "SELECT client_ref, kind, lot, path, payload, state, message, created_at, synced_at, locks FROM refinery_ops "
        "ORDER BY rowid");
    const char* names[] = {"client_ref", "kind",       "lot",       "path",  "payload",
                           "state",      "message",    "created_at", "synced_at", "locks"};
    // A failed step ends the loop like the last row does, and a query that can't be prepared gives
    // an empty list.
    while (query && query->step().value_or(false)) {
      std::map<std::string, std::string> row;
      for (int column = 0; column < 10; ++column)
        row[names[column]] = query->column_optional_text(column).value_or("NULL");
      all.push_back(std::move(row));
    }
    return all;
  }
  // Writes a row without the save command, for stored texts it would not produce. With nullopt the
  // locks column is NULL, which differs from the default empty list.
  void insert_op(const std::string& ref, const std::string& kind, const std::string& path, const std::string& state,
                 const std::string& created_at, std::optional<std::string> locks = "[]",
                 const std::string& payload = "{}") {
    auto locked = store_->lock();
    ASSERT_TRUE(locked
                    ->execute("INSERT INTO refinery_ops (client_ref, kind, lot, path, payload, state, created_at, locks) "
                              "VALUES (?1, ?2, 'LOT-1', ?3, ?4, ?5, ?6, ?7)",
                              ref, kind, path, payload, state, created_at, locks)
                    .has_value());
  }

  std::shared_ptr<operators::Operators> ops_;
  // Members are built before the constructor's body runs, so the Reader exists when it is put
  // under management.
  std::shared_ptr<serial::Reader> reader_ = std::make_shared<serial::Reader>(serial::Emit{}, clock_);
  kernel::Dispatcher dispatcher_{states_, events_, 1, 1};
};

}  // namespace refinery_test
