#include "databackup/import.h"

#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <system_error>
#include <vector>

#include "json/bounded.h"
#include "core/data_folders.h"
#include "core/free_space.h"
#include "core/station_config.h"
#include "databackup/archive.h"
#include "databackup/digest.h"
#include "databackup/exports_folder.h"
#include "databackup/rows.h"
#include "json/write.h"
#include "operators/access.h"
#include "platform/file_io.h"
#include "signing/envelope.h"
#include "util/text.h"
#include "util/uuid.h"

namespace databackup {
namespace fs = std::filesystem;

namespace {

constexpr unsigned kImportedFileMode = 0600;

// An export that passed every check that needs no approval: its archive, its opened manifest and
// the name of the console it came from.
struct CheckedExport {
  ZipReader zip;
  signing::Opened opened;
  std::string source_name;
  std::string org_id;  // this console's organization, which the export's matched
};

bool is_zip_name(std::string_view file) {
  if (file.find('/') != std::string_view::npos || file.find('\\') != std::string_view::npos ||
      file.find("..") != std::string_view::npos || file.size() < 4)
    return false;
  std::string ending(file.substr(file.size() - 4));
  for (char& c : ending)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ending == ".zip";
}

util::Result<CheckedExport> checked_export(const core::AppHandle& app, const core::ConsoleSigningKey& key,
                                           std::string_view file) {
  if (!is_zip_name(file)) return util::fail(kChooseZip);
  UTIL_ASSIGN_OR_RETURN(const fs::path folder, exports_folder());
  const fs::path path = folder / fs::path(std::string(file));
  std::error_code error;
  if (!fs::is_regular_file(fs::status(path, error))) return util::fail(kZipNotFound);
  auto zip = ZipReader::open(path);
  if (!zip) return util::fail(zip.error() == OpenFailure::cannot_open ? kZipNotOpened : kNotAZip);
  if (const auto twice = zip->repeated_name())
    return util::fail(fmt::format("The ZIP holds {} twice, so it can't be imported.", *twice));
  auto manifest = zip->read_entry("manifest.json", kManifestLimit);
  if (!manifest) return util::fail(kNotAnExport);
  // A manifest of valid UTF-8 (every export's) is read as it is, without a copy of its text.
  if (!util::is_valid_utf8(*manifest)) *manifest = util::lossy_utf8(*manifest);
  UTIL_ASSIGN_OR_RETURN(auto opened, signing::open(*manifest, signing::kConsoleData,
                                                   signing::to_hex(key.public_key())));
  std::string().swap(*manifest);  // only its values stay
  const auto org_id = console_org_id(core::StationConfig::load(app).last_device);
  if (!org_id) return util::fail(kConnectFirst);
  const nlohmann::json& source = opened.source;
  const auto member = [&](const char* name) {
    return source.is_object() && source.contains(name) ? source.at(name) : nlohmann::json();
  };
  const nlohmann::json their_org = member("org_id");
  if (!their_org.is_string() || their_org.get_ref<const std::string&>() != *org_id)
    return util::fail(kOtherOrganization);
  const nlohmann::json console = member("console");
  std::string source_name = console.is_string() ? console.get<std::string>() : "another console";
  // The rows' JSON texts are read later with a bound: one that passes it is refused here, before
  // anything is written and before anyone is asked to approve.
  const nlohmann::json& payload = opened.payload;
  if (payload.is_object() && payload.contains("tables"))
    if (auto refusal = oversized_json_text(payload.at("tables"))) return util::fail(*std::move(refusal));
  return CheckedExport{*std::move(zip), std::move(opened), std::move(source_name), *org_id};
}

// Tells whether places stay inside the data folder once every symbolic link on their way is
// followed. Each folder is resolved once per import: a long list of files shares a few folders.
class InsideData {
 public:
  explicit InsideData(const fs::path& data) {
    std::error_code error;
    root_ = fs::weakly_canonical(data, error);
    if (error) root_.clear();
  }

  bool holds(const fs::path& place) {
    if (root_.empty()) return false;
    const fs::path parent = place.parent_path();
    if (const auto known = folders_.find(parent.native()); known != folders_.end()) return known->second;
    std::error_code error;
    const fs::path folder = fs::weakly_canonical(parent, error);
    const fs::path relative = error ? fs::path() : folder.lexically_relative(root_);
    const bool inside = !relative.empty() && *relative.begin() != "..";
    folders_.emplace(parent.native(), inside);
    return inside;
  }

 private:
  fs::path root_;
  std::unordered_map<std::string, bool> folders_;
};

// One listed file this console lacks: its path and the digest the manifest gives (texts of the
// manifest, which outlives the import) and its place in the data.
struct PlannedFile {
  std::string_view path;
  std::string_view sha256;
  fs::path place;
};

// The text member `name` of a listed element, or the empty text.
std::string_view text_member(const nlohmann::json& element, const char* name) {
  if (!element.is_object()) return {};
  const auto found = element.find(name);
  if (found == element.end() || !found->is_string()) return {};
  return found->get_ref<const std::string&>();
}

// Checks every listed element in order and bounds what the import will write (each file, and all
// of them together against the room left on the data folder's disk) before anything is written.
// Neither the number of files nor their total has a limit of its own.
util::Result<std::vector<PlannedFile>> plan_files(const core::AppHandle& app, const CheckedExport& checked,
                                                  const fs::path& data) {
  std::vector<PlannedFile> planned;
  const nlohmann::json& payload = checked.opened.payload;
  if (!payload.is_object() || !payload.contains("files") || !payload.at("files").is_array()) return planned;
  InsideData inside(data);
  std::unordered_set<std::string_view> listed;
  // Each file is at most kFileLimit, and the manifest that lists them is bounded: the total cannot
  // wrap around 64 bits.
  std::uint64_t total = 0;
  for (const nlohmann::json& element : payload.at("files")) {
    const std::string_view path = text_member(element, "path");
    auto place = import_target(data, path, checked.org_id);
    if (!place || !inside.holds(*place)) return util::fail(kOutsideData);
    if (!listed.insert(path).second)
      return util::fail(fmt::format("The export lists {} twice, so it can't be imported.", path));
    std::error_code error;
    if (fs::exists(fs::symlink_status(*place, error))) continue;
    const std::string entry = fmt::format("files/{}", path);
    UTIL_RETURN_IF_ERROR(checked.zip.check_openable(entry));
    // An entry that declares no size may still give up to the file limit.
    const std::uint64_t size = checked.zip.declared_size(entry).value_or(kFileLimit);
    if (size > kFileLimit) return util::fail(fmt::format("{} in the ZIP is too large to import.", entry));
    total += size;
    planned.push_back({path, text_member(element, "sha256"), *std::move(place)});
  }
  UTIL_RETURN_IF_ERROR(core::check_room(app, data, total, kNoRoomToImport));
  return planned;
}

// The files of one import, checked and written under the data folder's staging folder; nothing
// is at its place in the data yet. The staging folder goes with this value, so a refusal leaves
// nothing behind.
class StagedFiles {
 public:
  static util::Result<StagedFiles> begin(const fs::path& data) {
    StagedFiles staged;
    staged.data_ = data;
    staged.folder_ = data / kImportStagingFolder / util::uuid_v4();
    if (!platform::create_private_folder(staged.folder_)) return util::fail(kFilesNotSaved);
    return staged;
  }
  StagedFiles(StagedFiles&& other) noexcept
      : data_(std::move(other.data_)), folder_(std::exchange(other.folder_, {})), places_(std::move(other.places_)) {}
  StagedFiles& operator=(StagedFiles&&) = delete;
  ~StagedFiles() {
    if (folder_.empty()) return;
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    fs::remove(folder_.parent_path(), ignored);  // only when no other import is staging
  }

  util::Status add(fs::path place, std::string_view bytes) {
    auto written = platform::create_new_file(staged(places_.size()), bytes, kImportedFileMode);
    if (!written || !*written) return util::fail(kFilesNotSaved);
    places_.push_back(std::move(place));
    return {};
  }
  // The staged files, by their number in the order they were added: the count, each one's
  // staged file and its place in the data.
  std::size_t size() const { return places_.size(); }
  fs::path staged(std::size_t n) const { return folder_ / std::to_string(n); }
  const fs::path& place(std::size_t n) const { return places_[n]; }

  // The cache key that marks the records' transaction of this import.
  std::string mark() const { return std::string(kImportMarkPrefix) + folder_.filename().string(); }

  // Lists every staged file and its place (relative to the data folder) in the placing list, on
  // the disk before any file is placed: a JSON array of [staged name, place] pairs, written as
  // text straight away (no tree of values for a long list).
  util::Status write_placing_list() const {
    std::string text = "[";
    for (std::size_t n = 0; n < places_.size(); ++n) {
      if (n > 0) text += ',';
      const nlohmann::json pair = {std::to_string(n), places_[n].lexically_relative(data_).generic_string()};
      text += pair.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    text += ']';
    auto written = platform::create_new_file(folder_ / kPlacingList, text, kImportedFileMode);
    if (!written || !*written || !platform::flush_folder_to_disk(folder_)) return util::fail(kFilesNotSaved);
    return {};
  }
  // Once the records are committed the list must go before the mark does: a list without its mark
  // reads at start as an import whose records never came.
  void drop_placing_list() const {
    std::error_code ignored;
    fs::remove(folder_ / kPlacingList, ignored);
    (void)platform::flush_folder_to_disk(folder_);
  }

 private:
  StagedFiles() = default;
  fs::path data_;
  fs::path folder_;
  std::vector<fs::path> places_;
};

// Gives a staged file the name `place` without replacing anything there. False when something took
// the name since the check.
util::Result<bool> place_file(const fs::path& staged, const fs::path& place) {
  if (!platform::create_private_folder(place.parent_path())) return util::fail(kFilesNotSaved);
  std::error_code error;
  fs::create_hard_link(staged, place, error);
  if (error == std::errc::file_exists) return false;
  if (error) {
    // A file system without hard links: rename, when the name is still free.
    if (fs::exists(fs::symlink_status(place, error))) return false;
    if (!platform::rename_synced(staged, place)) return util::fail(kFilesNotSaved);
    return true;
  }
  (void)platform::flush_folder_to_disk(place.parent_path());
  return true;
}

// Puts every staged file at its place; gives the places it filled. On a failure the places this
// call filled are emptied again and the failure is given.
util::Result<std::vector<fs::path>> place_files(const StagedFiles& staged) {
  std::vector<fs::path> placed;
  for (std::size_t n = 0; n < staged.size(); ++n) {
    auto done = place_file(staged.staged(n), staged.place(n));
    if (!done) {
      for (const fs::path& undo : placed) {
        std::error_code ignored;
        fs::remove(undo, ignored);
      }
      return util::fail(std::move(done).error());
    }
    if (*done) placed.push_back(staged.place(n));
  }
  return placed;
}

// Reads, checks and stages every planned file; nothing reaches its place here. read_entry holds
// each entry to the size it declares, so the plan's total holds for the bytes that come out.
util::Result<StagedFiles> stage_files(const CheckedExport& checked, const fs::path& data,
                                      const std::vector<PlannedFile>& planned) {
  UTIL_ASSIGN_OR_RETURN(StagedFiles staged, StagedFiles::begin(data));
  for (const PlannedFile& file : planned) {
    UTIL_ASSIGN_OR_RETURN(const std::string bytes, checked.zip.read_entry(fmt::format("files/{}", file.path), kFileLimit));
    if (sha256_hex(bytes) != file.sha256)
      return util::fail(fmt::format("{} was changed after it was exported, so the ZIP can't be imported.", file.path));
    UTIL_RETURN_IF_ERROR(staged.add(file.place, bytes));
  }
  return staged;
}

struct RecordCounts {
  std::uint64_t added = 0, already_here = 0, flagged = 0, files = 0;
};

// Adds the rows and puts the staged files in place, both or neither: the files are placed inside
// the rows' transaction, and taken away again when the commit fails.
util::Result<RecordCounts> add_records(core::Connection& db, const nlohmann::json& payload,
                                       const std::optional<std::string>& flag_message, const StagedFiles& staged) {
  auto transaction = core::Transaction::begin(db, core::Transaction::Mode::immediate);
  if (!transaction) return util::fail(kRecordsNotAdded);
  const nlohmann::json* tables =
      payload.is_object() && payload.contains("tables") && payload.at("tables").is_object() ? &payload.at("tables")
                                                                                           : nullptr;
  RecordCounts counts;
  for (const std::string_view table : kRecordTables) {
    auto columns = table_columns(db, table);
    if (!columns) return util::fail(kRecordsNotAdded);
    const std::string name(table);
    if (tables == nullptr || !tables->contains(name) || !tables->at(name).is_array()) continue;
    for (nlohmann::json row : tables->at(name)) {
      if (!row.is_object()) continue;
      const bool flagged = flag_message && table == "weighments" && flag_weighment(row, *flag_message);
      UTIL_ASSIGN_OR_RETURN(const bool inserted, insert_row(db, table, *columns, row));
      if (inserted) {
        ++counts.added;
        if (flagged) ++counts.flagged;
      } else {
        ++counts.already_here;
      }
    }
  }
  // The mark and the list let a start after a crash tell placed files whose records never came.
  if (staged.size() > 0) {
    if (!db.execute("INSERT INTO cache (key, value, saved_at) VALUES (?1, '', datetime('now'))", staged.mark()))
      return util::fail(kRecordsNotAdded);
    UTIL_RETURN_IF_ERROR(staged.write_placing_list());
  }
  UTIL_ASSIGN_OR_RETURN(const std::vector<fs::path> placed, place_files(staged));
  if (!transaction->commit()) {
    for (const fs::path& undo : placed) {
      std::error_code ignored;
      fs::remove(undo, ignored);
    }
    return util::fail(kRecordsNotAdded);
  }
  if (staged.size() > 0) {
    staged.drop_placing_list();
    (void)db.execute("DELETE FROM cache WHERE key = ?1", staged.mark());
  }
  counts.files = placed.size();
  return counts;
}

// Adds the flag to one step's checks; true when it did.
bool flag_step(nlohmann::json& row, const char* state_member, const char* checks_member, std::string_view message) {
  const auto state = row.find(state_member);
  if (state == row.end() || !state->is_string() ||
      (state->get_ref<const std::string&>() != "pending" && state->get_ref<const std::string&>() != "failed"))
    return false;
  nlohmann::json checks = nlohmann::json::object();
  const auto stored = row.find(checks_member);
  if (stored != row.end() && stored->is_string()) {
    nlohmann::json parsed = json::read_stored(stored->get_ref<const std::string&>());
    if (!parsed.is_discarded() && parsed.is_object()) checks = std::move(parsed);
  }
  if (!checks.contains("flags")) checks["flags"] = nlohmann::json::array();
  nlohmann::json& flags = checks["flags"];
  if (!flags.is_array()) return false;
  for (const nlohmann::json& flag : flags)
    if (flag.is_object() && flag.contains("code") && flag.at("code") == "imported") return false;
  flags.push_back({{"code", "imported"}, {"message", std::string(message)}});
  row[checks_member] = json::canonical(checks);
  return true;
}

// Takes away the files that the staging folder `folder`'s placing list put into `data`: a place
// that still holds the staged file itself, or whose staged file is gone (renamed there). A place
// that never was the import's (the name was taken) keeps what it holds.
void take_back_placed_files(const fs::path& data, const fs::path& folder) {
  auto text = platform::read_regular_file(folder / kPlacingList, kManifestLimit);
  if (!text) return;
  const nlohmann::json list = nlohmann::json::parse(*text, nullptr, false);
  if (!list.is_array()) return;  // cut short while written: nothing was placed yet
  for (const nlohmann::json& item : list) {
    if (!item.is_array() || item.size() != 2 || !item[0].is_string() || !item[1].is_string()) continue;
    const fs::path staged = folder / fs::path(item[0].get<std::string>()).filename();
    const fs::path relative(item[1].get<std::string>());
    if (relative.empty() || relative.is_absolute() || *relative.begin() == ".." ||
        relative.lexically_normal() != relative)
      continue;
    const fs::path place = data / relative;
    std::error_code error;
    const fs::file_status at_place = fs::symlink_status(place, error);
    if (error || !fs::is_regular_file(at_place)) continue;
    std::error_code not_staged;
    const bool still_staged = fs::exists(fs::symlink_status(staged, not_staged));
    const bool ours = !still_staged || (fs::equivalent(staged, place, error) && !error);
    if (ours) {
      fs::remove(place, error);
      (void)platform::flush_folder_to_disk(place.parent_path());
    }
  }
}

}  // namespace

nlohmann::ordered_json ImportSummary::to_json() const {
  nlohmann::ordered_json answer;
  answer["added"] = added;
  answer["already_here"] = already_here;
  answer["files"] = files;
  answer["flagged"] = flagged;
  answer["from_this_console"] = from_this_console;
  answer["source"] = source;
  return answer;
}

std::optional<fs::path> import_target(const fs::path& data, std::string_view path, std::string_view org_id) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  for (const std::string_view part : parts)
    if (part.empty() || part == "." || part == ".." || part.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos)
      return std::nullopt;
  const bool photos = parts[0] == "photos" && parts.size() >= 2;
  const bool org_storage = parts.size() >= 4 && parts[0] == "storage" && parts[1] == "orgs" && parts[2] == org_id;
  if (!photos && !org_storage) return std::nullopt;
  fs::path place = data;
  for (const std::string_view part : parts) place /= fs::path(std::string(part));
  return place;
}

bool flag_weighment(nlohmann::json& row, std::string_view message) {
  const bool gross = flag_step(row, "gross_state", "gross_checks", message);
  const bool tare = flag_step(row, "tare_state", "tare_checks", message);
  return gross || tare;
}

util::Result<ImportSummary> import(const core::AppHandle& app, vehicle::Store& store, operators::Operators& ops,
                                   const core::ConsoleSigningKey& key, std::string_view file, std::string_view reason,
                                   const std::optional<std::string>& approval,
                                   const std::function<void()>& start_upload) {
  // The approval comes first: an approval that passed is spent even when the file is then refused.
  UTIL_ASSIGN_OR_RETURN(const auto change, operators::require_settings_approval(store, ops, reason, approval));
  UTIL_ASSIGN_OR_RETURN(const CheckedExport checked, checked_export(app, key, file));
  UTIL_ASSIGN_OR_RETURN(const fs::path data, core::data_folder(app));

  ImportSummary summary;
  summary.from_this_console = checked.opened.from_this_console;
  summary.source = checked.source_name;
  // Every listed file is bounded, checked and staged before anything reaches the data: a refusal
  // at any step leaves neither a file nor a row.
  UTIL_ASSIGN_OR_RETURN(const std::vector<PlannedFile> planned, plan_files(app, checked, data));
  UTIL_ASSIGN_OR_RETURN(const StagedFiles staged, stage_files(checked, data, planned));

  std::optional<std::string> flag_message;
  if (!summary.from_this_console)
    flag_message = fmt::format("Imported from an export of {}; this console did not weigh it.", summary.source);
  {
    auto locked = store.lock();
    UTIL_ASSIGN_OR_RETURN(const RecordCounts counts,
                          add_records(locked.connection(), checked.opened.payload, flag_message, staged));
    summary.files = counts.files;
    summary.added = counts.added;
    summary.already_here = counts.already_here;
    summary.flagged = counts.flagged;
  }

  nlohmann::json recorded = {{"file", std::string(file)},
                             {"from", summary.source},
                             {"signer", checked.opened.signer},
                             {"from_this_console", summary.from_this_console},
                             {"added", summary.added},
                             {"already_here", summary.already_here},
                             {"files", summary.files},
                             {"flagged", summary.flagged}};
  store.audit({.action = "data.imported",
               .actor = change.actor(),
               .approver_id = change.approver_id,
               .reason = std::string(reason),
               .new_value = std::move(recorded)});
  if (start_upload) start_upload();
  return summary;
}

void remove_import_leftovers(const fs::path& data, vehicle::Store& store) {
  const fs::path root = data / kImportStagingFolder;
  auto locked = store.lock();
  std::error_code error;
  for (fs::directory_iterator listing(root, error), end; !error && listing != end; listing.increment(error)) {
    const fs::path folder = listing->path();
    std::error_code no_list;
    if (!fs::exists(fs::symlink_status(folder / kPlacingList, no_list))) continue;
    // Only an answer that the mark is not there takes files away: when the database cannot say,
    // a file may stay without records, but a file with records is never lost.
    std::optional<bool> committed;
    if (auto query = locked->prepare("SELECT 1 FROM cache WHERE key = ?1",
                                     std::string(kImportMarkPrefix) + folder.filename().string()))
      if (auto row = query->step()) committed = *row;
    if (committed == false) take_back_placed_files(data, folder);
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  (void)locked->execute("DELETE FROM cache WHERE substr(key, 1, length(?1)) = ?1", std::string(kImportMarkPrefix));
}

}  // namespace databackup
