/*
 * Writes and reads ZIP archives through libzip. On the writing side, `create` opens an archive
 * under a partial name, `add` only registers entries, and `finish` makes libzip pull the bytes of
 * each stream through a callback before the file gets its final name. The callback's state must
 * therefore outlive the archive handle, and a stream's own error sentence travels back through a
 * string shared with the writer. On the reading side, entries are looked up by their raw names,
 * and content is returned only after its type, size and readability have been checked.
 */
#include "databackup/archive.h"

#include "platform/file_io.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <set>
#include <system_error>

namespace databackup {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kDeflateLevel = 6;
constexpr std::uint32_t kRegularFile0644 = 0100644;  // S_IFREG | rw-r--r--, in the high 16 bits
constexpr std::uint32_t kFileTypeMask = 0170000;
constexpr std::uint32_t kSymbolicLink = 0120000;
constexpr std::size_t kReadChunk = 65536;

// 1980-01-01 00:00:00 as the local time the archive's MS-DOS dates are written in.
std::time_t earliest_dos_time() {
  // `tm_year` counts from 1900, so 80 is 1980. The -1 lets the C library decide whether daylight
  // time applied, which keeps the hour at midnight in the zone of this PC.
  std::tm local{};
  local.tm_year = 80;
  local.tm_mon = 0;
  local.tm_mday = 1;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

void remove_quietly(const fs::path& path) {
  // Used for clean-up after a failure, where a second error would only hide the first.
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

// ---- BytesStream ----

util::Status BytesStream::open() {
  // Each open starts again at the first byte. The maker runs on the first successful open only,
  // and later ones reuse its bytes; if it fails it stays set, so another open would call it again.
  offset_ = 0;
  if (make_) {
    UTIL_ASSIGN_OR_RETURN(bytes_, make_());
    make_ = nullptr;
  }
  return {};
}

util::Result<std::size_t> BytesStream::read(std::span<char> into) {
  // `offset_` never passes the size, so the subtraction can't wrap. With 10 bytes left and room
  // for 64 this gives 10, and the next call gives 0, which libzip takes as the end of the entry.
  const std::size_t count = std::min(into.size(), bytes_.size() - offset_);
  std::copy_n(bytes_.data() + offset_, count, into.data());
  offset_ += count;
  return count;
}

// ---- ZipWriter ----

struct ZipWriter::Source {
  std::unique_ptr<EntryStream> stream;
  // Shared by the writer and all its sources, so `finish` can report what went wrong inside a
  // stream.
  std::shared_ptr<std::optional<std::string>> failure;
  zip_error_t error{};

  Source(std::unique_ptr<EntryStream> s, std::shared_ptr<std::optional<std::string>> f)
      : stream(std::move(s)), failure(std::move(f)) {
    zip_error_init(&error);
  }
  ~Source() { zip_error_fini(&error); }

  // Keeps the first sentence only, since later failures may just follow from it. The code goes
  // into `error`, which libzip fetches with ZIP_SOURCE_ERROR after seeing the -1.
  zip_int64_t fail(const std::string& sentence, int code) {
    if (!*failure) *failure = sentence;
    zip_error_set(&error, code, 0);
    return -1;
  }

  // libzip drives the stream through this one function, with `state` being the raw Source pointer
  // given in `add`. A negative result means failure.
  static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto& source = *static_cast<Source*>(state);
    switch (command) {
      case ZIP_SOURCE_OPEN: {
        auto opened = source.stream->open();
        return opened ? 0 : source.fail(opened.error(), ZIP_ER_OPEN);
      }
      case ZIP_SOURCE_READ: {
        auto read = source.stream->read({static_cast<char*>(data), static_cast<std::size_t>(length)});
        return read ? static_cast<zip_int64_t>(*read) : source.fail(read.error(), ZIP_ER_READ);
      }
      case ZIP_SOURCE_CLOSE:
        source.stream->close();
        return 0;
      case ZIP_SOURCE_STAT: {
        // Nothing is known before the bytes are read: libzip then writes the ZIP64 form.
        if (length < sizeof(zip_stat_t)) {
          zip_error_set(&source.error, ZIP_ER_INVAL, 0);
          return -1;
        }
        zip_stat_init(static_cast<zip_stat_t*>(data));
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source.error, data, length);
      case ZIP_SOURCE_FREE:
        return 0;  // the writer owns the state
      case ZIP_SOURCE_SUPPORTS:
        // The -1 ends the argument list. Seeking is not offered, so libzip reads the stream from
        // front to back.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default:
        zip_error_set(&source.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

// The partial file sits in the same folder as the final one, so `finish` can rename it without
// crossing file systems.
static fs::path partial_path(const fs::path& path) {
  fs::path partial = path;
  partial += kPartialSuffix;
  return partial;
}

std::string zip_not_created(std::string_view folder) {
  return fmt::format("The export ZIP could not be created in {}.", folder);
}

std::string zip_not_written(std::string_view folder) {
  return fmt::format("The export ZIP could not be written to {}.", folder);
}

ZipWriter::ZipWriter(zip* archive, fs::path path, std::string_view folder)
    : archive_(archive),
      path_(std::move(path)),
      not_written_(zip_not_written(folder)),
      failure_(std::make_shared<std::optional<std::string>>()) {}

// A null `archive_` marks the moved-from writer as done, so its destructor leaves the partial file
// alone. The Source objects stay at their heap addresses when the vector moves, which keeps
// libzip's raw pointers valid.
ZipWriter::ZipWriter(ZipWriter&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)),
      path_(std::move(other.path_)),
      not_written_(std::move(other.not_written_)),
      sources_(std::move(other.sources_)),
      failure_(std::move(other.failure_)) {}

// A writer dropped before `finish` leaves no file behind. The discard runs before the members are
// destroyed, while the sources that libzip may still call exist.
ZipWriter::~ZipWriter() {
  if (archive_ != nullptr) {
    zip_discard(archive_);
    remove_quietly(partial_path(path_));
  }
}

util::Result<ZipWriter> ZipWriter::create(const fs::path& path, std::string_view folder) {
  // The archive is built under the partial name, made now (private to the user) so a folder that
  // takes no new file is found before any work; libzip writes its own temporary file beside it and
  // renames it over the partial file, which finish() renames into place once it is whole. The
  // partial name is known in advance in a folder the person uses: whatever stands there, a link
  // above all, is removed unfollowed and the file is made anew, so nothing outside is emptied.
  const fs::path partial = partial_path(path);
  if (!platform::write_new_file_synced(partial, "", kExportFileMode)) return util::fail(zip_not_created(folder));
  int code = 0;
  zip* archive = zip_open(partial.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) {
    remove_quietly(partial);
    return util::fail(zip_not_created(folder));
  }
  return ZipWriter(archive, path, folder);
}

// Takes over the stream but reads nothing from it yet, so its errors surface in `finish`. A name
// already in the archive is refused, because zip_file_add is called without the overwrite flag.
util::Status ZipWriter::add(std::string_view name, Method method, std::unique_ptr<EntryStream> stream) {
  if (archive_ == nullptr) return util::fail(not_written_);
  auto source_state = std::make_unique<Source>(std::move(stream), failure_);
  zip_source_t* source = zip_source_function(archive_, &Source::callback, source_state.get());
  if (source == nullptr) return util::fail(not_written_);
  const std::string entry_name(name);
  const zip_int64_t index = zip_file_add(archive_, entry_name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // libzip takes the source over only when the add succeeds, so here it must be freed by hand,
    // while `source_state` is still alive for the callback.
    zip_source_free(source);
    return util::fail(not_written_);
  }
  // Kept before the attributes are set: the archive already points at this state, so it must
  // survive even if one of the calls below fails.
  sources_.push_back(std::move(source_state));
  const auto entry = static_cast<zip_uint64_t>(index);
  const bool stored = method == Method::stored;
  // The fixed date and mode make the entry's metadata independent of when and by whom the export
  // is made. The mode goes into the high 16 bits, where Unix archives keep it.
  if (zip_set_file_compression(archive_, entry, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, stored ? 0 : kDeflateLevel) != 0 ||
      zip_file_set_mtime(archive_, entry, earliest_dos_time(), 0) != 0 ||
      zip_file_set_external_attributes(archive_, entry, 0, ZIP_OPSYS_UNIX, kRegularFile0644 << 16) != 0)
    return util::fail(not_written_);
  return {};
}

util::Status ZipWriter::finish() {
  if (archive_ == nullptr) return util::fail(not_written_);
  const fs::path partial = partial_path(path_);
  // All reading and compressing happens in this call. It frees the handle only on success, which
  // is why the failure path below still has to discard it.
  if (zip_close(archive_) == 0) {
    archive_ = nullptr;
    // Whole now: flushed, then put in place under the name the import lists.
    if (platform::flush_file_to_disk(partial) && platform::rename_synced(partial, path_)) return {};
    remove_quietly(partial);
    return util::fail(not_written_);
  }
  zip_discard(archive_);
  archive_ = nullptr;
  remove_quietly(partial);
  // A sentence from a stream says more than the general one, so it wins when there is one.
  return util::fail(failure_->value_or(not_written_));
}

// ---- ZipReader ----

std::expected<ZipReader, OpenFailure> ZipReader::open(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::unexpected(OpenFailure::cannot_open);
  zip_error_t error;
  zip_error_init(&error);
  // From offset 0 to the end of the file (-1). On success the source owns `file` and closes it; on
  // failure it must be closed here.
  zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
  if (source == nullptr) {
    std::fclose(file);
    zip_error_fini(&error);
    return std::unexpected(OpenFailure::cannot_open);
  }
  // The archive takes over the source only when the open succeeds.
  zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (archive == nullptr) {
    zip_source_free(source);  // closes the file
    return std::unexpected(OpenFailure::not_a_zip);
  }
  return ZipReader(archive);
}

ZipReader::ZipReader(ZipReader&& other) noexcept : archive_(std::exchange(other.archive_, nullptr)) {}

ZipReader::~ZipReader() {
  if (archive_ != nullptr) zip_discard(archive_);
}

// Compares the raw name bytes and gives the first name met a second time: for a, b, a it gives a.
// Lookups by name settle on a single entry, so a repeat would leave the other one unseen.
std::optional<std::string> ZipReader::repeated_name() const {
  std::set<std::string, std::less<>> seen;
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
    if (name == nullptr) continue;
    if (!seen.emplace(name).second) return std::string(name);
  }
  return std::nullopt;
}

// Opens the entry without reading it, so an unsupported method or encryption shows up here but
// damaged content does not. An absent entry and one that can't be opened give the same sentence.
util::Status ZipReader::check_openable(std::string_view name) const {
  const zip_int64_t found = zip_name_locate(archive_, std::string(name).c_str(), ZIP_FL_ENC_RAW);
  zip_file_t* entry = found < 0 ? nullptr : zip_fopen_index(archive_, static_cast<zip_uint64_t>(found), 0);
  if (entry == nullptr) return util::fail(fmt::format("{} is missing from the ZIP.", name));
  zip_fclose(entry);
  return {};
}

// The size is what the archive claims, not a measured one. None means either that the entry is
// absent or that no size is recorded.
std::optional<std::uint64_t> ZipReader::declared_size(std::string_view name) const {
  const zip_int64_t found = zip_name_locate(archive_, std::string(name).c_str(), ZIP_FL_ENC_RAW);
  if (found < 0) return std::nullopt;
  zip_stat_t declared;
  zip_stat_init(&declared);
  if (zip_stat_index(archive_, static_cast<zip_uint64_t>(found), 0, &declared) != 0 ||
      (declared.valid & ZIP_STAT_SIZE) == 0)
    return std::nullopt;
  return declared.size;
}

util::Result<std::string> ZipReader::read_entry(std::string_view name, std::uint64_t limit) const {
  const std::string entry_name(name);
  const auto missing = [&] { return util::fail(fmt::format("{} is missing from the ZIP.", name)); };
  const auto too_large = [&] { return util::fail(fmt::format("{} in the ZIP is too large to import.", name)); };
  const auto unreadable = [&] { return util::fail(fmt::format("{} in the ZIP could not be read.", name)); };

  const zip_int64_t found = zip_name_locate(archive_, entry_name.c_str(), ZIP_FL_ENC_RAW);
  if (found < 0) return missing();
  const auto index = static_cast<zip_uint64_t>(found);

  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) != 0) return missing();
  // The mode is only meaningful when the entry was made on Unix. For example, 0120777 masked with
  // 0170000 gives 0120000, a link, whose content would be a target path rather than data.
  if (system == ZIP_OPSYS_UNIX && ((attributes >> 16) & kFileTypeMask) == kSymbolicLink)
    return util::fail(fmt::format("{} in the ZIP is a symbolic link, so it can't be imported.", name));

  zip_stat_t declared;
  zip_stat_init(&declared);
  if (zip_stat_index(archive_, index, 0, &declared) != 0) return missing();
  // Opened first: an entry that cannot be opened (encrypted, a method this reader does not
  // inflate, a damaged local header) is missing, whatever size it declares.
  zip_file_t* entry = zip_fopen_index(archive_, index, 0);
  if (entry == nullptr) return missing();
  if ((declared.valid & ZIP_STAT_SIZE) != 0 && declared.size > limit) {
    zip_fclose(entry);
    return too_large();
  }
  // The bytes are gathered as they come out, at most the limit and one more: the declared size
  // only decides the refusal above, never how much is taken.
  std::string content;
  std::string chunk(kReadChunk, '\0');
  bool failed = false;
  while (content.size() <= limit) {
    // With a limit of 100000, the first full read takes 65536 bytes and the next may take 34465.
    // An entry of exactly 100000 bytes then ends with a read of 0, while a longer one reaches
    // 100001 and is refused.
    const std::uint64_t wanted = std::min<std::uint64_t>(chunk.size(), limit + 1 - content.size());
    const zip_int64_t got = zip_fread(entry, chunk.data(), wanted);
    if (got < 0) {
      failed = true;
      break;
    }
    // Reading on to this zero matters, because libzip compares the checksum at the end of the data
    // and reports a mismatch as a failed read.
    if (got == 0) break;
    content.append(chunk.data(), static_cast<std::size_t>(got));
  }
  zip_fclose(entry);
  if (content.size() > limit) return too_large();
  if (failed) return unreadable();
  // Catches an entry that yields fewer or more bytes than it declares, such as 9 where 10 were
  // promised.
  if ((declared.valid & ZIP_STAT_SIZE) != 0 && declared.size != content.size()) return unreadable();
  return content;
}

}  // namespace databackup
