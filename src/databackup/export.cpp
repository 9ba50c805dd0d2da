/*
 * Gathers everything for one export, then streams it into a ZIP. export_data checks the operator,
 * reads the rows and the file names they hold, lists the attached files, builds the spreadsheets
 * and checks the free space, all before the archive is created. Adding an entry only queues its
 * stream; finish() pulls the streams in order, and each FileStream leaves its path, digest and
 * size in a vector shared with the manifest. The manifest is queued last, so it finds those
 * records filled in and seals them with the tables. The audit entry is written only after the
 * archive is finished.
 */
#include "databackup/export.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <memory>
#include <system_error>

#include "core/data_folders.h"
#include "core/free_space.h"
#include "core/record_files.h"
#include "core/station_config.h"
#include "databackup/archive.h"
#include "databackup/digest.h"
#include "databackup/exports_folder.h"
#include "databackup/import.h"
#include "databackup/rows.h"
#include "databackup/spreadsheets.h"
#include "operators/access.h"
#include "signing/envelope.h"
#include "util/text.h"
#include "util/time_text.h"

namespace databackup {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFileChunk = 65536;
constexpr std::size_t kMostNameCharacters = 40;

// What the manifest says of one attached file, filled in when the file's last byte was read.
struct FileRecord {
  std::string path;
  std::string sha256;
  std::uint64_t size = 0;
};

// An attached file's bytes, read in 65,536-byte chunks, each hashed before it goes into the ZIP.
class FileStream final : public EntryStream {
 public:
  FileStream(AttachedFile file, std::shared_ptr<std::vector<FileRecord>> records, std::size_t index)
      : file_(std::move(file)), records_(std::move(records)), index_(index) {}
  ~FileStream() override { close(); }

  util::Status open() override {
    close();
    handle_ = std::fopen(file_.second.c_str(), "rb");
    if (handle_ == nullptr) return unreadable();
    buffer_ = std::make_unique<std::array<char, kFileChunk>>();
    filled_ = served_ = 0;
    size_ = 0;
    at_end_ = false;
    return {};
  }

  // Serves what is left of the current chunk and fetches another only when that is used up. A file
  // of 100,000 bytes gives chunks of 65,536 and 34,464 bytes and then an empty one, whose count of
  // 0 tells the caller that the file has ended.
  util::Result<std::size_t> read(std::span<char> into) override {
    if (served_ == filled_ && !at_end_) UTIL_RETURN_IF_ERROR(next_chunk());
    const std::size_t count = std::min(into.size(), filled_ - served_);
    std::copy_n(buffer_->data() + served_, count, into.data());
    served_ += count;
    return count;
  }

  void close() override {
    // Clearing the handle afterwards lets open(), the archive and the destructor each call close()
    // without closing the same file twice.
    if (handle_ != nullptr) std::fclose(handle_);
    handle_ = nullptr;
  }

 private:
  util::Status unreadable() const { return util::fail(fmt::format("{} could not be read for the export.", file_.first)); }

  util::Status next_chunk() {
    filled_ = std::fread(buffer_->data(), 1, buffer_->size(), handle_);
    served_ = 0;
    // fread gives a short or zero count for an error as well as for the end of the file, so
    // without this check a failed read would pass for a complete, shorter file.
    if (std::ferror(handle_)) return unreadable();
    digest_.add({buffer_->data(), filled_});
    size_ += filled_;
    // The record is written only on the empty chunk, so a stream that is not read through to its 0
    // leaves its slot blank.
    if (filled_ == 0) {
      at_end_ = true;
      (*records_)[index_] = {file_.first, digest_.finish_hex(), size_};
    }
    return {};
  }

  AttachedFile file_;
  std::shared_ptr<std::vector<FileRecord>> records_;
  // The slot in records_ that belongs to this file; the manifest lists the files in slot order.
  std::size_t index_;
  std::FILE* handle_ = nullptr;
  std::unique_ptr<std::array<char, kFileChunk>> buffer_;
  std::size_t filled_ = 0, served_ = 0;
  std::uint64_t size_ = 0;
  bool at_end_ = false;
  Sha256 digest_;
};

// "2026-03-05 142210" in the local time of `at`.
std::string local_stamp(util::WallTime at) {
  const std::string local = util::rfc3339_local(at);  // "2026-03-05T14:22:10..."
  // Cuts at fixed positions: ten characters of date, then the hour, minute and second at 11, 14
  // and 17, which drops the colons from what becomes part of a file name.
  return local.substr(0, 10) + " " + local.substr(11, 2) + local.substr(14, 2) + local.substr(17, 2);
}

// The five tables, the number of rows and the files the rows name, under one hold of the store lock.
struct ReadTables {
  nlohmann::json tables;
  std::uint64_t records = 0;
  core::NamedFiles named;
};

util::Result<ReadTables> read_tables(vehicle::Store& store) {
  // Held until the function returns, so the rows and the set of files they name describe the same
  // moment; with two separate holds, a save in between could make them disagree.
  auto locked = store.lock();
  ReadTables read{nlohmann::json::object()};
  for (const std::string_view table : kRecordTables) {
    auto rows = table_rows(locked.connection(), table);
    if (!rows) return util::fail(kRecordsNotRead);
    read.records += rows->size();
    read.tables[std::string(table)] = std::move(*rows);
  }
  auto named = core::NamedFiles::read(locked.connection());
  if (!named) return util::fail(kRecordsNotRead);
  read.named = *std::move(named);
  return read;
}

// About the length of the compact JSON text of `value`, without writing it (escapes not counted).
std::uint64_t text_size_estimate(const nlohmann::json& value) {
  constexpr std::uint64_t kNumberChars = 24;
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return value.get_ref<const std::string&>().size() + 2;
    case nlohmann::json::value_t::array: {
      std::uint64_t size = 2;
      for (const nlohmann::json& item : value) size += text_size_estimate(item) + 1;
      return size;
    }
    case nlohmann::json::value_t::object: {
      std::uint64_t size = 2;
      // The 4 stands for the key's two quotes, the colon and a comma. For {"a":[1,"xy"]} the array
      // counts 2 + 25 + 5 = 32 and the object 2 + 5 + 32 = 39, against 14 characters of real text.
      for (const auto& [key, item] : value.items()) size += key.size() + 4 + text_size_estimate(item);
      return size;
    }
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return kNumberChars;
    default:
      // Booleans and null end up here; 5 is the length of "false", the longest of them.
      return 5;
  }
}

// The bytes the ZIP will take at most, about: the attached files, the spreadsheets and the
// manifest's text (deflated, it takes less).
std::uint64_t export_size_estimate(const std::vector<AttachedFile>& attached, const std::vector<Spreadsheet>& sheets,
                                   const nlohmann::json& tables) {
  constexpr std::uint64_t kPerFileManifestChars = 128;  // a path, a digest and a size
  std::uint64_t size = text_size_estimate(tables);
  std::error_code error;
  for (const AttachedFile& file : attached) {
    // A file whose size can't be read counts as 0 bytes here and does not stop the estimate; if it
    // can't be opened either, its stream fails the export later.
    const std::uintmax_t bytes = fs::file_size(file.second, error);
    size += (error ? 0 : bytes) + file.first.size() * 2 + kPerFileManifestChars;
  }
  for (const Spreadsheet& sheet : sheets) size += sheet.bytes.size();
  return size;
}

std::string relative_text(const fs::path& root, const fs::path& file) {
  std::string text;
  // Works on the path text alone, without touching the disk, and joins with "/" on every platform,
  // as ZIP entry names need.
  for (const fs::path& part : file.lexically_relative(root)) {
    if (!text.empty()) text += '/';
    text += util::lossy_utf8(part.string());
  }
  return text;
}

}  // namespace

nlohmann::ordered_json ExportSummary::to_json() const {
  nlohmann::ordered_json answer;
  answer["name"] = name;
  answer["folder"] = folder;
  answer["size"] = size;
  answer["records"] = records;
  answer["files"] = files;
  return answer;
}

// Walks the folder recursively and appends each regular file with its path relative to `root`. A
// folder that can't be opened, or isn't there, adds nothing and raises no error.
void collect_files(const fs::path& root, const fs::path& folder, std::vector<AttachedFile>& files) {
  std::error_code error;
  fs::directory_iterator listing(folder, error);
  if (error) return;
  for (const fs::directory_iterator end; listing != end; listing.increment(error)) {
    if (error) return;
    const fs::path path = listing->path();
    // symlink_status looks at the link itself, so a symbolic link counts as neither folder nor
    // regular file and is passed over; the walk can't leave the tree or loop through one.
    const fs::file_status status = fs::symlink_status(path, error);
    if (error) continue;
    if (fs::is_directory(status)) {
      collect_files(root, path, files);
    } else if (fs::is_regular_file(status)) {
      const fs::path relative = path.lexically_relative(root);
      if (relative.empty() || *relative.begin() == "..") continue;
      files.emplace_back(relative_text(root, path), path);
    }
  }
}

// Keeps ASCII letters, digits, spaces, "-" and "_", up to the limit, then trims the spaces at both
// ends. " Hall 3/B " gives "Hall 3B"; a name with nothing left gives "Console".
std::string file_name_console(std::string_view console) {
  std::string kept;
  for (const char c : console) {
    const bool wanted = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                        c == '-' || c == '_';
    if (wanted && kept.size() < kMostNameCharacters) kept += c;
  }
  const auto first = kept.find_first_not_of(' ');
  if (first == std::string::npos) return "Console";
  return kept.substr(first, kept.find_last_not_of(' ') - first + 1);
}

nlohmann::json export_source(const std::optional<nlohmann::json>& last_device) {
  const nlohmann::json device = last_device && last_device->is_object() ? *last_device : nlohmann::json::object();
  const auto member = [&](const char* key) { return device.contains(key) ? device.at(key) : nlohmann::json(); };
  nlohmann::json source = nlohmann::json::object();
  // Always a string, whatever the device record holds, so export_data can read it as one for the
  // file name. The other members may be null.
  source["console"] = device.contains("name") && device.at("name").is_string() ? device.at("name") : "Console";
  source["device_id"] = member("device_id");
  const auto org_id = console_org_id(last_device);
  source["org_id"] = org_id ? nlohmann::json(*org_id) : nlohmann::json();
  source["organization"] = member("organization");
  return source;
}

util::Result<ExportSummary> export_data(const core::AppHandle& app, vehicle::Store& store, operators::Operators& ops,
                                        const core::ConsoleSigningKey& key, const util::Clock& clock) {
  // Comes before any reading, so a refused operator causes no work and leaves no file.
  UTIL_ASSIGN_OR_RETURN(const operators::Actor actor,
                        operators::require_operator(store, ops, operators::Need::data_export));
  const std::optional<nlohmann::json> last_device = core::StationConfig::load(app).last_device;
  UTIL_ASSIGN_OR_RETURN(auto tables, read_tables(store));
  UTIL_ASSIGN_OR_RETURN(const fs::path data, core::data_folder(app));
  std::vector<AttachedFile> attached;
  collect_files(data, data / "storage", attached);
  collect_files(data, data / "photos", attached);
  // Only what the records name: files a save cut off before its row left behind stay out.
  std::erase_if(attached, [&](const AttachedFile& file) {
    return !tables.named.keeps(file.second.lexically_relative(data).generic_string());
  });
  nlohmann::json source = export_source(last_device);
  UTIL_ASSIGN_OR_RETURN(const fs::path folder, exports_folder());
  // Needs source["console"], so it must come before `source` is moved into the manifest closure.
  const std::string name =
      fmt::format("{} Export {}.zip", file_name_console(source["console"].get<std::string>()), local_stamp(clock.now()));
  std::vector<Spreadsheet> sheets = spreadsheets(store);

  // Needs the sheets and tables while they still hold their content, since both are moved away
  // below. Checked before the ZIP is created, so a refusal leaves nothing behind on the disk.
  UTIL_RETURN_IF_ERROR(
      core::check_room(app, folder, export_size_estimate(attached, sheets, tables.tables), kNoRoomToExport));

  const fs::path path = folder / name;
  UTIL_ASSIGN_OR_RETURN(ZipWriter zip, ZipWriter::create(path, place_in_sentence(exports_place())));
  // Sized to one slot per file up front, because each stream assigns to its own index and never
  // appends.
  auto records = std::make_shared<std::vector<FileRecord>>(attached.size());
  for (std::size_t i = 0; i < attached.size(); ++i)
    UTIL_RETURN_IF_ERROR(
        zip.add("files/" + attached[i].first, Method::stored, std::make_unique<FileStream>(attached[i], records, i)));
  for (Spreadsheet& sheet : sheets)
    UTIL_RETURN_IF_ERROR(
        zip.add("spreadsheets/" + sheet.name, Method::deflated, std::make_unique<BytesStream>(std::move(sheet.bytes))));
  // Sealed when its turn comes, after every attached file went through its digest.
  auto manifest = [&key, &clock, records, source = std::move(source),
                   tables = std::move(tables.tables)]() mutable -> util::Result<std::string> {
    // Meant to run once, because it moves the tables and source out of the closure. It holds `key`
    // and `clock` by reference, which works because finish() runs before export_data returns.
    nlohmann::json files = nlohmann::json::array();
    for (const FileRecord& file : *records)
      files.push_back({{"path", file.path}, {"sha256", file.sha256}, {"size", file.size}});
    nlohmann::json payload = {{"files", std::move(files)}, {"tables", std::move(tables)}};
    UTIL_ASSIGN_OR_RETURN(auto envelope,
                          signing::seal(key, signing::kConsoleData, std::move(source), std::move(payload), clock));
    std::string text = envelope.serialize();
    // An import refuses a larger manifest; better no ZIP than one no console can take in.
    if (text.size() > kManifestLimit) return util::fail(kTooManyRecords);
    return text;
  };
  // Queued any earlier, it would list files not yet read with an empty path, an empty digest and
  // size 0.
  UTIL_RETURN_IF_ERROR(zip.add("manifest.json", Method::deflated, std::make_unique<BytesStream>(std::move(manifest))));
  // The attached files are opened here, not when they were added, so one that has vanished since
  // the listing fails the whole export with a sentence naming it.
  UTIL_RETURN_IF_ERROR(zip.finish());

  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  // The archive is already in place, so a failed size lookup reports 0 and does not fail the
  // export. Only the tables' JSON was moved away above; the record count is still valid.
  ExportSummary summary{name, util::lossy_utf8(folder.string()), error ? 0 : static_cast<std::uint64_t>(size),
                        tables.records, attached.size()};
  store.audit({.action = "data.exported",
               .actor = actor,
               .new_value = nlohmann::json{{"file", name}, {"files", summary.files}, {"records", summary.records}}});
  return summary;
}

}  // namespace databackup
