// File: weighbridge/upload_queues.h
//
// The weighment queues of the upload run (station/upload_run.h), after the vehicle entries and
// movements: every pending gross whose vehicle entry is not on this console or is already synced,
// oldest gross first; then every pending tare, and then every pending clear, of a weighment whose
// gross the server has accepted (a gross accepted earlier in the same run lets its tare and clear
// go in that run). Grosses and tares go as multipart forms with their checks and photos; a clear
// as JSON with its time and reason.
//
// Only a gross this console locked is sent as a weighing: a gross without checks (weighed
// elsewhere) is never posted. A clear made while its gross was on its way is not lost: the gross
// it voids is still accepted by the server, so the clear (kept `local` while the gross was not
// accepted) becomes `pending` in the same mark and is sent after it.
//
// Thread safety: the queues hold no state; the run calls them under the store lock.
//
//   weighbridge::add_upload_queues(uploader);   // setup, after the vehicle queues
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "station/http.h"
#include "station/upload_run.h"

namespace weighbridge {

inline constexpr std::string_view PENDING_GROSS_SQL =
    "SELECT w.client_ref, w.vehicle_entry_id, w.vehicle_client_ref, w.weight_unit, w.gross, w.gross_at, "
    "w.gross_checks, w.gross_photos, w.details FROM weighments w LEFT JOIN vehicle_entries e ON e.client_ref = "
    "w.vehicle_client_ref WHERE w.gross_state = 'pending' AND (e.client_ref IS NULL OR e.state = 'synced') "
    "AND w.gross_checks IS NOT NULL ORDER BY w.gross_at";
inline constexpr std::string_view PENDING_TARE_SQL =
    "SELECT client_ref, tare, tare_at, tare_checks, tare_photos FROM weighments WHERE tare_state = 'pending' AND "
    "gross_state = 'synced' ORDER BY tare_at";
inline constexpr std::string_view PENDING_CLEAR_SQL =
    "SELECT client_ref, cleared_at, clear_reason FROM weighments WHERE clear_state = 'pending' AND gross_state = "
    "'synced' ORDER BY cleared_at";

// `parts` followed by the text part `checks` (when present) and one file part "photo_<position>"
// ("<position>.jpg", image/jpeg) per stored photo whose file can be read; photos that are not a
// stored list add nothing.
std::vector<station::FormPart> weighment_form(const core::AppHandle& app, std::vector<station::FormPart> parts,
                                              const std::optional<std::string>& checks,
                                              const std::optional<std::string>& photos);

class GrossQueue final : public station::UploadQueue {
 public:
  std::vector<std::unique_ptr<station::UploadRecord>> pending(core::Connection& db) const override;
};

class TareQueue final : public station::UploadQueue {
 public:
  std::vector<std::unique_ptr<station::UploadRecord>> pending(core::Connection& db) const override;
};

class ClearQueue final : public station::UploadQueue {
 public:
  std::vector<std::unique_ptr<station::UploadRecord>> pending(core::Connection& db) const override;
};

// Adds the three queues to the run: grosses, tares, clears.
void add_upload_queues(station::Uploader& uploader);

}  // namespace weighbridge
