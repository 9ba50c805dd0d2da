// File: platform/folder_lock.h
//
// A lock on a folder held for as long as the object lives: one console per data folder. It stands
// in for the single-instance guard of the Windows build: an advisory lock (flock) on the folder
// itself, held through an open descriptor of the folder, which the system releases when the
// process ends, however it ends. No file inside the folder carries the lock, so removing or
// replacing files there cannot free it; the folder cannot be removed while it holds the console's
// files, nor replaced by a rename over it.
//
// Thread safety: the object is not shared; take it once at start and keep it until the end.
//
//   auto lock = platform::FolderLock::take(data_folder);
//   if (!lock) return util::fail(lock.error());   // another process holds it
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "util/result.h"

namespace platform {

class FolderLock {
 public:
  enum class Refusal { held_elsewhere, failed };
  struct Failure {
    Refusal refusal;
    std::string description;  // the path and the system's reason
  };

  // Takes the folder's lock without waiting. Fails with held_elsewhere when another open lock on
  // the same folder holds it (another process, or another FolderLock of this one); with failed
  // when the folder cannot be opened or locked at all.
  [[nodiscard]] static std::expected<FolderLock, Failure> take(const std::filesystem::path& folder);

  FolderLock(FolderLock&&) noexcept;
  FolderLock& operator=(FolderLock&&) noexcept;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace platform
