/*
 * Saves new vehicle entries and gate movements and reads them back for listing. A save checks the
 * form and the photos, writes the files into a folder named by a fresh client_ref, and only then
 * inserts the row that names them. A RecordFiles guard, created before the first write, ties
 * folder and row together: leaving the save without keep() deletes the folder, and keep() is
 * called only after the insert has succeeded. The store lock is not held while files are written.
 * Listing turns rows into VehicleEntry values first and then attaches the movements of each with
 * further queries on the same connection.
 */
#include "vehicle/entries.h"

#include <fmt/format.h>

#include <filesystem>
#include <utility>

#include "core/data_folders.h"
#include "json/read.h"
#include "json/write.h"
#include "util/time_text.h"
#include "util/uuid.h"
#include "vehicle/documents.h"
#include "vehicle/entry_checks.h"
#include "vehicle/files.h"

namespace vehicle {
namespace {

// The form as stored: the object as given (anything else counts as an empty one), written with its
// keys in order.
std::string stored_form(const nlohmann::json& form) {
  return json::canonical(form.is_object() ? form : nlohmann::json::object());
}

// Times are whole seconds, so two records can carry the same recorded_at; the listings break such
// ties by rowid.
std::string now_text(const util::Clock& clock) { return util::rfc3339_seconds(clock.now()); }

// The folder of one new record's files, taken away again unless the record is saved: a file is
// kept only beside its row. The folder is named by the record's fresh client_ref, so nothing else
// lives in it.
class RecordFiles {
 public:
  RecordFiles(const core::AppHandle& app, std::string folder) : app_(app), folder_(std::move(folder)) {}
  // A copy would delete the same folder a second time, perhaps after the other one had been told
  // to keep it.
  RecordFiles(const RecordFiles&) = delete;
  RecordFiles& operator=(const RecordFiles&) = delete;
  // Runs on each way out of a save, so a refused attachment or a failed insert also takes away the
  // pictures already written. The error_code overload reports a failed removal without a
  // filesystem exception, which must not leave a destructor; what could not be removed stays on
  // disk.
  ~RecordFiles() {
    if (kept_) return;
    auto path = core::stored_file_path(app_, folder_);
    std::error_code ignored;
    if (path) std::filesystem::remove_all(*path, ignored);
  }

  const std::string& folder() const { return folder_; }
  void keep() { kept_ = true; }

 private:
  const core::AppHandle& app_;
  std::string folder_;
  bool kept_ = false;
};

// Every document read and checked, before any is written.
util::Result<std::vector<CheckedDocument>> check_documents(const std::vector<DocumentIn>& documents) {
  if (documents.size() > MAX_DOCUMENTS) return util::fail(fmt::format("Attach up to {} files.", MAX_DOCUMENTS));
  std::vector<CheckedDocument> checked;
  checked.reserve(documents.size());
  for (const DocumentIn& document : documents) {
    UTIL_ASSIGN_OR_RETURN(std::string bytes, read_document_data(document.name, document.data_url));
    // check_document gets the name the file will be stored under, not the one sent, so the checked
    // name and the stored name cannot differ.
    std::string name = safe_file_name(document.name);
    if (auto refusal = check_document(name, bytes)) return util::fail(*std::move(refusal));
    checked.push_back({std::move(name), std::move(bytes)});
  }
  return checked;
}

nlohmann::json parsed_or_null(std::string_view text) {
  auto parsed = json::parse_value(text);
  return parsed ? *std::move(parsed) : nlohmann::json();
}

std::vector<VehicleMovement> list_movements(core::Connection& db, const std::string& entry_ref) {
  std::vector<VehicleMovement> movements;
  auto query = db.prepare(
      "SELECT client_ref, recorded_at, fields, photos, state, message FROM vehicle_movements WHERE entry_ref = ?1 "
      "ORDER BY recorded_at, rowid",
      entry_ref);
  if (!query) return movements;
  while (true) {
    auto row = query->step();
    // A failed step and the end of the rows both stop the loop, and the movements read so far are
    // still answered.
    if (!row || !*row) break;
    auto ref = query->column_optional_text(0), at = query->column_optional_text(1),
         fields = query->column_optional_text(2), photos = query->column_optional_text(3),
         state = query->column_optional_text(4);
    // These five columns must hold a value or the row is left out; message may be null and is
    // passed on as it is.
    if (!ref || !at || !fields || !photos || !state) continue;
    movements.push_back({*ref, *at, parsed_or_null(*fields), read_photo_files(*photos).value_or(std::vector<PhotoFile>{}),
                         *state, query->column_optional_text(5)});
  }
  return movements;
}

}  // namespace

util::Result<std::string> save_entry(const SaveContext& context, const nlohmann::json& form,
                                     const std::vector<PhotoIn>& photos,
                                     const std::optional<std::vector<DocumentIn>>& documents) {
  if (auto refusal = check_entry_form(form, photos)) return util::fail(*std::move(refusal));
  if (auto refusal = check_required_photos(photos)) return util::fail(*std::move(refusal));

  const std::string client_ref = util::uuid_v7();
  // The guard has to exist before save_photos, which can fail after writing some of the pictures.
  RecordFiles files(context.app, fmt::format("{}/vehicle_entries/{}", core::org_folder(context.app), client_ref));
  UTIL_ASSIGN_OR_RETURN(const auto photo_files, save_photos(context.app, files.folder() + "/photos", photos));

  std::vector<DocumentFile> document_files;
  if (documents && !documents->empty()) {
    // The pictures are already on disk at this point, so a refused attachment relies on the guard
    // to remove them.
    UTIL_ASSIGN_OR_RETURN(const auto checked, check_documents(*documents));
    UTIL_ASSIGN_OR_RETURN(document_files, save_documents(context.app, files.folder() + "/attachments", checked));
  }

  // Locked only now that the files are written, so disk work does not hold up other users of the
  // store. `locked` is declared after `files` and is therefore destroyed first: after a failed
  // insert the folder is deleted once the lock handle is gone.
  auto locked = context.store.lock();
  // The statement names no state, so the column's default fills it; the listing skips rows whose
  // state is null.
  auto inserted = locked->execute(
      "INSERT INTO vehicle_entries (client_ref, recorded_at, fields, photos, documents) VALUES (?1, ?2, ?3, ?4, ?5)",
      client_ref, now_text(context.clock), stored_form(form), photos_json(photo_files),
      documents_json(document_files));
  if (!inserted) return util::fail("The entry could not be saved on this PC.");
  files.keep();
  return client_ref;
}

util::Result<std::string> save_movement(const SaveContext& context, std::string_view entry_ref,
                                        const nlohmann::json& form, const std::vector<PhotoIn>& photos) {
  // Looked up before entry_ref becomes part of a folder path, so a movement's folder is made only
  // below an entry that has a row. A query that fails counts as no such entry.
  const bool entry_here = context.store.with_connection([&](core::Connection& db) {
    auto query = db.prepare("SELECT 1 FROM vehicle_entries WHERE client_ref = ?1", entry_ref);
    return query && query->step().value_or(false);
  });
  if (!entry_here) return util::fail("This vehicle entry is not on this console.");
  if (auto refusal = check_purchase_order(form, true)) return util::fail(*std::move(refusal));
  if (auto refusal = check_required_photos(photos)) return util::fail(*std::move(refusal));

  const std::string client_ref = util::uuid_v7();
  // The guard covers the movement's own subfolder only: a failed movement leaves the entry's
  // pictures and attachments untouched.
  RecordFiles files(context.app,
                    fmt::format("{}/vehicle_entries/{}/movements/{}", core::org_folder(context.app), entry_ref, client_ref));
  UTIL_ASSIGN_OR_RETURN(const auto photo_files, save_photos(context.app, files.folder(), photos));

  auto locked = context.store.lock();
  auto inserted = locked->execute(
      "INSERT INTO vehicle_movements (client_ref, entry_ref, recorded_at, fields, photos) VALUES (?1, ?2, ?3, ?4, ?5)",
      client_ref, entry_ref, now_text(context.clock), stored_form(form),
      photos_json(photo_files));
  if (!inserted) return util::fail("The movement could not be saved on this PC.");
  files.keep();
  return client_ref;
}

std::vector<VehicleEntry> list_vehicle_entries(core::Connection& db, const std::optional<std::string>& client_ref) {
  std::vector<VehicleEntry> entries;
  // A null ?1 selects all entries, otherwise just the one. With equal times the later row comes
  // first: rowids 7 and 8 of one second are listed as 8, 7. The limit applies before the loop
  // leaves out incomplete rows, so fewer than ENTRY_LIST_LIMIT entries can come back although more
  // are stored.
  auto query = db.prepare(
      "SELECT client_ref, recorded_at, fields, photos, state, server_id, message, gate_pass, documents "
      "FROM vehicle_entries WHERE ?1 IS NULL OR client_ref = ?1 ORDER BY recorded_at DESC, rowid DESC LIMIT ?2",
      client_ref, static_cast<std::int64_t>(ENTRY_LIST_LIMIT));
  if (!query) return entries;
  while (true) {
    auto row = query->step();
    if (!row || !*row) break;
    auto ref = query->column_optional_text(0), at = query->column_optional_text(1),
         fields = query->column_optional_text(2), photos = query->column_optional_text(3),
         state = query->column_optional_text(4), documents = query->column_optional_text(8);
    if (!ref || !at || !fields || !photos || !state || !documents) continue;
    VehicleEntry entry;
    entry.client_ref = *ref;
    entry.recorded_at = *at;
    entry.fields = parsed_or_null(*fields);
    entry.photos = read_photo_files(*photos).value_or(std::vector<PhotoFile>{});
    entry.state = *state;
    entry.server_id = query->column_optional_text(5);
    entry.message = query->column_optional_text(6);
    entry.gate_pass = query->column_optional_text(7);
    entry.documents = read_document_files(*documents).value_or(std::vector<DocumentFile>{});
    entries.push_back(std::move(entry));
  }
  // One query per entry, made after the rows are read: 300 entries take 301 queries in all.
  for (auto& entry : entries) entry.movements = list_movements(db, entry.client_ref);
  return entries;
}

}  // namespace vehicle
