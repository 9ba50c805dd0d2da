#include "core/database.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <memory>
#include <system_error>
#include <variant>

#include "platform/file_io.h"
#include "util/hex.h"
#include "util/number_text.h"
#include "util/text.h"

namespace core {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPlainHeader{"SQLite format 3\0", 16};
constexpr const char* kCopyMismatch = "the copy does not match the original";

std::unexpected<OpenFailure> failure(OpenFailure reason) { return std::unexpected<OpenFailure>(std::move(reason)); }

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path result = path;
  result += suffix;
  return result;
}

// A failure before the encrypted copy replaced the plain file: the plain file is still the database.
std::string encryption_failed(std::string_view step, std::string_view cause) {
  return fmt::format("Encrypting the console's saved data failed while {}: {}. The original file was kept.", step,
                     cause);
}

// A failure after the encrypted copy replaced the plain file: only the backup still holds the
// original, so it was kept under `kept`.
std::string encryption_failed_after_replace(std::string_view step, std::string_view cause, const fs::path& kept) {
  return fmt::format(
      "Encrypting the console's saved data failed while {}: {}. The original file was replaced; a copy of it was "
      "kept as {}.",
      step, cause, kept.string());
}

void remove_ignoring_errors(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// --- Table digests ---

class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    if (context_ == nullptr || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) context_.reset();
  }
  bool ok() const { return context_ != nullptr; }
  void update(std::string_view bytes) {
    if (context_ != nullptr && EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) context_.reset();
  }
  std::optional<std::string> final_hex() {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (context_ == nullptr || EVP_DigestFinal_ex(context_.get(), digest.data(), &size) != 1) return std::nullopt;
    return util::hex_lower(digest.data(), size);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

// Text in double quotes with quotes, backslashes and control characters escaped. Bytes of text
// that is not valid UTF-8 are written as \xNN, so a plain file and its copy render alike.
void append_quoted_text(std::string& out, std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const bool valid = util::is_valid_utf8(text);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", byte);
    } else if (!valid && byte >= 0x80) {
      out += "\\x";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0F];
    } else if (valid && byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F, the C1 control characters.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }
  out += '"';
}

void append_value(std::string& out, const Statement& row, int column) {
  switch (row.column_type(column)) {
    case ValueType::null:
      out += "Null";
      return;
    case ValueType::integer:
      out += fmt::format("Integer({})", row.column_int64(column));
      return;
    case ValueType::real:
      out += "Real(";
      out += util::shortest_decimal(row.column_double(column));
      out += ')';
      return;
    case ValueType::text:
      out += "Text(";
      append_quoted_text(out, row.column_text_view(column));
      out += ')';
      return;
    case ValueType::blob: {
      out += "Blob([";
      bool first = true;
      for (std::uint8_t byte : row.column_blob_view(column)) {
        if (!first) out += ", ";
        first = false;
        out += fmt::format("{}", byte);
      }
      out += "])";
      return;
    }
  }
}

util::Result<TableDigest> digest_table(Connection& db, const std::string& name) {
  UTIL_ASSIGN_OR_RETURN(auto rows, db.prepare("SELECT * FROM " + quote_identifier(name) + " ORDER BY rowid"));
  Sha256 sha;
  TableDigest digest{.name = name};
  std::string rendered;
  const int columns = rows.column_count();
  for (;;) {
    UTIL_ASSIGN_OR_RETURN(auto row, rows.step());
    if (!row) break;
    rendered.clear();
    for (int column = 0; column < columns; ++column) {
      append_value(rendered, rows, column);
      rendered += '\x1F';
    }
    rendered += '\x1E';
    sha.update(rendered);
    ++digest.rows;
  }
  auto hex = sha.final_hex();
  if (!hex) return util::fail("the digest could not be computed");
  digest.sha256_hex = std::move(*hex);
  return digest;
}

// --- Checking a copy ---

// Why a copy did not check out: the failure of check_unlocked as it is, or the cause for the
// "checking the copy" sentence.
using CopyProblem = std::variant<OpenFailure, std::string>;

std::expected<void, CopyProblem> verify_copy(const fs::path& path, std::span<const std::uint8_t> key,
                                             const std::vector<TableDigest>& expected) {
  auto db = check_unlocked(path, key);
  if (!db) return std::unexpected<CopyProblem>(std::move(db).error());
  auto digests = table_digests(*db);
  if (!digests) return std::unexpected<CopyProblem>(std::move(digests).error());
  if (*digests != expected) return std::unexpected<CopyProblem>(std::string(kCopyMismatch));
  return {};
}

// Moves the backup where the next open's clean-up does not wipe it; gives where it now is.
fs::path keep_backup(const fs::path& backup, const fs::path& database) {
  const fs::path kept = with_suffix(database, ".pre-encryption.kept");
  fs::path target = kept;
  std::error_code error;
  for (int n = 2; fs::exists(target, error) && n < 1000; ++n) target = with_suffix(kept, fmt::format(".{}", n));
  fs::rename(backup, target, error);
  if (error) return backup;
  (void)platform::flush_folder_to_disk(database.parent_path());
  return target;
}

// --- Encrypting a plain file in place ---

util::Result<std::int64_t> read_user_version(Connection& db) {
  UTIL_ASSIGN_OR_RETURN(auto statement, db.prepare("PRAGMA user_version"));
  auto row = statement.step();
  if (!row) return util::fail(std::move(row).error());
  return *row ? statement.column_int64(0) : 0;
}

// Moves everything in a write-ahead log into the main file. A checkpoint that could not finish
// (another connection held the log) fails, or the byte copy taken next would miss rows.
util::Status checkpoint_truncate(Connection& db) {
  UTIL_ASSIGN_OR_RETURN(auto statement, db.prepare("PRAGMA wal_checkpoint(TRUNCATE);"));
  UTIL_ASSIGN_OR_RETURN(auto row, statement.step());
  if (row && statement.column_int64(0) != 0) return util::fail("database is locked");
  return {};
}

// The plain bytes go only into a new regular file at the backup's own name: an older entry there
// (a link above all, which would carry them out of the data folder) is removed without being
// followed, and the copy never writes through a link.
util::Status take_backup(const fs::path& database, const fs::path& backup) {
  return platform::copy_to_new_file(database, backup, 0600);
}

util::Status export_encrypted(Connection& plain, const fs::path& copy, std::string_view key_literal,
                              std::int64_t user_version) {
  // An absolute name, so the attach never reads it as a "file:" URI.
  std::error_code error;
  const fs::path target = fs::absolute(copy, error);
  if (error) return util::fail(error.message());
  UTIL_RETURN_IF_ERROR(plain.execute("ATTACH DATABASE ?1 AS encrypted KEY ?2;", target.string(), key_literal));
  UTIL_RETURN_IF_ERROR(plain.execute("SELECT sqlcipher_export('encrypted');"));
  // A PRAGMA takes no parameters; the number is our own integer.
  UTIL_RETURN_IF_ERROR(plain.execute(fmt::format("PRAGMA encrypted.user_version = {};", user_version)));
  return plain.execute("DETACH DATABASE encrypted;");
}

// Replaces the database with the checked copy, durably: the copy's bytes and the folder's entries
// reach the disk before the rename, and the rename itself after it.
util::Status flush_copy(const fs::path& copy) {
  UTIL_RETURN_IF_ERROR(platform::flush_file_to_disk(copy));
  return platform::flush_folder_to_disk(copy.parent_path());
}

std::expected<void, OpenFailure> encrypt_in_place(const fs::path& path,
                                                  std::span<const std::uint8_t, kDatabaseKeyBytes> key,
                                                  const EncryptionTestHooks& hooks) {
  const fs::path backup = with_suffix(path, ".pre-encryption.bak");
  const fs::path copy = with_suffix(path, ".encrypting");
  const std::string key_literal = sqlcipher_key_literal(key);
  remove_ignoring_errors(copy);

  std::vector<TableDigest> digests;
  {
    auto plain = Connection::open(path);
    if (!plain) return failure(encryption_failed("opening it", plain.error()));
    if (auto flushed = checkpoint_truncate(*plain); !flushed)
      return failure(encryption_failed("flushing it", flushed.error()));
    auto read = table_digests(*plain);
    if (!read) return failure(encryption_failed("reading it", read.error()));
    digests = std::move(*read);
    auto user_version = read_user_version(*plain);
    if (!user_version) return failure(encryption_failed("reading it", user_version.error()));
    if (auto copied = take_backup(path, backup); !copied)
      return failure(encryption_failed("taking a backup", copied.error()));
    if (auto exported = export_encrypted(*plain, copy, key_literal, *user_version); !exported)
      return failure(encryption_failed("copying the data", exported.error()));
  }  // the plain connection closes here

  if (hooks.after_export) hooks.after_export(copy);
  if (auto checked = verify_copy(copy, key, digests); !checked) {
    if (auto* unlock = std::get_if<OpenFailure>(&checked.error())) return failure(std::move(*unlock));
    return failure(encryption_failed("checking the copy", std::get<std::string>(checked.error())));
  }
  if (auto flushed = flush_copy(copy); !flushed)
    return failure(encryption_failed("replacing the file", flushed.error()));

  if (hooks.before_replace) hooks.before_replace(copy);
  remove_ignoring_errors(with_suffix(path, "-wal"));
  remove_ignoring_errors(with_suffix(path, "-shm"));
  std::error_code error;
  fs::rename(copy, path, error);
  if (error) return failure(encryption_failed("replacing the file", error.message()));

  // From here on the plain original exists only as the backup.
  if (auto flushed = platform::flush_folder_to_disk(path.parent_path()); !flushed)
    return failure(encryption_failed_after_replace("replacing the file", flushed.error(), keep_backup(backup, path)));
  if (hooks.after_replace) hooks.after_replace(path);
  if (auto checked = verify_copy(path, key, digests); !checked) {
    const fs::path kept = keep_backup(backup, path);
    if (auto* unlock = std::get_if<OpenFailure>(&checked.error())) return failure(std::move(*unlock));
    return failure(encryption_failed_after_replace("checking the copy", std::get<std::string>(checked.error()), kept));
  }
  wipe_file(backup);
  return {};
}

OpenResult<Connection> open_with_hooks(const fs::path& path, std::optional<std::span<const std::uint8_t>> key,
                                       const EncryptionTestHooks& hooks) {
  std::error_code error;
  const bool exists = fs::exists(path, error);
  if (!exists && !key) return failure(std::string(kNoKeySentence));
  if (exists && !key) {
    if (is_plain_sqlite(path)) return failure(std::string(kNoKeySentence));
    return failure(KeyMismatch{});
  }
  // A key of another size is refused before anything is written: the encryption below would
  // otherwise hand SQLCipher a malformed raw key, which it takes as a passphrase.
  if (key->size() != kDatabaseKeyBytes) return failure(KeyMismatch{});
  const std::span<const std::uint8_t, kDatabaseKeyBytes> raw_key(key->data(), kDatabaseKeyBytes);

  if (exists && is_plain_sqlite(path)) {
    if (auto encrypted = encrypt_in_place(path, raw_key, hooks); !encrypted)
      return failure(std::move(encrypted).error());
  }
  auto db = check_unlocked(path, raw_key);
  if (!db) return db;

  for (const char* leftover : {".pre-encryption.bak", ".encrypting"}) {
    const fs::path file = with_suffix(path, leftover);
    if (fs::exists(fs::symlink_status(file, error))) wipe_file(file);
  }
  if (auto journal = db->execute_batch("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"); !journal) {
    db->close();
    return failure(fmt::format("The console's saved data could not be prepared: {}", journal.error()));
  }
  return db;
}

}  // namespace

OpenResult<Connection> open_database(const fs::path& path, std::optional<std::span<const std::uint8_t>> key) {
  return open_with_hooks(path, key, EncryptionTestHooks{});
}

OpenResult<Connection> open_database_for_test(const fs::path& path, std::optional<std::span<const std::uint8_t>> key,
                                              const EncryptionTestHooks& hooks) {
  return open_with_hooks(path, key, hooks);
}

bool is_plain_sqlite(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::array<char, kPlainHeader.size()> header{};
  file.read(header.data(), header.size());
  if (file.gcount() != static_cast<std::streamsize>(header.size())) return false;
  return std::string_view(header.data(), header.size()) == kPlainHeader;
}

std::string sqlcipher_key_literal(std::span<const std::uint8_t, kDatabaseKeyBytes> key) {
  return "x'" + util::hex_lower(key.data(), key.size()) + "'";
}

OpenResult<Connection> check_unlocked(const fs::path& path, std::span<const std::uint8_t> key) {
  if (key.size() != kDatabaseKeyBytes) return failure(KeyMismatch{});
  auto db = Connection::open(path);
  if (!db) return failure(fmt::format("The console's saved data could not be opened: {}", db.error()));
  // PRAGMA key takes no parameters; the literal is made only of hex digits of our own key.
  const std::span<const std::uint8_t, kDatabaseKeyBytes> raw_key(key.data(), kDatabaseKeyBytes);
  if (auto keyed = db->execute_batch("PRAGMA key = \"" + sqlcipher_key_literal(raw_key) + "\";"); !keyed)
    return failure(fmt::format("The console's saved data could not be unlocked: {}", keyed.error()));
  // The first read of an encrypted page: a wrong key fails here.
  auto count = db->prepare("SELECT count(*) FROM sqlite_master");
  if (!count || !count->step().value_or(false)) return failure(KeyMismatch{});
  return db;
}

util::Result<std::vector<TableDigest>> table_digests(Connection& db) {
  std::vector<std::string> names;
  {
    UTIL_ASSIGN_OR_RETURN(auto tables, db.prepare( "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"));
    for (;;) {
      UTIL_ASSIGN_OR_RETURN(auto row, tables.step());
      if (!row) break;
      names.push_back(tables.column_text(0));
    }
  }
  std::vector<TableDigest> digests;
  digests.reserve(names.size());
  for (const auto& name : names) {
    UTIL_ASSIGN_OR_RETURN(auto digest, digest_table(db, name));
    digests.push_back(std::move(digest));
  }
  return digests;
}

void wipe_file(const fs::path& path) {
  platform::overwrite_with_zeros(path);
  remove_ignoring_errors(path);
}

}  // namespace core
