/*
 * Reads the upload state of the console's records with fixed SQL statements and gathers the
 * results in one status object. sync_status takes the store lock, then runs each statement through
 * count_of or newest_text, which turn a failed or unusable result into 0 or none. serialize later
 * builds the JSON from the filled object without touching the store.
 */
#include "station/upload_status.h"

namespace station {
namespace {

// MAX skips NULL, so rows without a synced_at do not matter; when no row has one the result is
// NULL, which newest_text turns into none. Text values compare as text, so the newest is the one
// that sorts last.
constexpr const char* kLastSyncedSql =
    "SELECT MAX(synced_at) FROM (SELECT synced_at FROM vehicle_entries UNION ALL SELECT synced_at FROM vehicle_movements "
    "UNION ALL SELECT synced_at FROM weighments UNION ALL SELECT synced_at FROM unit_wall_ops "
    "UNION ALL SELECT synced_at FROM refinery_ops)";

// The OR makes a weighment with both gross and tare pending add 1, not 2. Three pending canvas
// rows of one flow also add 1.
constexpr const char* kPendingSql =
    "SELECT (SELECT COUNT(*) FROM vehicle_entries WHERE state = 'pending') + (SELECT COUNT(*) FROM vehicle_movements WHERE state = 'pending') "
    "+ (SELECT COUNT(*) FROM weighments WHERE gross_state = 'pending' OR tare_state = 'pending' OR clear_state = 'pending') "
    "+ (SELECT COUNT(*) FROM test_checks WHERE state = 'pending') "
    "+ (SELECT COUNT(*) FROM unit_wall_ops WHERE state = 'pending') "
    "+ (SELECT COUNT(*) FROM refinery_ops WHERE state = 'pending') "
    "+ (SELECT COUNT(DISTINCT flow) FROM canvas_ops WHERE state = 'pending')";

// Canvas rows are counted singly here, so two failed rows of one flow add 2. A weighment whose
// gross failed while its tare is pending is in this count and in the pending one.
constexpr const char* kFailedSql =
    "SELECT (SELECT COUNT(*) FROM vehicle_entries WHERE state = 'failed') + (SELECT COUNT(*) FROM vehicle_movements WHERE state = 'failed') "
    "+ (SELECT COUNT(*) FROM weighments WHERE gross_state = 'failed' OR tare_state = 'failed' OR clear_state = 'failed') "
    "+ (SELECT COUNT(*) FROM test_checks WHERE state = 'failed') "
    "+ (SELECT COUNT(*) FROM unit_wall_ops WHERE state = 'failed') "
    "+ (SELECT COUNT(*) FROM refinery_ops WHERE state = 'failed') "
    "+ (SELECT COUNT(*) FROM canvas_ops WHERE state = 'failed')";

constexpr const char* kTotalSql = "SELECT COUNT(*) FROM vehicle_entries";

std::int64_t count_of(core::Connection& db, const char* sql) {
  auto query = db.prepare(sql);
  if (!query) return 0;
  auto row = query->step();
  // The outer test catches a failed step, the inner one a step that gave no row; both must pass
  // before the column is read.
  if (!row || !*row || query->column_type(0) != core::ValueType::integer) return 0;
  return query->column_int64(0);
}

std::optional<std::string> newest_text(core::Connection& db, const char* sql) {
  auto query = db.prepare(sql);
  if (!query) return std::nullopt;
  auto row = query->step();
  if (!row || !*row || query->column_type(0) != core::ValueType::text) return std::nullopt;
  return query->column_text(0);
}

}  // namespace

nlohmann::ordered_json SyncStatus::serialize() const {
  nlohmann::ordered_json out;
  out["pending"] = pending;
  out["failed"] = failed;
  out["total"] = total;
  out["online"] = online;
  // The key is written even without a message, as an explicit null, so readers find the same set
  // of keys each time.
  out["message"] = message ? nlohmann::ordered_json(*message) : nlohmann::ordered_json(nullptr);
  out["last_synced_at"] = last_synced_at ? nlohmann::ordered_json(*last_synced_at) : nlohmann::ordered_json(nullptr);
  return out;
}

SyncStatus sync_status(vehicle::Store& store, bool online, std::optional<std::string> message) {
  SyncStatus status{.online = online, .message = std::move(message)};
  // Held until the function returns, so no other holder of the lock can change records between the
  // four reads.
  auto locked = store.lock();
  core::Connection& db = locked.connection();
  status.last_synced_at = newest_text(db, kLastSyncedSql);
  status.pending = count_of(db, kPendingSql);
  status.failed = count_of(db, kFailedSql);
  status.total = count_of(db, kTotalSql);
  return status;
}

}  // namespace station
