/*
 * Turns locked scale readings into kept weighings, each under a new id, until a saved action uses
 * them. keep_weights checks the locks, works out the figures, takes the locks and then adds the
 * entry to the shared map. The whole map is mirrored as one JSON text in the cache table, from
 * which restore fills it at the start. The mutex of PrepWeights guards the map and is taken before
 * the store lock.
 */
#include "unitwall/prep_weights.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "util/clock.h"
#include "util/log.h"
#include "util/time_text.h"
#include "util/uuid.h"

namespace unitwall {

using nlohmann::json;

// One lock can carry the scale's weight and the indicator's own gross and tare, and the part name
// chooses among them. Any name other than the two indicator parts gives the lock's weight; an
// indicator figure the lock does not hold is refused.
util::Result<double> PrepLock::part_weight() const {
  std::optional<double> figure = lock.weight;
  if (part == "indicator_gross") figure = lock.indicator_gross;
  if (part == "indicator_tare") figure = lock.indicator_tare;
  if (!figure) return util::fail(std::string(kNoIndicatorWeight));
  return *figure;
}

// Accepts an object with lock and part, or an array of exactly those two in that order. Both forms
// end in the same checks below, and extra members of an object are ignored.
util::Result<PrepLock> prep_lock_from_json(const json& value) {
  const json* lock = nullptr;
  const json* part = nullptr;
  if (value.is_object()) {
    const auto found = value.find("lock");
    if (found == value.end()) return util::fail(std::string("missing field `lock`"));
    const auto named = value.find("part");
    if (named == value.end()) return util::fail(std::string("missing field `part`"));
    lock = &*found;
    part = &*named;
  } else if (value.is_array()) {
    if (value.size() != 2)
      return util::fail(fmt::format("invalid length {}, expected a lock and its part", value.size()));
    lock = &value[0];
    part = &value[1];
  } else {
    return util::fail(std::string("expected a lock and its part"));
  }
  PrepLock read;
  UTIL_ASSIGN_OR_RETURN(read.lock, serial::locked_weight_from_json(*lock));
  if (!part->is_string()) return util::fail(std::string("invalid type for `part`, expected a string"));
  read.part = part->get<std::string>();
  return read;
}

std::string kept_map_text(const KeptMap& kept) {
  json all = json::object();
  for (const auto& [id, weights] : kept)
    all[id] = {{"gross", weights.gross}, {"tare", weights.tare}, {"deductions", weights.deductions}};
  return all.dump();
}

// Reads entries one by one, so a damaged entry costs that weighing and not the others. Text that
// is not a JSON object gives an empty map.
KeptMap kept_map_from_text(std::string_view text) {
  KeptMap kept;
  const json all = json::parse(text, nullptr, false);
  if (!all.is_object()) return kept;
  for (const auto& [id, entry] : all.items()) {
    if (!entry.is_object()) continue;
    const auto gross = entry.find("gross");
    const auto tare = entry.find("tare");
    const auto deductions = entry.find("deductions");
    if (gross == entry.end() || !gross->is_number() || tare == entry.end() || !tare->is_number() ||
        deductions == entry.end() || !deductions->is_array())
      continue;
    KeptWeights weights{gross->get<double>(), tare->get<double>(), {}};
    // One unreadable deduction drops the entry: keeping 2.5 out of [2.5, "x"] would silently lose
    // a weight and upset the matching in take_weights.
    bool readable = true;
    for (const auto& kg : *deductions) {
      if (!kg.is_number()) readable = false;
      else weights.deductions.push_back(kg.get<double>());
    }
    if (readable) kept.emplace(id, std::move(weights));
  }
  return kept;
}

// Replaces the stored map as a whole, so the caller must pass every weighing that is to stay kept.
// It opens no transaction, which lets save_action run it inside its own.
util::Status write_kept(core::Connection& db, const KeptMap& kept) {
  return db.execute(
      "INSERT INTO cache (key, value, saved_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, saved_at = excluded.saved_at",
      kPrepWeightsKey, kept_map_text(kept), util::rfc3339_seconds(util::system_clock().now()));
}

std::shared_ptr<PrepWeights> PrepWeights::restore(vehicle::Store& store) {
  auto prep = std::make_shared<PrepWeights>();
  // Declared before the query so that the statement is destroyed while the store is still locked.
  auto locked = store.lock();
  auto query = locked->prepare("SELECT value FROM cache WHERE key = ?1", kPrepWeightsKey);
  if (!query) return prep;
  const auto row = query->step();
  if (!row || !*row) return prep;
  // Set without the PrepWeights mutex, because no other thread can hold this new object yet.
  prep->kept_ = kept_map_from_text(query->column_text_view(0));
  return prep;
}

namespace {

// Gives back every lock in `taken`, newest first.
void give_back(serial::Reader& reader, const std::vector<const serial::LockedWeight*>& taken) {
  for (auto lock = taken.rbegin(); lock != taken.rend(); ++lock) reader.return_lock(**lock);
}

}  // namespace

util::Result<std::string> keep_weights(serial::Reader& reader, PrepWeights& prep, vehicle::Store& store,
                                       const PrepLock& gross, const PrepLock& tare,
                                       const std::vector<PrepLock>& deductions) {
  // All locks are checked, first in themselves and then for the prep scale, before one is taken. A
  // refusal up to the taking loop therefore has nothing to give back.
  UTIL_RETURN_IF_ERROR(reader.check_lock(gross.lock));
  UTIL_RETURN_IF_ERROR(reader.check_lock(tare.lock));
  for (const auto& deduction : deductions) UTIL_RETURN_IF_ERROR(reader.check_lock(deduction.lock));
  UTIL_RETURN_IF_ERROR(reader.check_lock_scale(gross.lock, serial::Role::prep));
  UTIL_RETURN_IF_ERROR(reader.check_lock_scale(tare.lock, serial::Role::prep));
  for (const auto& deduction : deductions) UTIL_RETURN_IF_ERROR(reader.check_lock_scale(deduction.lock, serial::Role::prep));

  KeptWeights figures;
  UTIL_ASSIGN_OR_RETURN(figures.gross, gross.part_weight());
  UTIL_ASSIGN_OR_RETURN(figures.tare, tare.part_weight());
  for (const auto& deduction : deductions) {
    UTIL_ASSIGN_OR_RETURN(const double kg, deduction.part_weight());
    figures.deductions.push_back(kg);
  }

  // Written so that a figure that is not a number refuses.
  if (!(figures.gross > 0) || figures.tare < 0 || !(figures.tare < figures.gross))
    return util::fail(std::string(kGrossAboveTare));
  // Tare and deductions together must stay below the gross, so that some net weight is left. With
  // gross 1000 and tare 600, deductions of 150 and 200 make 950 and pass, while 150 and 250 make
  // 1000 and refuse.
  double load = 0;
  for (const double kg : figures.deductions) {
    // The negated test refuses zero, negative figures and NaN alike.
    if (!(kg > 0)) return util::fail(std::string(kDeductionsTooHeavy));
    load += kg;
  }
  load += figures.tare;
  if (!(load < figures.gross)) return util::fail(std::string(kDeductionsTooHeavy));

  // Use the locks up; a take that fails gives back those taken before it, so the screen can lock
  // nothing twice and lose nothing.
  std::vector<const serial::LockedWeight*> to_take{&gross.lock};
  // Gross and tare may be two parts of the same lock, which must then be taken once.
  if (!(tare.lock == gross.lock)) to_take.push_back(&tare.lock);
  for (const auto& deduction : deductions) to_take.push_back(&deduction.lock);
  // Holds the locks already taken, in order, for give_back when a later one fails. The pointers
  // refer to the caller's arguments, which outlive this call.
  std::vector<const serial::LockedWeight*> taken;
  for (const auto* lock : to_take) {
    if (auto took = reader.take_lock(*lock); !took) {
      give_back(reader, taken);
      return util::fail(std::move(took).error());
    }
    taken.push_back(lock);
  }

  std::string weighed_id = util::uuid_v4();
  // The mutex comes before the store lock, as in save_action; the opposite order in either place
  // could deadlock the two.
  auto kept = prep.lock();
  // Memory is updated before the database, the reverse of save_action: the locks are already used
  // up, so the weighing must survive a failed write.
  kept->insert_or_assign(weighed_id, std::move(figures));
  auto written = store.with_connection([&](core::Connection& db) { return write_kept(db, kept.map()); });
  // The weighing stays kept in memory; only a restart before the next write would lose it.
  if (!written) util::log_line("The kept prep weights could not be written: {}", written.error());
  return weighed_id;
}

}  // namespace unitwall
