/*
 * Turns waiting outbox rows into upload records and writes each outcome back to its row. A record
 * owns a copy of its action, builds the request from it, and finds the row again by `client_ref`.
 * The row's state steers the flow: pending() picks it by that state, and the two mark methods move
 * it on.
 */
#include "unitwall/upload_queue.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "unitwall/outbox.h"
#include "util/path_segment.h"

namespace unitwall {
namespace {

using json = nlohmann::json;

constexpr std::string_view kLots = "/api/v1/native/unit-wall/lots";

// The path after the lot's segment, by kind; any kind not listed is a run.
std::string_view tail_of(std::string_view kind) {
  if (kind == "unit") return "/units";
  if (kind == "finish") return "/finish-unloading";
  if (kind == "quality") return "/quality";
  if (kind == "vehicles") return "/vehicles";
  if (kind == "seal_open") return "/seal-opening";
  return "/runs";
}

class ActionRecord final : public station::UploadRecord {
 public:
  explicit ActionRecord(UnitWallOp op) : op_(std::move(op)) {}

  util::Result<station::UploadRequest> request(const core::AppHandle&) const override {
    auto path = upload_path(op_.kind, op_.lot);
    if (!path) return util::fail("This action's lot has no code Dravenley can take, so it was not sent.");
    return station::UploadRequest{.path = *std::move(path), .json = op_.payload};
  }

  util::Status mark_accepted(core::Connection& db, const json&, const std::string& accepted_at) const override {
    // Clearing `message` keeps a synced row from still showing the text of an earlier refusal.
    return db.execute(
        "UPDATE unit_wall_ops SET state = 'synced', message = NULL, synced_at = ?2 WHERE client_ref = ?1",
        op_.client_ref, accepted_at);
  }

  util::Status mark_refused(core::Connection& db, const std::string& message) const override {
    // A failed row stays in the unsynced view with its reason, but the state test in pending()
    // passes it over.
    return db.execute("UPDATE unit_wall_ops SET state = 'failed', message = ?2 WHERE client_ref = ?1", op_.client_ref,
                      message);
  }

 private:
  UnitWallOp op_;
};

}  // namespace

std::optional<std::string> upload_path(std::string_view kind, std::string_view lot) {
  // Tested before the lot is looked at, so this kind gets a path even when `lot` is empty.
  if (kind == "lot") return std::string(kLots);
  const std::string segment = util::encode_path_segment(lot);
  // Dots pass through percent-encoding unchanged, so ".." would act as a step up: "lots/../units"
  // resolves to "unit-wall/units". An ordinary lot "A7" of kind "quality" gives
  // ".../lots/A7/quality".
  if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
  return std::string(kLots) + "/" + segment + std::string(tail_of(kind));
}

std::vector<std::unique_ptr<station::UploadRecord>> ActionQueue::pending(core::Connection& db) const {
  std::vector<std::unique_ptr<station::UploadRecord>> out;
  // The list is a temporary that lives as long as the loop, so its actions can be moved into the
  // records; the state is read before the move.
  for (UnitWallOp& op : list_ops(db, true))
    if (op.state == "pending") out.push_back(std::make_unique<ActionRecord>(std::move(op)));
  return out;
}

void add_upload_queue(station::Uploader& uploader) { uploader.add_queue(std::make_shared<ActionQueue>()); }

}  // namespace unitwall
