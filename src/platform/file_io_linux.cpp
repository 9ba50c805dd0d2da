/*
 * Reads, writes, creates and renames files through POSIX calls, turning errno into text where a
 * call fails. The writers follow one order: open, set the mode, write everything, fsync, close.
 * Only after that does a replacement rename the file into place and flush the folder that holds
 * the name. Functions that insist on a new file remove it again when a later step fails.
 * Descriptors are held by Fd, so an early return closes them. Nothing is remembered between calls,
 * but make_new_files_private changes the mask of the whole process.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_io.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The one place where errno becomes a description.
std::unexpected<std::string> posix_error(std::string_view what, const fs::path& path, int error) {
  return util::fail(std::string(what) + " " + path.string() + ": " + std::strerror(error));
}

// Owns one descriptor and closes it at the end of the scope. A negative number from a failed open
// may be held and is not closed. Copying is off because two owners would close the same number
// twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports close's own failure (a delayed write error shows up here).
  int close() {
    const int rc = ::close(fd_);
    // Cleared even when close failed: Linux has released the number by then, and a second close in
    // the destructor could hit a descriptor another thread has just opened.
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Writes every byte of `bytes`, going on after a short write or an interrupted one.
util::Status write_fully(Fd& fd, const fs::path& path, std::string_view bytes) {
  // Counts the bytes accepted so far: if 6 of 10 are taken by the first write, the next call
  // starts at offset 6 and asks for 4.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return posix_error("cannot write", path, errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Finishes a file open for writing. On success the descriptor is already closed; on failure the
// owner's destructor closes it, and removing the file is left to the caller. The mode is set
// explicitly because open filters it through the process's mask and ignores it for an existing
// file.
util::Status write_all_and_sync(Fd& fd, const fs::path& path, std::string_view bytes, unsigned mode) {
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return posix_error("cannot set the mode of", path, errno);
  if (auto written = write_fully(fd, path, bytes); !written) return written;
  if (::fsync(fd.get()) != 0) return posix_error("cannot flush", path, errno);
  if (fd.close() != 0) return posix_error("cannot close", path, errno);
  return {};
}

// Flushing a file does not by itself make its name durable; the entry belongs to the folder, which
// needs an fsync of its own.
util::Status sync_folder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return posix_error("cannot open the folder", folder, errno);
  // Some file systems cannot flush a folder; the rename is then as durable as they make it.
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP)
    return posix_error("cannot flush the folder", folder, errno);
  return {};
}

// Removes whatever stands at `path` and creates a new regular file there, exclusively and never
// through a link, so nothing but `path` itself is ever opened for writing. Gives the open file.
util::Result<int> create_in_place_of(const fs::path& path, unsigned mode) {
  // unlink never follows a link: a link at `path` goes, and what it named stays as it was. A
  // folder stays too, and the exclusive create below then fails.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM)
    return posix_error("cannot remove", path, errno);
  // O_EXCL makes this fail if anything, even a dangling link, took the name after the unlink.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return posix_error("cannot create", path, errno);
  return fd;
}

// A bare name such as "a.json" has an empty parent, which open would reject, so "." stands for it.
fs::path folder_of(const fs::path& path) {
  fs::path folder = path.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

}  // namespace

// Reads to the end without asking for a size first. A folder can be opened this way, but its first
// read fails, so it is reported as "cannot read".
util::Result<std::string> read_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return posix_error("cannot open", path, errno);
  std::string bytes;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return posix_error("cannot read", path, errno);
    }
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

std::expected<std::string, ReadError> read_regular_file(const fs::path& path, std::size_t max_bytes) {
  const auto refuse = [&path](ReadError::Kind kind, int error) {
    return std::unexpected(ReadError{kind, path.string() + ": " + std::strerror(error)});
  };
  // Looked at before the open, so a FIFO or a device is never opened (an open alone can wake a
  // FIFO's writer or act on a device); fstat below catches a swap between the two.
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0)
    return refuse(errno == ENOENT ? ReadError::Kind::missing : ReadError::Kind::no_metadata, errno);
  // stat succeeded, so errno holds no reason; EINVAL only supplies the text of the description.
  if (!S_ISREG(before.st_mode)) return refuse(ReadError::Kind::not_a_file, EINVAL);
  // If a FIFO took the name after the stat, O_NONBLOCK keeps the open from waiting for a writer;
  // O_NOCTTY keeps a terminal from becoming the process's controlling one.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return refuse(errno == ENOENT ? ReadError::Kind::missing : ReadError::Kind::failed, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return refuse(ReadError::Kind::no_metadata, errno);
  if (!S_ISREG(info.st_mode)) return refuse(ReadError::Kind::not_a_file, EINVAL);
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return refuse(ReadError::Kind::too_large, EFBIG);

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return refuse(ReadError::Kind::failed, errno);
    }
    if (n == 0) return bytes;
    // Checked before appending, so the result cannot pass the bound: with max_bytes 10,000 and
    // 8,192 bytes held, a block of 1,808 fits and one of 1,809 is refused.
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) return refuse(ReadError::Kind::too_large, EFBIG);
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

util::Status create_private_folder(const fs::path& folder) {
  fs::path prefix;
  for (const auto& part : folder) {
    prefix /= part;
    // "/a/b/" iterates as "/", "a", "b" and an empty last part; the root and the empty part leave
    // nothing to create.
    if (part.empty() || part == prefix.root_path()) continue;
    // EEXIST also covers a plain file of that name: among the parents it makes the next mkdir
    // fail, and at the end the S_ISDIR check below refuses it.
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return posix_error("cannot create", prefix, errno);
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return posix_error("cannot read", folder, errno);
  if (!S_ISDIR(info.st_mode)) return posix_error("cannot use", folder, ENOTDIR);
  if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
    return posix_error("cannot set the mode of", folder, errno);
  return {};
}

// Writes in place: O_TRUNC drops the old content before the new bytes arrive, and a failed write
// leaves the file standing. Use replace_file where readers must not see a part.
util::Status write_file_synced(const fs::path& path, std::string_view bytes, unsigned mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (fd.get() < 0) return posix_error("cannot create", path, errno);
  return write_all_and_sync(fd, path, bytes, mode);
}

util::Result<bool> create_new_file(const fs::path& path, std::string_view bytes, unsigned mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (fd.get() < 0) {
    if (errno == EEXIST) return false;
    return posix_error("cannot create", path, errno);
  }
  // The exclusive create has shown that this call made the file, which is what entitles the
  // failure branch to unlink it.
  auto written = write_all_and_sync(fd, path, bytes, mode);
  if (!written) {
    ::unlink(path.c_str());
    return util::fail(std::move(written).error());
  }
  return true;
}

util::Status write_new_file_synced(const fs::path& path, std::string_view bytes, unsigned mode) {
  // A failure here returns before the unlink below, so a folder that blocked the create is not
  // touched.
  UTIL_ASSIGN_OR_RETURN(const int created, create_in_place_of(path, mode));
  Fd fd(created);
  auto written = write_all_and_sync(fd, path, bytes, mode);
  if (!written) ::unlink(path.c_str());
  return written;
}

util::Status copy_to_new_file(const fs::path& from, const fs::path& to, unsigned mode) {
  // Opened before anything at `to` is removed, so a missing or unreadable source leaves the target
  // as it was.
  Fd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) return posix_error("cannot open", from, errno);
  UTIL_ASSIGN_OR_RETURN(const int created, create_in_place_of(to, mode));
  Fd target(created);
  // Failures after the target exists all come back through this lambda, so a single check
  // afterwards removes the partial file.
  const auto copied = [&]() -> util::Status {
    if (::fchmod(target.get(), static_cast<mode_t>(mode)) != 0) return posix_error("cannot set the mode of", to, errno);
    std::vector<char> buffer(65536);
    for (;;) {
      const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        return posix_error("cannot read", from, errno);
      }
      if (got == 0) break;
      if (auto written = write_fully(target, to, {buffer.data(), static_cast<std::size_t>(got)}); !written) return written;
    }
    if (::fsync(target.get()) != 0) return posix_error("cannot flush", to, errno);
    if (target.close() != 0) return posix_error("cannot close", to, errno);
    return {};
  }();
  if (!copied) ::unlink(to.c_str());
  return copied;
}

// An error can also come from the folder flush, after the rename has taken place, so it does not
// prove that `to` still has its old content.
util::Status rename_synced(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return posix_error("cannot rename", from, errno);
  return sync_folder(folder_of(to));
}

// Mask 077 clears the group and other bits: a file asked for with 0666 gets 0600. An explicit
// chmod or fchmod is not filtered by it.
void make_new_files_private() { ::umask(077); }

util::Result<bool> rename_without_replacing(const fs::path& from, const fs::path& to) {
  // The kernel tests the name and renames in one step; a separate check beforehand would leave a
  // gap in which another process could take `to`.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return false;
    return posix_error("cannot rename", from, errno);
  }
  (void)sync_folder(folder_of(to));
  return true;
}

PathKind path_kind(const fs::path& path) {
  struct stat info {};
  // lstat describes a link itself, which lets the branch below tell a link from its target.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {PathKind::Kind::missing};
    return {PathKind::Kind::unreadable};
  }
  if (S_ISLNK(info.st_mode)) {
    struct stat target {};
    // stat follows the link, so the size given is the target's; a link to a folder and a dangling
    // link both end as other_link.
    if (::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode))
      return {PathKind::Kind::regular_file, static_cast<std::uintmax_t>(target.st_size)};
    return {PathKind::Kind::other_link};
  }
  if (S_ISREG(info.st_mode)) return {PathKind::Kind::regular_file, static_cast<std::uintmax_t>(info.st_size)};
  if (S_ISDIR(info.st_mode)) return {PathKind::Kind::folder};
  if (S_ISFIFO(info.st_mode)) return {PathKind::Kind::fifo};
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return {PathKind::Kind::device};
  // The other kinds a Linux file can have are handled above, so what is left is a socket.
  return {PathKind::Kind::socket};
}

util::Status replace_file(const fs::path& path, std::string_view bytes, unsigned mode) {
  // Being beside `path` keeps the temporary file in the same folder, as rename_synced requires.
  std::string name_template = path.string() + ".XXXXXX";
  std::vector<char> buffer(name_template.begin(), name_template.end());
  buffer.push_back('\0');
  // mkostemp overwrites the six X characters in the buffer, hence a writable, NUL-terminated copy
  // whose final text becomes the temporary path.
  Fd fd(::mkostemp(buffer.data(), O_CLOEXEC));
  if (fd.get() < 0) return posix_error("cannot create a temporary file beside", path, errno);
  const fs::path temporary(buffer.data());
  auto written = write_all_and_sync(fd, temporary, bytes, mode);
  // Runs only once the new bytes are flushed and closed; renaming earlier could leave `path`
  // naming incomplete content after a crash.
  if (written) written = rename_synced(temporary, path);
  if (!written) ::unlink(temporary.c_str());
  return written;
}

}  // namespace platform
