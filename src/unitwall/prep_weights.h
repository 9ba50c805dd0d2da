// File: unitwall/prep_weights.h
//
// The bench-scale weights of a unit before its action is saved. The Material Preparation screen
// locks readings on the `prep` scale (serial::Reader::lock_weight) and hands them back as PrepLocks;
// keep_prep_weights checks them, uses them up and keeps the figures under a new `weighed_id`. A unit
// or run action that names that id gets its gross, tare and scale deductions from here
// (unitwall/outbox.h), never from the screen.
//
// Kept weights outlive a restart: every change of the map is written to the `cache` row
// "prep-weights", and restore() reads it back at start-up, so locks that were used up for a weighing
// are never lost with the process.
//
// Thread safety: PrepWeights is an application state; its map sits behind its own mutex. Lock
// order: the PrepWeights mutex may be held while the vehicle::Store lock is taken, never the other
// way round. keep_weights takes the Reader's locks before it takes the PrepWeights mutex.
//
//   auto id = unitwall::keep_weights(reader, prep, store, gross, tare, deductions);   // the weighed_id
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/connection.h"
#include "serial/locked_weight.h"
#include "serial/reader.h"
#include "util/result.h"
#include "vehicle/store.h"

namespace unitwall {

inline constexpr std::string_view kNoIndicatorWeight = "The indicator didn't send that weight. Lock it again.";
inline constexpr std::string_view kGrossAboveTare = "The gross must be above the tare.";
inline constexpr std::string_view kDeductionsTooHeavy = "The tare and impurities take more than the gross weight.";
// The `cache` row the kept weights are written to.
inline constexpr std::string_view kPrepWeightsKey = "prep-weights";

// One weight of a lock as the screen names it: `part` "indicator_gross" or "indicator_tare" names
// that indicator figure; any other text (the screens send "weight") the lock's `weight`.
struct PrepLock {
  serial::LockedWeight lock;
  std::string part;

  // The kilograms `part` names; kNoIndicatorWeight when the lock does not carry that figure.
  [[nodiscard]] util::Result<double> part_weight() const;
};

// From {"lock", "part"} (both required, other members passed over) or from [lock, part]. Fails
// with a short cause for any other shape, a lock that cannot be read or a part that is not text.
[[nodiscard]] util::Result<PrepLock> prep_lock_from_json(const nlohmann::json& value);

// The figures of one weighing, in kilograms; `deductions` are the scale-weighed impurities in the
// order the screen gave them.
struct KeptWeights {
  double gross = 0;
  double tare = 0;
  std::vector<double> deductions;

  friend bool operator==(const KeptWeights&, const KeptWeights&) = default;
};

using KeptMap = std::map<std::string, KeptWeights, std::less<>>;

// The stored text of a map: {"<weighed_id>": {"gross", "tare", "deductions"}, ...}.
std::string kept_map_text(const KeptMap& kept);
// A map from stored text; text that is not such a map gives an empty map, a bad entry is left out.
KeptMap kept_map_from_text(std::string_view text);

// Writes `kept` to the "prep-weights" row. REQUIRES: the store lock is held (db is its connection).
[[nodiscard]] util::Status write_kept(core::Connection& db, const KeptMap& kept);

class PrepWeights {
 public:
  // The map under the mutex; the lock is released when the handle goes.
  class Locked {
   public:
    KeptMap& map() { return owner_.kept_; }
    KeptMap* operator->() { return &owner_.kept_; }

   private:
    friend class PrepWeights;
    explicit Locked(PrepWeights& owner) : owner_(owner), lock_(owner.mutex_) {}
    PrepWeights& owner_;
    std::unique_lock<std::mutex> lock_;
  };

  Locked lock() { return Locked(*this); }

  // The weights kept before the last stop, from the "prep-weights" row of `store`; none when there
  // is no such row or it cannot be read.
  static std::shared_ptr<PrepWeights> restore(vehicle::Store& store);

 private:
  std::mutex mutex_;
  KeptMap kept_;  // guarded by mutex_
};

// The keep_prep_weights body: checks every lock (nothing changes on a refusal), takes the figures,
// checks gross > tare >= 0 and tare + deductions < gross, uses the locks up (a lock that carries
// both the gross and the tare is taken once) and keeps the figures under a new version 4 UUID,
// which it answers. When a take fails, the locks this call already took are given back and the
// Reader's sentence is the answer. REQUIRES: neither the store lock nor the PrepWeights mutex is held.
[[nodiscard]] util::Result<std::string> keep_weights(serial::Reader& reader, PrepWeights& prep, vehicle::Store& store,
                                                     const PrepLock& gross, const PrepLock& tare,
                                                     const std::vector<PrepLock>& deductions);

}  // namespace unitwall
