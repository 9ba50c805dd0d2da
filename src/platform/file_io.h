// Whole-file reads, and writes that survive a crash: written, flushed to the disk and renamed into
// place, with the folder flushed too; stands in for the shell's file system calls.
//
// Every failure is a short lower-level description with the path and the system's reason; the
// caller turns it into its own sentence.
//
//   UTIL_RETURN_IF_ERROR(platform::create_private_folder(keys));
//   UTIL_RETURN_IF_ERROR(platform::replace_file(keys / "a", bytes, 0600));
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace platform {

// Every byte of the file at `path`.
[[nodiscard]] util::Result<std::string> read_file(const std::filesystem::path& path);

// Why read_regular_file gave no bytes.
struct ReadError {
  enum class Kind {
    missing,      // no file of that name
    not_a_file,   // a folder, FIFO, socket or device (also through a symbolic link)
    no_metadata,  // its kind and size could not be learnt (a folder on the way that is none or may
                  // not be searched, a loop of links, a name too long)
    too_large,    // longer than the bound, whether its size said so or the bytes read did
    failed,       // the system refused to open or read it
  };
  Kind kind;
  std::string description;  // the path and the system's reason
};

// Every byte of the regular file at `path`, at most `max_bytes` of them. Never blocks: the open
// does not wait for a FIFO's writer, and anything but a regular file is refused before a byte is
// read (a link to /dev/zero is refused, not read). The bound is checked against the file's size
// and again while reading, so a file that grows is refused as well.
[[nodiscard]] std::expected<std::string, ReadError> read_regular_file(const std::filesystem::path& path,
                                                                      std::size_t max_bytes);

// Creates `folder` with any missing parents. Folders it creates get mode 0700, and `folder` itself
// is set to 0700 even when it already existed.
[[nodiscard]] util::Status create_private_folder(const std::filesystem::path& folder);

// Creates or truncates `path` with `mode` (also applied to an existing file), writes every byte and
// flushes the file to the disk.
[[nodiscard]] util::Status write_file_synced(const std::filesystem::path& path, std::string_view bytes,
                                             unsigned mode);

// Creates `path` only when no file of that name exists (never replacing one), writes every byte
// and flushes it to the disk. Gives false, writing nothing, when the name is taken; a file it
// created but could not write whole is removed.
[[nodiscard]] util::Result<bool> create_new_file(const std::filesystem::path& path, std::string_view bytes,
                                                 unsigned mode);

// Writes every byte into a new regular file at `path` (mode `mode`) and flushes it to the disk.
// Whatever stood at `path` before, a symbolic link of any kind included, is removed first without
// being followed, and the new file is created exclusively without following a link, so no byte is
// written anywhere but at `path` itself. A folder standing there is not removed: the write then
// fails. A file it created but could not write whole is removed. For a file at a name known in
// advance (a partial or temporary file beside its final name) in a folder others may write to.
[[nodiscard]] util::Status write_new_file_synced(const std::filesystem::path& path, std::string_view bytes,
                                                 unsigned mode);

// Copies every byte of `from` into a new regular file at `to` (mode `mode`), made as
// write_new_file_synced makes it, and flushes it to the disk. A file it created but could not
// write whole is removed.
[[nodiscard]] util::Status copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to,
                                            unsigned mode);

// Renames `from` to `to`, replacing `to`, then flushes the folder of `to` so the rename survives a
// crash. REQUIRES: both in the same folder.
[[nodiscard]] util::Status rename_synced(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to` only when no file of that name exists (atomically: never replacing one),
// then flushes the folder. Works for any kind of file, a FIFO or a device node included, without
// opening it. Gives false, changing nothing, when `to` is taken.
[[nodiscard]] util::Result<bool> rename_without_replacing(const std::filesystem::path& from,
                                                          const std::filesystem::path& to);

// What stands at a path, learnt from its metadata alone: nothing is opened.
struct PathKind {
  enum class Kind {
    missing,
    regular_file,  // also a symbolic link to one
    folder,
    fifo,
    device,      // a character or block device
    socket,
    other_link,  // a symbolic link to anything but a regular file, or to nothing
    unreadable,  // the metadata could not be read
  };
  Kind kind;
  std::uintmax_t size = 0;  // bytes, for a regular file
};
PathKind path_kind(const std::filesystem::path& path);

// Replaces the whole content of `path`: writes a temporary file of a unique name beside it,
// flushes it, renames it over `path` and flushes the folder. A reader sees the old content or the
// new, never a part. The temporary file is removed when a step fails.
[[nodiscard]] util::Status replace_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// From now on every file and folder this process creates is private to its user, whatever the
// creator asks for (the file-mode creation mask becomes 077): the database's own side files, the
// ZIP writer's temporary files and every other writer included. Process-wide; setup calls it first.
void make_new_files_private();

// Flushes the file's data and size to the disk (fsync). The failure is the system's error text.
[[nodiscard]] util::Status flush_file_to_disk(const std::filesystem::path& path);

// Flushes a folder's entries (names created, renamed or removed in it) to the disk.
[[nodiscard]] util::Status flush_folder_to_disk(const std::filesystem::path& folder);

// Writes zeros over the file's whole current length from the start, in blocks of at most 65,536
// bytes, retrying interrupted writes and stopping at the first other write error, then flushes
// it to the disk. The file keeps its length and is not removed. Never follows a symbolic link:
// a link, and anything but a regular file, is left alone, as is a file whose length cannot be
// read or that cannot be opened for writing. Reports nothing.
void overwrite_with_zeros(const std::filesystem::path& path);

}  // namespace platform
