#include "refinery/upload_queue.h"

#include <nlohmann/json.hpp>

#include "canvas/failed.h"
#include "refinery/actions.h"
#include "refinery/outbox.h"

namespace refinery {
namespace {

using json = nlohmann::json;

// A lot made on this console is known by "ref:" and the client_ref of its `lot` action until the
// server accepts that action with the lot's code; then its canvas follows the code.
constexpr std::string_view kLocalLotPrefix = "ref:";

constexpr std::string_view kNotARefineryPath =
    "This action's address is not one of Dravenley's refinery addresses, so it was not sent.";

bool is_text(const core::Statement& row, int column) { return row.column_type(column) == core::ValueType::text; }

class ActionRecord final : public station::UploadRecord {
 public:
  static std::unique_ptr<ActionRecord> read(const core::Statement& row) {
    for (const int column : {0, 1, 2, 3})
      if (!is_text(row, column)) return nullptr;
    auto record = std::make_unique<ActionRecord>();
    record->client_ref_ = row.column_text(0);
    record->path_ = row.column_text(1);
    record->payload_ = row.column_text(2);
    record->kind_ = row.column_text(3);
    return record;
  }

  util::Result<station::UploadRequest> request(const core::AppHandle&) const override {
    if (!is_sendable_path(path_)) return util::fail(std::string(kNotARefineryPath));
    json body = json::parse(payload_, nullptr, false);
    if (body.is_discarded()) body = nullptr;
    return station::UploadRequest{.path = path_, .json = std::move(body)};
  }

  util::Status mark_accepted(core::Connection& db, const json& data, const std::string& accepted_at) const override {
    UTIL_RETURN_IF_ERROR(db.execute(
        "UPDATE refinery_ops SET state = 'synced', message = NULL, synced_at = ?2 WHERE client_ref = ?1", client_ref_,
        accepted_at));
    if (kind_ != "lot" || !data.is_object()) return util::ok();
    const auto code = data.find("code");
    if (code == data.end() || !code->is_string()) return util::ok();
    // The server holds the lot now, so the action stays synced even when its canvas cannot move:
    // the rename rolls itself back and the canvas stays reachable under its local key.
    (void)canvas::rename_lot_key(db, std::string(kLocalLotPrefix) + client_ref_, code->get_ref<const std::string&>());
    return util::ok();
  }

  util::Status mark_refused(core::Connection& db, const std::string& message) const override {
    return db.execute("UPDATE refinery_ops SET state = 'failed', message = ?2 WHERE client_ref = ?1", client_ref_,
                      message);
  }

 private:
  std::string client_ref_, path_, payload_, kind_;
};

}  // namespace

bool is_sendable_path(std::string_view path) {
  if (!path.starts_with(kRefineryApi)) return false;
  if (path.find_first_of("?#\\") != std::string_view::npos) return false;
  for (const std::string_view segment : path_segments(path))
    if (segment == "." || segment == "..") return false;
  return true;
}

std::vector<std::unique_ptr<station::UploadRecord>> ActionQueue::pending(core::Connection& db) const {
  std::vector<std::unique_ptr<station::UploadRecord>> out;
  auto query = db.prepare(kPendingActionsSql);
  if (!query) return out;
  while (true) {
    const auto row = query->step();
    if (!row || !*row) break;
    if (auto record = ActionRecord::read(*query)) out.push_back(std::move(record));
  }
  return out;
}

void add_upload_queue(station::Uploader& uploader) { uploader.add_queue(std::make_shared<ActionQueue>()); }

}  // namespace refinery
