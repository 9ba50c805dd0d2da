// File: vehicle/upload_queues.h
//
// The first two queues of the upload run (station/upload_run.h): every pending vehicle entry, in
// the order it was recorded, with its form, photos and documents; then every pending gate movement
// whose entry the server has accepted (an entry accepted earlier in the same run lets its
// movements go in that run). A movement of an entry that is still pending or was refused waits.
//
// An accepted entry keeps the server's id (`vehicle_entry_id`) and its gate pass number
// (`formatted_vehicle_entry_id`, else `number`, kept only when it is text) beside the synced mark.
// A movement is posted under its entry's `client_ref`, put into the path as one percent-encoded
// segment; a movement whose entry reference cannot be one segment stays pending, unsent.
//
// Thread safety: the queues hold no state; the run calls them under the store lock.
//
//   uploader.add_queue(std::make_shared<vehicle::EntryQueue>());
//   uploader.add_queue(std::make_shared<vehicle::MovementQueue>());
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/connection.h"
#include "station/upload_run.h"

namespace vehicle {

// A pending row as the queues read it: for an entry `documents` in `extra`, for a movement
// `entry_ref`.
struct PendingRow {
  std::string client_ref;
  std::string recorded_at;
  std::string fields;
  std::string photos;
  std::optional<std::string> extra;
};

inline constexpr std::string_view kPendingEntriesSql =
    "SELECT client_ref, recorded_at, fields, photos, documents FROM vehicle_entries WHERE state = 'pending' ORDER BY recorded_at";
inline constexpr std::string_view kPendingMovementsSql =
    "SELECT m.client_ref, m.recorded_at, m.fields, m.photos, m.entry_ref FROM vehicle_movements m "
    "JOIN vehicle_entries e ON e.client_ref = m.entry_ref "
    "WHERE m.state = 'pending' AND e.state = 'synced' ORDER BY m.recorded_at";

// Runs `sql` on `db` (the caller holds the store lock) and reads every row: four texts and an
// optional fifth. A statement that fails gives no rows; a row with another type is left out.
std::vector<PendingRow> query_pending_entries(core::Connection& db, std::string_view sql);

class EntryQueue final : public station::UploadQueue {
 public:
  std::vector<std::unique_ptr<station::UploadRecord>> pending(core::Connection& db) const override;
};

class MovementQueue final : public station::UploadQueue {
 public:
  std::vector<std::unique_ptr<station::UploadRecord>> pending(core::Connection& db) const override;
};

// Adds both queues to the run, entries first.
void add_upload_queues(station::Uploader& uploader);

}  // namespace vehicle
