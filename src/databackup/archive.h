// File: databackup/archive.h
//
// The ZIP archives of the data export and import, over libzip.
//
// ZipWriter writes an archive whose entries are all dated 1980-01-01 00:00:00 (the earliest MS-DOS
// time), marked as regular files with permission bits 0644, stored or deflated at level 6, and
// written in the large-file (ZIP64) form: no entry's size is known before its bytes are read, so
// every local header carries the ZIP64 extended-information field with the sizes. An entry's bytes
// come from an EntryStream that is read only when the archive is finished, entry by entry in the
// order they were added; so a stream added later (the signed manifest) can use what earlier
// streams saw (the file digests). The archive is written beside its name and renamed over it only
// when it is whole.
//
// ZipReader reads an archive's directory and whole entries up to a bound that is checked against
// the bytes that really come out, never trusting the sizes the archive declares.
//
// Thread-safety: a writer or reader is used by one thread at a time.
//
//   auto zip = databackup::ZipWriter::create(path);                  // or "could not be created"
//   zip->add("manifest.json", Method::deflated, std::make_unique<BytesStream>(text));
//   util::Status done = zip->finish();                              // the first stream's sentence,
//                                                                   // else "could not be written"
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

struct zip;

namespace databackup {

// "The export ZIP could not be created in {folder}." and "... written to {folder}.", the folder
// that holds the exports folder as a sentence names it ("Documents", "the home folder").
std::string zip_not_created(std::string_view folder);
std::string zip_not_written(std::string_view folder);

// An archive is written as its final name with this suffix added, a name the import's listing of
// ZIP files never shows, and renamed into place only when whole. The suffix is the console's own
// mark: a file that carries it (or the ZIP writer's temporary file beside one, the same name with
// a dot and six letters or digits added) is a leftover of an export that was cut short, never a
// file a person put there (remove_export_leftovers).
inline constexpr std::string_view kPartialSuffix = ".dravenley-export-partial";

// The mode of an export: private to the console's user.
inline constexpr unsigned kExportFileMode = 0600;

enum class Method { stored, deflated };

// The bytes of one entry, pulled while the archive is finished.
class EntryStream {
 public:
  virtual ~EntryStream() = default;
  // Called once before the first read; a failure is the sentence the whole write ends with.
  [[nodiscard]] virtual util::Status open() = 0;
  // Fills the front of `into` and gives the number of bytes, 0 at the end; a failure is the
  // sentence the whole write ends with.
  [[nodiscard]] virtual util::Result<std::size_t> read(std::span<char> into) = 0;
  virtual void close() {}
};

// An entry from bytes made when its turn comes (the first read), or at once.
class BytesStream final : public EntryStream {
 public:
  explicit BytesStream(std::string bytes) : make_([bytes = std::move(bytes)]() mutable -> util::Result<std::string> {
    return std::move(bytes);
  }) {}
  explicit BytesStream(std::function<util::Result<std::string>()> make) : make_(std::move(make)) {}

  util::Status open() override;
  util::Result<std::size_t> read(std::span<char> into) override;

 private:
  std::function<util::Result<std::string>()> make_;
  std::string bytes_;
  std::size_t offset_ = 0;
};

class ZipWriter {
 public:
  // Starts an empty archive for `path`, written under the partial name (kPartialSuffix) until
  // finish() renames it over `path` (replacing an archive of that name).
  // Fails with "The export ZIP could not be created in Documents." (`folder` names the folder
  // that holds the archive's folder in the sentences, zip_not_created and zip_not_written).
  [[nodiscard]] static util::Result<ZipWriter> create(const std::filesystem::path& path,
                                                      std::string_view folder = "Documents");

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) = delete;
  ~ZipWriter();  // an archive not finished is discarded

  // Adds the entry `name` (UTF-8, "/" between folders) whose bytes `stream` gives. Fails with
  // "The export ZIP could not be written to Documents.".
  [[nodiscard]] util::Status add(std::string_view name, Method method, std::unique_ptr<EntryStream> stream);

  // Reads every stream in order, writes the archive and its directory and puts it in place. Fails
  // with the first sentence a stream gave, else "The export ZIP could not be written to
  // Documents."; the partial file is then removed and `path` is not touched.
  [[nodiscard]] util::Status finish();

  struct Source;  // one entry's stream and its error state, as the libzip callback sees them

 private:
  ZipWriter(zip* archive, std::filesystem::path path, std::string_view folder);

  zip* archive_;  // null once finished or discarded
  std::filesystem::path path_;
  std::string not_written_;  // zip_not_written of the folder
  std::vector<std::unique_ptr<Source>> sources_;
  std::shared_ptr<std::optional<std::string>> failure_;  // the first stream's sentence
};

// Why an archive could not be opened for reading.
enum class OpenFailure {
  cannot_open,  // the file could not be opened
  not_a_zip,    // no end record, several disks, a damaged directory, a read error
};

class ZipReader {
 public:
  [[nodiscard]] static std::expected<ZipReader, OpenFailure> open(const std::filesystem::path& path);

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) = delete;
  ~ZipReader();

  // The first entry name that the directory holds more than once, byte for byte; none when every
  // name is there once.
  std::optional<std::string> repeated_name() const;

  // Fails with "{} is missing from the ZIP." unless the directory holds an entry named exactly
  // `name` that can be opened for reading (not encrypted, a method this reader inflates, a sound
  // local header). Its bytes are not read.
  [[nodiscard]] util::Status check_openable(std::string_view name) const;

  // The uncompressed size that the directory declares for the entry named exactly `name`; none when
  // there is no such entry or it declares no size. Only a bound to plan with: read_entry checks the
  // bytes that really come out against it.
  std::optional<std::uint64_t> declared_size(std::string_view name) const;

  // The whole content of the entry named exactly `name`, at most `limit` bytes. Sentences, {} the
  // entry's name:
  //   "{} is missing from the ZIP."        absent, encrypted, a method that cannot be read, a
  //                                         damaged local header
  //   "{} in the ZIP is a symbolic link, so it can't be imported."
  //   "{} in the ZIP is too large to import."   declared larger than `limit` (once it opened), or
  //                                              more than `limit` bytes came out
  //   "{} in the ZIP could not be read."   a read error, or bytes that do not match the entry's
  //                                         declared size or checksum
  [[nodiscard]] util::Result<std::string> read_entry(std::string_view name, std::uint64_t limit) const;

 private:
  explicit ZipReader(zip* archive) : archive_(archive) {}
  zip* archive_;
};

}  // namespace databackup

namespace databackup {

// ZipReader::read_entry, by the name the import's steps use.
[[nodiscard]] inline util::Result<std::string> read_entry(const ZipReader& archive, std::string_view name,
                                                          std::uint64_t limit) {
  return archive.read_entry(name, limit);
}

}  // namespace databackup
