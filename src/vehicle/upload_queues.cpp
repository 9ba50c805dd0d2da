/*
 * Reads pending rows from the database and wraps each in a record object that can build its
 * request and later write the outcome back. Both queues use the same row reader and the same
 * wrapping, and differ in their SQL and record type. The `state` column carries control between
 * them: 'pending' puts a row in a queue, 'synced' on an entry opens the way for its movements, and
 * 'failed' keeps a row out until `retry_upload` resets it.
 */
#include "vehicle/upload_queues.h"

#include "station/upload_sender.h"
#include "vehicle/upload_forms.h"

namespace vehicle {
namespace {

using json = nlohmann::json;

// The gate pass of an accepted entry: `formatted_vehicle_entry_id` when the answer has it, else
// `number`; kept only when that value is text, as it stands.
std::optional<std::string> gate_pass_of(const json& data) {
  // The fallback depends on the first member being absent, not on its type: {"number":"17"} gives
  // 17, while {"formatted_vehicle_entry_id":null,"number":"17"} gives none.
  if (!data.is_object()) return std::nullopt;
  auto found = data.find("formatted_vehicle_entry_id");
  if (found == data.end()) found = data.find("number");
  if (found == data.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::string> server_id_of(const json& data) {
  if (!data.is_object()) return std::nullopt;
  const auto found = data.find("vehicle_entry_id");
  // An absent member is passed on as a null pointer, so `value_text` alone decides which values
  // count as an id.
  return station::value_text(found == data.end() ? nullptr : &*found);
}

// Owns a copy of its row, so building the request needs no connection; only the two mark methods
// touch the database, through the one handed to them.
class EntryRecord final : public station::UploadRecord {
 public:
  explicit EntryRecord(PendingRow row) : row_(std::move(row)) {}

  util::Result<station::UploadRequest> request(const core::AppHandle& app) const override {
    Form form = record_form(row_.fields, row_.client_ref, row_.recorded_at);
    // An unreadable photo list must not hold the entry back, so it counts as empty and the text
    // parts still go.
    add_photo_parts(form, app, read_photo_files(row_.photos).value_or(std::vector<PhotoFile>{}));
    if (row_.extra)
      add_document_parts(form, app, read_document_files(*row_.extra).value_or(std::vector<DocumentFile>{}));
    return station::UploadRequest{.path = "/api/v1/native/vehicle-entries", .form = std::move(form)};
  }

  util::Status mark_accepted(core::Connection& db, const json& data, const std::string& accepted_at) const override {
    // The placeholders are numbered, so the arguments follow the numbers and not the order in the
    // text: ?3 is the acceptance time and ?4 the gate pass. Clearing `message` removes the reason
    // left by an earlier refusal.
    return db.execute(
        "UPDATE vehicle_entries SET state = 'synced', server_id = ?2, gate_pass = ?4, message = NULL, synced_at = ?3 "
        "WHERE client_ref = ?1",
        row_.client_ref, server_id_of(data), accepted_at, gate_pass_of(data));
  }

  util::Status mark_refused(core::Connection& db, const std::string& message) const override {
    return db.execute("UPDATE vehicle_entries SET state = 'failed', message = ?2 WHERE client_ref = ?1", row_.client_ref,
                      message);
  }

 private:
  PendingRow row_;
};

class MovementRecord final : public station::UploadRecord {
 public:
  explicit MovementRecord(PendingRow row) : row_(std::move(row)) {}

  util::Result<station::UploadRequest> request(const core::AppHandle& app) const override {
    // The entry's reference names one path segment and nothing else.
    const auto entry = row_.extra ? station::path_segment(*row_.extra) : std::nullopt;
    // Failing here, before a form is built, avoids reading photo files for a request that has no
    // usable path. Neither mark method is involved, so this method leaves the row's state alone.
    if (!entry) return util::fail("This movement's vehicle entry has a reference Dravenley can't take, so it was not sent.");
    Form form = record_form(row_.fields, row_.client_ref, row_.recorded_at);
    add_photo_parts(form, app, read_photo_files(row_.photos).value_or(std::vector<PhotoFile>{}));
    return station::UploadRequest{.path = "/api/v1/native/vehicle-entries/" + *entry + "/movements",
                                  .form = std::move(form)};
  }

  // The answer's data is ignored: unlike an entry, a movement keeps no id or pass from the server.
  util::Status mark_accepted(core::Connection& db, const json&, const std::string& accepted_at) const override {
    return db.execute(
        "UPDATE vehicle_movements SET state = 'synced', message = NULL, synced_at = ?2 WHERE client_ref = ?1",
        row_.client_ref, accepted_at);
  }

  util::Status mark_refused(core::Connection& db, const std::string& message) const override {
    return db.execute("UPDATE vehicle_movements SET state = 'failed', message = ?2 WHERE client_ref = ?1",
                      row_.client_ref, message);
  }

 private:
  PendingRow row_;
};

template <class Record>
std::vector<std::unique_ptr<station::UploadRecord>> records_of(std::vector<PendingRow> rows) {
  std::vector<std::unique_ptr<station::UploadRecord>> records;
  records.reserve(rows.size());
  // Each record takes over its row, and the order of the query is kept.
  for (auto& row : rows) records.push_back(std::make_unique<Record>(std::move(row)));
  return records;
}

bool is_text(const core::Statement& query, int column) { return query.column_type(column) == core::ValueType::text; }

}  // namespace

std::vector<PendingRow> query_pending_entries(core::Connection& db, std::string_view sql) {
  std::vector<PendingRow> rows;
  auto query = db.prepare(sql);
  if (!query) return rows;
  for (;;) {
    auto step = query->step();
    // A failure part way drops the rows already read as well, so the caller gets the full result
    // or nothing. Nothing is written here, so the rows keep their state and a later read can find
    // them.
    if (!step) return {};
    if (!*step) break;
    // The column numbers follow the order of the SELECT lists and of `PendingRow`. Only the fifth
    // may be null; a row with an unexpected type is passed over without changing it.
    if (!is_text(*query, 0) || !is_text(*query, 1) || !is_text(*query, 2) || !is_text(*query, 3)) continue;
    if (!query->column_is_null(4) && !is_text(*query, 4)) continue;
    rows.push_back({query->column_text(0), query->column_text(1), query->column_text(2), query->column_text(3),
                    query->column_optional_text(4)});
  }
  return rows;
}

std::vector<std::unique_ptr<station::UploadRecord>> EntryQueue::pending(core::Connection& db) const {
  return records_of<EntryRecord>(query_pending_entries(db, kPendingEntriesSql));
}

std::vector<std::unique_ptr<station::UploadRecord>> MovementQueue::pending(core::Connection& db) const {
  // The join looks at the entries' state at the time of this call, so an entry marked 'synced'
  // just before already lets its movements through.
  return records_of<MovementRecord>(query_pending_entries(db, kPendingMovementsSql));
}

void add_upload_queues(station::Uploader& uploader) {
  // With the order reversed, the movements of an entry accepted in this run would have to wait for
  // another run.
  uploader.add_queue(std::make_shared<EntryQueue>());
  uploader.add_queue(std::make_shared<MovementQueue>());
}

}  // namespace vehicle
