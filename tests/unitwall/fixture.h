// What the unit-wall tests share: the operators' fixture (a real encrypted console database, a
// manual clock, a person who can sign in), a Reader whose issued locks the test sets, the prep
// weights and a dispatcher with the unit-wall commands.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/dispatcher.h"
#include "operators/fixture.h"
#include "serial/reader.h"
#include "unitwall/commands.h"
#include "unitwall/outbox.h"
#include "unitwall/prep_weights.h"
#include "util/uuid.h"

namespace unitwall_test {

using nlohmann::json;

// A lock as the Reader would hand it out for the bench scale.
inline serial::LockedWeight bench_lock(double weight, std::optional<double> tare = std::nullopt,
                                       std::optional<double> gross = std::nullopt) {
  serial::LockedWeight lock;
  lock.weight = weight;
  lock.unit = "kg";
  lock.at = 1'717'416'000;
  lock.lock_id = util::uuid_v4();
  lock.value = std::to_string(weight);
  lock.value_unit = "kg";
  lock.mode = tare ? "N" : "G";
  lock.device_id = "bench";
  lock.config_hash = "hash-bench";
  lock.operator_id = "op-ada";
  lock.indicator_tare = tare;
  lock.indicator_gross = gross;
  return lock;
}

class UnitWallFixture : public operators_test::OperatorsFixture {
 protected:
  static serial::LockedWeight bench_lock(double weight, std::optional<double> tare = std::nullopt,
                                         std::optional<double> gross = std::nullopt) {
    return unitwall_test::bench_lock(weight, tare, gross);
  }
  UnitWallFixture() {
    unitwall::register_commands(dispatcher_);
    states_.manage(store_);
    states_.manage(ops_);
    states_.manage(reader_);
    states_.manage(prep_);
    reader_->set_followed(serial::Role::prep, "bench");  // the scale bench_lock's locks come from
    add_person("op-ada", "Ada", operators::OperatorRole::operator_, "111111");
  }

  // Issues `lock` as if the Reader had handed it out now.
  serial::LockedWeight issue(serial::LockedWeight lock) {
    issued_ = reader_->test_locks();
    issued_.emplace_back(static_cast<std::uint64_t>(util::unix_ms(clock_.now())), lock);
    reader_->keep_locks_in(serial::issued_locks_text(issued_), {});
    return lock;
  }
  bool still_issued(const serial::LockedWeight& lock) { return reader_->check_lock(lock).has_value(); }

  static json prep_lock(const serial::LockedWeight& lock, const char* part = "weight") {
    return {{"lock", serial::to_json(lock)}, {"part", part}};
  }

  kernel::Answer call(std::string_view name, json args) { return dispatcher_.call(name, std::move(args)); }

  // keep_prep_weights with gross and tare from one net lock, as the bench scale locks them.
  std::string keep(double gross, double tare, std::vector<double> deductions = {}) {
    const auto net = issue(bench_lock(gross - tare, tare, gross));
    json scale_deductions = json::array();
    for (const double kg : deductions) scale_deductions.push_back(prep_lock(issue(bench_lock(kg))));
    const auto answer = call("keep_prep_weights", {{"gross", prep_lock(net, "indicator_gross")},
                                                   {"tare", prep_lock(net, "indicator_tare")},
                                                   {"deductions", scale_deductions}});
    EXPECT_TRUE(answer.ok) << answer.sentence;
    return answer.ok ? json::parse(answer.json).get<std::string>() : std::string();
  }

  // The stored rows, oldest first: client_ref, kind, lot, payload text, state, created_at.
  std::vector<std::vector<std::string>> rows() {
    std::vector<std::vector<std::string>> all;
    auto locked = store_->lock();
    auto query = locked->prepare(
        "SELECT client_ref, kind, lot, payload, state, created_at FROM unit_wall_ops ORDER BY rowid");
    EXPECT_TRUE(query.has_value());
    while (query && query->step().value_or(false)) {
      std::vector<std::string> row;
      for (int column = 0; column < 6; ++column) row.push_back(query->column_text(column));
      all.push_back(std::move(row));
    }
    return all;
  }
  void insert_row(const std::string& ref, const std::string& state, const std::string& created_at,
                  const std::string& payload = "{}", std::optional<std::string> message = std::nullopt) {
    auto locked = store_->lock();
    ASSERT_TRUE(locked
                    ->execute("INSERT INTO unit_wall_ops (client_ref, kind, lot, payload, state, message, created_at) "
                              "VALUES (?1, 'unit', 'LOT-1', ?2, ?3, ?4, ?5)",
                              ref, payload, state, message, created_at)
                    .has_value());
  }

  std::vector<serial::IssuedLock> issued_;
  std::shared_ptr<serial::Reader> reader_ = std::make_shared<serial::Reader>(serial::Emit{}, clock_);
  std::shared_ptr<unitwall::PrepWeights> prep_ = std::make_shared<unitwall::PrepWeights>();
  kernel::States states_;
  kernel::Dispatcher dispatcher_{states_, events_, 1, 1};
};

}  // namespace unitwall_test
