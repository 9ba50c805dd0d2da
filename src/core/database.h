// File: core/database.h
//
// Opening the console database, console.sqlite: SQLCipher page encryption under the 32-byte
// database key (always handed over as a raw key, never a passphrase; every other cipher setting
// is SQLCipher 4's default), the proof that the key unlocks the file, the one-time encryption in
// place of a plain SQLite file found at the path, and the journal settings (write-ahead log, full
// synchronous writes).
//
// Files beside the database, named by appending to its full path:
//   {path}.pre-encryption.bak   byte copy of a plain database while it is encrypted
//   {path}.pre-encryption.kept  that copy, kept when the encrypted file failed its check after it
//                               had replaced the plain one (then it is the only faithful copy;
//                               nothing here removes it)
//   {path}.encrypting           the encrypted copy while it is built and checked
//
// Thread safety: console setup calls open_database once per start, before the connection is
// shared; nothing here takes a lock. The returned Connection is then serialised by its owner.
//
// Usage:
//
//   auto db = core::open_database(folder / "console.sqlite", key);
//   if (!db) {
//     storage_problem = db.error().is_key_mismatch() ? key_missing_sentence : db.error().sentence();
//   } else if (auto prepared = core::prepare_schema(*db); !prepared) { ... }
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/connection.h"
#include "util/result.h"

namespace core {

inline constexpr std::size_t kDatabaseKeyBytes = 32;

// The key cannot unlock the file: it is not 32 bytes, the first read through it fails, or no key
// was given for an existing file that is not plain.
struct KeyMismatch {
  bool operator==(const KeyMismatch&) const = default;
};

// Why an open failed: KeyMismatch, or one sentence for the person at the console.
class OpenFailure {
 public:
  OpenFailure(KeyMismatch) : key_mismatch_(true) {}
  OpenFailure(std::string sentence) : sentence_(std::move(sentence)) {}

  bool is_key_mismatch() const { return key_mismatch_; }
  // The sentence; empty for KeyMismatch.
  const std::string& sentence() const { return sentence_; }
  bool operator==(const OpenFailure&) const = default;

 private:
  bool key_mismatch_ = false;
  std::string sentence_;
};

template <class T>
using OpenResult = std::expected<T, OpenFailure>;

// The sentences of this module (the encryption's own are built inside database.cpp).
inline constexpr const char* kNoKeySentence = "The console has no key for its saved data.";

// Opens the console database at `path` with `key` (none when the key store has no key), turning a
// plain SQLite file there into an encrypted one first, and sets the journal settings. A leftover
// backup or copy file of an earlier encryption is wiped once the key has been proven. On failure
// no connection stays open. REQUIRES: called before any other connection to `path` exists.
[[nodiscard]] OpenResult<Connection> open_database(const std::filesystem::path& path,
                                                   std::optional<std::span<const std::uint8_t>> key);

// True when the file can be read and starts with the 16 bytes "SQLite format 3\0"; false when it
// is missing, unreadable, shorter or different. Never reports an error.
bool is_plain_sqlite(const std::filesystem::path& path);

// Opens one file with `key` and proves that the key reads it. A key that is not 32 bytes is
// KeyMismatch without touching the file; a failed first read is KeyMismatch.
[[nodiscard]] OpenResult<Connection> check_unlocked(const std::filesystem::path& path,
                                                    std::span<const std::uint8_t> key);

// "x'" + 64 lowercase hex digits + "'": SQLCipher's raw-key form, 67 characters.
std::string sqlcipher_key_literal(std::span<const std::uint8_t, kDatabaseKeyBytes> key);

// One user table's content: its name, the rows read and the SHA-256 of its rendered rows in
// lowercase hex.
struct TableDigest {
  std::string name;
  std::uint64_t rows = 0;
  std::string sha256_hex;
  bool operator==(const TableDigest&) const = default;
};

// The digest of every table the connection reads (SQLite's own sqlite_ tables left out), ordered
// by name, or the database's error text. Reads one row at a time.
[[nodiscard]] util::Result<std::vector<TableDigest>> table_digests(Connection& db);

// Overwrites a file with zeros, flushes it to the disk and deletes it. Reports nothing. A
// symbolic link is deleted without being followed: what it names keeps its bytes.
void wipe_file(const std::filesystem::path& path);

// Test-only: calls run on the named file at points of the encryption in place, so a test can
// damage what is about to be checked, or stop the process there. after_export: the copy, after
// the export, before its check; before_replace: the checked copy, on the disk, just before it
// replaces the database; after_replace: the database, after the copy replaced it, before the
// second check.
struct EncryptionTestHooks {
  std::function<void(const std::filesystem::path&)> after_export;
  std::function<void(const std::filesystem::path&)> before_replace;
  std::function<void(const std::filesystem::path&)> after_replace;
};

// open_database with test hooks.
[[nodiscard]] OpenResult<Connection> open_database_for_test(const std::filesystem::path& path,
                                                            std::optional<std::span<const std::uint8_t>> key,
                                                            const EncryptionTestHooks& hooks);

}  // namespace core
