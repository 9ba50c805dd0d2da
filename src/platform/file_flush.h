// Flushing files and folders to the disk, and overwriting a file with zeros in place; stands in
// for the shell's FlushFileBuffers and file writes. Safe from any thread.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace platform {

// Flushes the file's data and size to the disk (fsync). The failure is the system's error text.
[[nodiscard]] util::Status flush_file_to_disk(const std::filesystem::path& path);

// Flushes a folder's entries (names created, renamed or removed in it) to the disk.
[[nodiscard]] util::Status flush_folder_to_disk(const std::filesystem::path& folder);

// Writes zeros over the file's whole current length from the start, in blocks of at most 65,536
// bytes, retrying interrupted writes and stopping at the first other write error, then flushes
// it to the disk. The file keeps its length and is not removed. Reports nothing: a file whose
// length cannot be read or that cannot be opened for writing is left alone.
void overwrite_with_zeros(const std::filesystem::path& path);

}  // namespace platform
