/*
 * Turns pending rows of the weighments table into upload requests and writes the outcome back to
 * the same rows. Each queue runs its query through station::read_queue, which gives record
 * objects; a record builds its request from values copied out of its row and later marks that row
 * by client_ref. Marking a gross synced is what makes its tare and clear eligible, since their
 * queries ask for that state. The read functions address columns by number, so they must change
 * together with the queries in the header.
 */
#include "weighbridge/upload_queues.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/bounded.h"
#include "core/data_folders.h"
#include "json/write.h"
#include "platform/file_io.h"
#include "station/upload_sender.h"
#include "util/number_text.h"
#include "weighbridge/photos.h"

namespace weighbridge {
namespace {

using json = nlohmann::json;
using station::FormPart;

// A stored photo is read whole into its part; larger files are not sent.
constexpr std::size_t kMaxPhotoBytes = 64 * 1024 * 1024;

// Leaves file_name and content_type at their defaults; only the photo parts in weighment_form set
// them.
FormPart text_part(std::string name, std::string content) { return {.name = std::move(name), .content = std::move(content)}; }

bool is_text(const core::Statement& row, int column) { return row.column_type(column) == core::ValueType::text; }
// Both numeric types pass, so a weight stored as the integer 12000 is read as well as 12000.5.
bool is_number(const core::Statement& row, int column) {
  return row.column_type(column) == core::ValueType::real || row.column_type(column) == core::ValueType::integer;
}
bool is_text_or_null(const core::Statement& row, int column) { return is_text(row, column) || row.column_is_null(column); }

// The path of a later step of the weighment (`tare`, `clear`) under its client_ref as one path
// segment; when that cannot be one, the sentence that says so.
util::Result<std::string> step_path(const std::string& client_ref, std::string_view step) {
  // The segment is made before the path is put together, so the reference stays one part of it: a
  // segment a1 with the step tare gives /api/v1/native/weighments/a1/tare.
  const auto segment = station::path_segment(client_ref);
  if (!segment) {
    return util::fail(fmt::format("This weighment has a reference Dravenley can't take, so its {} was not sent.",
                                  step == "clear" ? "clearing" : step));
  }
  return "/api/v1/native/weighments/" + *segment + "/" + std::string(step);
}

// The marks of one step of a weighment, by its state column (`gross`, `tare` or `clear` and "_state").
util::Status mark_step_synced(core::Connection& db, std::string_view step, const std::string& client_ref,
                              const std::string& accepted_at) {
  // A column name can't be a bound value, so the step is joined into the SQL; the callers pass the
  // literals "tare" and "clear". The message is emptied because it may still hold the text of an
  // earlier refusal.
  return db.execute("UPDATE weighments SET " + std::string(step) +
                        "_state = 'synced', message = NULL, synced_at = ?2 WHERE client_ref = ?1",
                    client_ref, accepted_at);
}

util::Status mark_step_failed(core::Connection& db, std::string_view step, const std::string& client_ref,
                              const std::string& message) {
  // The state leaves 'pending', so the queue's query no longer selects the row. The three steps
  // share one message column, so a later mark of any step replaces this text.
  return db.execute("UPDATE weighments SET " + std::string(step) + "_state = 'failed', message = ?2 WHERE client_ref = ?1",
                    client_ref, message);
}

// One pending gross. It is posted to the collection path with its client_ref as a form field,
// while a tare or a clear names its weighment in the path.
class GrossRecord final : public station::UploadRecord {
 public:
  static std::unique_ptr<GrossRecord> read(const core::Statement& row) {
    // Column numbers follow PENDING_GROSS_SQL. Both vehicle references, the checks and the photos
    // may be null; the other five columns must hold a value of the right type. A row that breaks
    // this gives a null pointer before anything is copied.
    if (!is_text(row, 0) || !is_text_or_null(row, 1) || !is_text_or_null(row, 2) || !is_text(row, 3) ||
        !is_number(row, 4) || !is_text(row, 5) || !is_text_or_null(row, 6) || !is_text_or_null(row, 7) ||
        !is_text(row, 8)) {
      return nullptr;
    }
    auto record = std::make_unique<GrossRecord>();
    record->client_ref_ = row.column_text(0);
    record->vehicle_entry_id_ = row.column_optional_text(1);
    record->vehicle_client_ref_ = row.column_optional_text(2);
    record->weight_unit_ = row.column_text(3);
    record->gross_ = row.column_double(4);
    record->gross_at_ = row.column_text(5);
    record->checks_ = row.column_optional_text(6);
    record->photos_ = row.column_optional_text(7);
    record->details_ = row.column_text(8);
    return record;
  }

  util::Result<station::UploadRequest> request(const core::AppHandle& app) const override {
    std::vector<FormPart> parts;
    parts.push_back(text_part("client_ref", client_ref_));
    parts.push_back(text_part("gross_weight_kg", util::shortest_decimal(gross_)));
    parts.push_back(text_part("weight_unit", weight_unit_));
    parts.push_back(text_part("weighed_at", gross_at_));
    // The details are optional extras: stored text that is not a JSON object adds no parts and
    // does not stop the gross. The leading :: is needed because json alone means the
    // nlohmann::json alias here.
    const json details = ::json::read_stored(details_);
    if (details.is_object()) {
      for (const char* key : {"invoice_weight", "invoice_weight_unit", "waybill_number"}) {
        const auto found = details.find(key);
        if (found == details.end()) continue;
        // An empty text, a null, a boolean or a nested value adds no part. Details of
        // {"invoice_weight": 12000, "waybill_number": ""} therefore add one part, invoice_weight.
        if (found->is_string() && !found->get_ref<const std::string&>().empty()) {
          parts.push_back(text_part(key, found->get<std::string>()));
        } else if (found->is_number()) {
          parts.push_back(text_part(key, ::json::canonical(*found)));
        }
      }
    }
    if (vehicle_entry_id_) parts.push_back(text_part("vehicle_entry_id", *vehicle_entry_id_));
    if (vehicle_client_ref_) parts.push_back(text_part("vehicle_client_ref", *vehicle_client_ref_));
    return station::UploadRequest{.path = "/api/v1/native/weighments",
                                  .form = weighment_form(app, std::move(parts), checks_, photos_)};
  }

  // Does not use mark_step_synced, because a gross also stores the server's id and may release a
  // waiting clear. One UPDATE does it all, so the row is never left with a synced gross and a
  // clear still `local`.
  util::Status mark_accepted(core::Connection& db, const json& data, const std::string& accepted_at) const override {
    // Stays empty when the reply is not an object; the gross is marked synced all the same.
    std::optional<std::string> server_id;
    if (data.is_object()) {
      const auto found = data.find("weighbridge_id");
      server_id = station::value_text(found == data.end() ? nullptr : &*found);
    }
    // A clear made while this gross was on its way was kept `local` (the server had no gross to
    // clear); now the server has it, so the clear is sent after it.
    return db.execute(
        "UPDATE weighments SET gross_state = 'synced', server_id = ?2, message = NULL, synced_at = ?3,\n"
        "clear_state = CASE WHEN clear_state = 'local' THEN 'pending' ELSE clear_state END WHERE client_ref = ?1",
        client_ref_, server_id, accepted_at);
  }

  // Only the gross state and the message change. A tare or clear of this weighment keeps its state
  // and is not selected for sending while the gross is not 'synced'.
  util::Status mark_refused(core::Connection& db, const std::string& message) const override {
    return mark_step_failed(db, "gross", client_ref_, message);
  }

 private:
  std::string client_ref_;
  std::optional<std::string> vehicle_entry_id_, vehicle_client_ref_;
  std::string weight_unit_;
  double gross_ = 0;
  std::string gross_at_;
  // Kept as the stored text: the checks go out unparsed as one part, while the photo list is
  // parsed in weighment_form.
  std::optional<std::string> checks_, photos_;
  std::string details_;
};

class TareRecord final : public station::UploadRecord {
 public:
  static std::unique_ptr<TareRecord> read(const core::Statement& row) {
    // Column numbers follow PENDING_TARE_SQL. The weight and its time must be there; checks and
    // photos may be null.
    if (!is_text(row, 0) || !is_number(row, 1) || !is_text(row, 2) || !is_text_or_null(row, 3) ||
        !is_text_or_null(row, 4)) {
      return nullptr;
    }
    auto record = std::make_unique<TareRecord>();
    record->client_ref_ = row.column_text(0);
    record->tare_ = row.column_double(1);
    record->tare_at_ = row.column_text(2);
    record->checks_ = row.column_optional_text(3);
    record->photos_ = row.column_optional_text(4);
    return record;
  }

  util::Result<station::UploadRequest> request(const core::AppHandle& app) const override {
    // Comes first so that a reference that can't be a path segment ends the request before any
    // photo is read from disk.
    UTIL_ASSIGN_OR_RETURN(std::string path, step_path(client_ref_, "tare"));
    std::vector<FormPart> parts;
    parts.push_back(text_part("tare_weight_kg", util::shortest_decimal(tare_)));
    parts.push_back(text_part("weighed_at", tare_at_));
    return station::UploadRequest{.path = std::move(path), .form = weighment_form(app, std::move(parts), checks_, photos_)};
  }

  // The reply's data is ignored: the server's id is stored when the gross is accepted.
  util::Status mark_accepted(core::Connection& db, const json&, const std::string& accepted_at) const override {
    return mark_step_synced(db, "tare", client_ref_, accepted_at);
  }

  util::Status mark_refused(core::Connection& db, const std::string& message) const override {
    return mark_step_failed(db, "tare", client_ref_, message);
  }

 private:
  std::string client_ref_;
  double tare_ = 0;
  std::string tare_at_;
  std::optional<std::string> checks_, photos_;
};

class ClearRecord final : public station::UploadRecord {
 public:
  static std::unique_ptr<ClearRecord> read(const core::Statement& row) {
    // The time and the reason are both required, so a clear with a null in either gives no record.
    if (!is_text(row, 0) || !is_text(row, 1) || !is_text(row, 2)) return nullptr;
    auto record = std::make_unique<ClearRecord>();
    record->client_ref_ = row.column_text(0);
    record->cleared_at_ = row.column_text(1);
    record->reason_ = row.column_text(2);
    return record;
  }

  // The app handle goes unused because a clear has no photos to find on disk.
  util::Result<station::UploadRequest> request(const core::AppHandle&) const override {
    UTIL_ASSIGN_OR_RETURN(std::string path, step_path(client_ref_, "clear"));
    // Two members, written in key order: cleared_at, reason.
    return station::UploadRequest{.path = std::move(path), .json = json{{"cleared_at", cleared_at_}, {"reason", reason_}}};
  }

  util::Status mark_accepted(core::Connection& db, const json&, const std::string& accepted_at) const override {
    return mark_step_synced(db, "clear", client_ref_, accepted_at);
  }

  util::Status mark_refused(core::Connection& db, const std::string& message) const override {
    return mark_step_failed(db, "clear", client_ref_, message);
  }

 private:
  std::string client_ref_, cleared_at_, reason_;
};

}  // namespace

// Takes the parts by value and appends to them, so the caller's own fields stay in front, then the
// checks, then the photos in their stored order.
std::vector<FormPart> weighment_form(const core::AppHandle& app, std::vector<FormPart> parts,
                                     const std::optional<std::string>& checks, const std::optional<std::string>& photos) {
  if (checks) parts.push_back(text_part("checks", *checks));
  if (!photos) return parts;
  // value_or returns the list by value, which keeps it alive for the whole loop; a reference into
  // the temporary result could dangle.
  for (const SavedPhoto& photo : saved_photos_from_text(*photos).value_or(std::vector<SavedPhoto>{})) {
    const auto path = core::stored_file_path(app, photo.file);
    // A photo whose path or bytes can't be had is skipped and the form goes on with the rest, so a
    // lost or oversized picture does not hold back the weight.
    if (!path) continue;
    auto bytes = platform::read_regular_file(*path, kMaxPhotoBytes);
    if (!bytes) continue;
    // A photo with the position front becomes the part photo_front with the file name front.jpg.
    parts.push_back({.name = "photo_" + photo.position,
                     .content = *std::move(bytes),
                     .file_name = photo.position + ".jpg",
                     .content_type = "image/jpeg"});
  }
  return parts;
}

// The record type and the query belong together, as read relies on the column order of exactly
// this query. The same holds for the two queues below.
std::vector<std::unique_ptr<station::UploadRecord>> GrossQueue::pending(core::Connection& db) const {
  return station::read_queue<GrossRecord>(db, PENDING_GROSS_SQL);
}

std::vector<std::unique_ptr<station::UploadRecord>> TareQueue::pending(core::Connection& db) const {
  return station::read_queue<TareRecord>(db, PENDING_TARE_SQL);
}

std::vector<std::unique_ptr<station::UploadRecord>> ClearQueue::pending(core::Connection& db) const {
  return station::read_queue<ClearRecord>(db, PENDING_CLEAR_SQL);
}

// Grosses are added first because the other two queries select only rows whose gross is already
// synced; added later, a newly accepted gross would leave its tare and clear for another run.
void add_upload_queues(station::Uploader& uploader) {
  uploader.add_queue(std::make_shared<GrossQueue>());
  uploader.add_queue(std::make_shared<TareQueue>());
  uploader.add_queue(std::make_shared<ClearQueue>());
}

}  // namespace weighbridge
