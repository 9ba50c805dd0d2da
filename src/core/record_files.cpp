/*
 * Removes files in the record folders that no database record names, and keeps the mark that tells
 * of a clean stop. NamedFiles::read gathers the stored names as paths below the data folder,
 * together with the client_ref of each record whose list could not be fully read.
 * remove_unnamed_record_files then walks the record folders of each organisation and asks keeps
 * about what it finds. Doubt favours keeping: a folder called after an unreadable record is left
 * whole.
 */
#include "core/record_files.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "core/relative_names.h"
#include "json/bounded.h"
#include "platform/file_io.h"

namespace core {
namespace {

namespace fs = std::filesystem;

// The tables that name files, and their columns that do.
struct FileColumns {
  const char* table;
  const char* columns[2];
};
// The nullptr fills the place of a second column and is skipped by NamedFiles::read.
constexpr FileColumns kFileColumns[] = {
    {"vehicle_entries", {"photos", "documents"}},
    {"vehicle_movements", {"photos", nullptr}},
    {"weighments", {"gross_photos", "tare_photos"}},
};

// The folders of one organisation that hold record folders.
constexpr std::string_view kRecordKinds[] = {"vehicle_entries", "weighments"};

// The path below the data folder of a stored name (as stored_file_path places it); none for a name
// that is not a safe relative path.
std::optional<std::string> data_relative(std::string_view stored_name) {
  if (!is_safe_relative_path(stored_name)) return std::nullopt;
  // "orgs/7/weighments/12/a.jpg" becomes "storage/orgs/7/weighments/12/a.jpg", while "a.jpg"
  // becomes "photos/a.jpg". The result must match the paths Sweep builds, since keeps compares
  // them as text.
  const bool below_storage = stored_name.size() >= 5 && stored_name.starts_with("orgs/");
  return std::string(below_storage ? "storage/" : "photos/") + std::string(stored_name);
}

// The stored name an element of a file list holds; none when it holds none.
const nlohmann::json* element_name(const nlohmann::json& element) {
  // Two shapes are understood: an object with a "file" member, and an array whose second element
  // is the name. The pointer leads into `element` and is valid only as long as that is.
  const nlohmann::json* name = nullptr;
  if (element.is_object()) {
    const auto found = element.find("file");
    if (found != element.end()) name = &*found;
  } else if (element.is_array() && element.size() >= 2) {
    name = &element[1];
  }
  return name != nullptr && name->is_string() ? name : nullptr;
}

struct Sweep {
  const NamedFiles& named;
  std::size_t removed = 0;

  // Walks `folder` (`relative` below the data folder): files no record keeps go, then the emptied
  // folders below it.
  void walk(const fs::path& folder, const std::string& relative) {
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    if (error) return;
    // The whole listing first: nothing is removed while the folder is read.
    std::vector<std::pair<fs::path, std::string>> unnamed, subfolders;
    for (const fs::directory_iterator end; listing != end; listing.increment(error)) {
      if (error) return;
      const fs::path path = listing->path();
      std::string child = relative + "/" + path.filename().string();
      std::error_code unread;
      // symlink_status does not follow links, so a link is neither a folder nor a regular file
      // here: it is not entered and not removed.
      const fs::file_status status = fs::symlink_status(path, unread);
      if (unread) continue;
      if (fs::is_directory(status)) {
        subfolders.emplace_back(path, std::move(child));
      } else if (fs::is_regular_file(status) && !named.keeps(child)) {
        unnamed.emplace_back(path, std::move(child));
      }
    }
    for (const auto& file : unnamed) {
      std::error_code not_removed;
      if (fs::remove(file.first, not_removed)) ++removed;
    }
    for (const auto& [path, child] : subfolders) {
      // The closing slash matters: keeps ignores the last part of a path, so it makes the folder's
      // own name count. "storage/orgs/7/weighments/12/" splits into six parts, the last one empty,
      // and "12" is compared.
      if (named.keeps(child + "/")) continue;  // the folder of a record whose list could not be read
      walk(path, child);
      std::error_code not_empty;
      // Runs after the walk below it, so a chain of emptied folders disappears from the inside
      // out. The folder of the kind itself stays, and removed folders are not counted.
      if (fs::is_empty(path, not_empty) && !not_empty) fs::remove(path, not_empty);
    }
  }
};

}  // namespace

// Any query that fails makes the whole read fail. A partial set would be dangerous, as files of
// the records not reached would look unnamed.
util::Result<NamedFiles> NamedFiles::read(Connection& db) {
  NamedFiles named;
  for (const FileColumns& source : kFileColumns) {
    for (const char* column : source.columns) {
      if (column == nullptr) continue;
      UTIL_ASSIGN_OR_RETURN(auto query, db.prepare(std::string("SELECT client_ref, ") + quote_identifier(column) +
                                                   " FROM " + quote_identifier(source.table) + " WHERE " +
                                                   quote_identifier(column) + " IS NOT NULL"));
      for (;;) {
        UTIL_ASSIGN_OR_RETURN(const bool row, query.step());
        if (!row) break;
        const std::string client_ref = query.column_optional_text(0).value_or("");
        // NULL is already excluded by the query, so this is a number or a blob, which cannot be
        // read as a list.
        if (query.column_type(1) != ValueType::text) {
          named.unreadable_.insert(client_ref);
          continue;
        }
        named.add_list(client_ref, query.column_text_view(1));
      }
    }
  }
  return named;
}

void NamedFiles::add_list(std::string_view client_ref, std::string_view list) {
  const nlohmann::json parsed = json::read_stored(list);
  bool readable = parsed.is_array();
  if (readable) {
    for (const nlohmann::json& element : parsed) {
      const nlohmann::json* name = element_name(element);
      if (name == nullptr) {
        // The remaining elements are still read, so their files are kept by name wherever they
        // lie; the record is marked unreadable as well.
        readable = false;
        continue;
      }
      if (auto relative = data_relative(name->get_ref<const std::string&>())) files_.insert(*std::move(relative));
    }
  }
  if (!readable) unreadable_.insert(std::string(client_ref));
}

bool NamedFiles::keeps(std::string_view relative) const {
  if (files_.contains(relative)) return true;
  if (unreadable_.empty()) return false;
  // storage/orgs/{org}/{kind}/…: a folder below the kind named by an unreadable record keeps all.
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start <= relative.size();) {
    const std::size_t slash = relative.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? relative.size() : slash;
    parts.push_back(relative.substr(start, end - start));
    start = end + 1;
  }
  if (parts.size() < 6 || parts[0] != "storage" || parts[1] != "orgs" ||
      std::find(std::begin(kRecordKinds), std::end(kRecordKinds), parts[3]) == std::end(kRecordKinds))
    return false;
  // Starts below the kind and leaves out the last part: for "storage/orgs/7/weighments/12/a.jpg"
  // only "12" is compared with the unreadable records.
  for (std::size_t folder = 4; folder + 1 < parts.size(); ++folder)
    if (unreadable_.contains(parts[folder])) return true;
  return false;
}

bool take_clean_stop_mark(const fs::path& data) {
  std::error_code error;
  if (!fs::remove(data / kCleanStopMark, error) || error) return false;
  // True only once the removal is flushed. Otherwise a power loss could bring the mark back, and
  // the next start would take a crash for a clean stop.
  return platform::flush_folder_to_disk(data).has_value();
}

// Failures are silent, because a missing mark only makes take_clean_stop_mark answer false.
void leave_clean_stop_mark(const fs::path& data) {
  auto written = platform::create_new_file(data / kCleanStopMark, "", 0600);
  if (written && *written) (void)platform::flush_folder_to_disk(data);
}

// `named` must be up to date for the whole sweep: a file written for a record that is not in it
// yet counts as unnamed and is removed.
std::size_t remove_unnamed_record_files(const fs::path& data, const NamedFiles& named) {
  Sweep sweep{named};
  const fs::path orgs = data / "storage" / "orgs";
  std::error_code error;
  fs::directory_iterator listing(orgs, error);
  if (error) return 0;
  for (const fs::directory_iterator end; listing != end; listing.increment(error)) {
    if (error) break;
    const fs::path org = listing->path();
    std::error_code unread;
    if (!fs::is_directory(fs::symlink_status(org, unread)) || unread) continue;
    for (const std::string_view kind : kRecordKinds) {
      const fs::path records = org / fs::path(std::string(kind));
      if (!fs::is_directory(fs::symlink_status(records, unread)) || unread) continue;
      sweep.walk(records, "storage/orgs/" + org.filename().string() + "/" + std::string(kind));
    }
  }
  return sweep.removed;
}

}  // namespace core
