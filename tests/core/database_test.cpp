// Opening the encrypted console database on real files in temporary folders: new databases,
// keys that do not fit, the encryption of a plain file in place (write-ahead log, user_version,
// awkward names), leftovers, and copies that fail their checks before and after they replace the
// plain file.
#include "core/database.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/schema.h"
#include "temp_folder.h"
#include "util/hex.h"

namespace core {
namespace {

namespace fs = std::filesystem;
using core_test::read_bytes;
using core_test::TempFolder;
using core_test::write_bytes;

// The length is given because the header's sixteenth byte is zero. Without it the view would stop
// after the 15 visible characters.
constexpr std::string_view kPlainHeader{"SQLite format 3\0", 16};
// The ending expected of failures that happen before the plain file is replaced.
constexpr const char* kKept = " The original file was kept.";

// Byte i is seed + 7 * i, cut to eight bits, so seed 1 gives 1, 8, 15 and so on. Keys of one seed
// share their beginning: the 16-byte key is the first half of the 32-byte key, which in turn
// starts the 64-byte key.
std::vector<std::uint8_t> make_key(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> key(size);
  for (std::size_t i = 0; i < size; ++i) key[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return key;
}

// Appends to the whole file name without a separator, so console.sqlite and "-wal" give
// console.sqlite-wal, beside the database.
fs::path side_file(const fs::path& path, const char* suffix) {
  fs::path result = path;
  result += suffix;
  return result;
}

// Opens without giving a key, so the tests use it to prepare and inspect plain files.
Connection open_plain(const fs::path& path) {
  auto db = Connection::open(path);
  EXPECT_TRUE(db.has_value()) << db.error();
  return std::move(*db);
}

// Opens an encrypted file with its key. The hooks below use it to alter a copy or a replaced
// database from the inside.
Connection unlock(const fs::path& path, std::span<const std::uint8_t> key) {
  auto db = check_unlocked(path, key);
  EXPECT_TRUE(db.has_value());
  return std::move(*db);
}

// Every row of a table, each value rendered by SQLite's quote(), in rowid order.
std::vector<std::string> rows_of(Connection& db, const std::string& table) {
  std::vector<std::string> rows;
  auto query = db.prepare("SELECT * FROM " + quote_identifier(table) + " ORDER BY rowid");
  EXPECT_TRUE(query.has_value()) << query.error();
  if (!query) return rows;
  // A step gives an error, true for a row or false at the end. An error is reported and also ends
  // the loop, so the rows read so far are returned.
  for (;;) {
    auto row = query->step();
    EXPECT_TRUE(row.has_value()) << row.error();
    if (!row || !*row) break;
    std::string line;
    for (int column = 0; column < query->column_count(); ++column) {
      // Each storage class is written differently, so that a change of type shows as well as a
      // change of value. The row (2, 'text', 2.5) becomes 2|'text'|R2.500000|, and the text 2
      // would read '2' where the integer reads 2.
      switch (query->column_type(column)) {
        case ValueType::null: line += "NULL"; break;
        case ValueType::integer: line += std::to_string(query->column_int64(column)); break;
        case ValueType::real: line += "R" + std::to_string(query->column_double(column)); break;
        case ValueType::text: line += "'" + query->column_text(column) + "'"; break;
        case ValueType::blob: line += "X" + util::hex_lower(std::string(query->column_text_view(column))); break;
      }
      line += '|';
    }
    rows.push_back(line);
  }
  return rows;
}

// Returns the first column of the first row, or -1 when the statement cannot be prepared.
std::int64_t single_int(Connection& db, const std::string& sql) {
  auto query = db.prepare(sql);
  EXPECT_TRUE(query.has_value()) << query.error();
  if (!query) return -1;
  // Comparing with true covers two failures at once: a step that reports an error and a query that
  // gives no row.
  EXPECT_EQ(query->step(), true);
  return query->column_int64(0);
}

std::string single_text(Connection& db, const std::string& sql) {
  auto query = db.prepare(sql);
  EXPECT_TRUE(query.has_value()) << query.error();
  if (!query) return {};
  EXPECT_EQ(query->step(), true);
  return query->column_text(0);
}

// A plain database with a table `t` of a few rows of every storage class.
void make_plain_database(const fs::path& path) {
  // The rows get the ids 1, 2 and 3, which later tests use to damage a chosen row. AUTOINCREMENT
  // makes SQLite add its own sqlite_sequence table, so the file also holds a table the digests
  // leave out. The user_version of 3 is there to be found again after encryption.
  auto db = open_plain(path);
  ASSERT_TRUE(db.execute_batch(
      "CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, a, b);"
      "INSERT INTO t (a, b) VALUES (NULL, 1), ('text', 2.5), (x'00ff', 'it''s');"
      "PRAGMA user_version = 3;"));
}

// Opening is not enough to tell, because SQLite reads the file lazily. The query forces the first
// page to be read, which is where an encrypted file fails.
bool readable_without_key(const fs::path& path) {
  auto db = Connection::open(path);
  return db && db->execute_batch("SELECT count(*) FROM sqlite_master;").has_value();
}

TEST(Database, NewDatabaseIsEncryptedUnderTheRawKey) {
  TempFolder folder;
  const fs::path path = folder / "console.sqlite";
  const auto key = make_key(32, 1);
  {
    // The inner block closes the connection before the file's bytes are read. Closing the last
    // connection moves the write-ahead log into the main file.
    auto db = open_database(path, key);
    ASSERT_TRUE(db) << db.error().sentence();
    ASSERT_TRUE(prepare_schema(*db));
    EXPECT_EQ(single_text(*db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(single_int(*db, "PRAGMA synchronous"), 2) << "FULL";
  }
  const std::string bytes = read_bytes(path);
  ASSERT_GE(bytes.size(), 16u);
  // SQLCipher keeps its random salt in the first 16 bytes, where a plain database has its fixed
  // header.
  EXPECT_NE(bytes.substr(0, 16), kPlainHeader);
  EXPECT_FALSE(is_plain_sqlite(path));
  EXPECT_FALSE(readable_without_key(path));

  // The key is used raw: the same key with the file's salt appended (SQLCipher's explicit-salt raw
  // form) opens it, which a passphrase-derived key would not.
  auto db = Connection::open(path);
  ASSERT_TRUE(db);
  const std::string salt_hex = util::hex_lower(bytes.substr(0, 16));
  // The literal holds 64 hex digits of key followed by 32 digits of salt. Setting the key succeeds
  // even when it is wrong, so the query after it is the real test.
  ASSERT_TRUE(db->execute_batch("PRAGMA key = \"x'" + util::hex_lower(std::string(key.begin(), key.end())) +
                                salt_hex + "'\";"));
  EXPECT_TRUE(db->execute_batch("SELECT count(*) FROM audit_log;"));
}

TEST(Database, KeyLiteralIsRawHexForm) {
  std::array<std::uint8_t, 32> key{};
  // The small values 0x00 and 0x0a show that leading zeros are kept: they must come out as 000a,
  // not as 0a.
  key[0] = 0x00;
  key[1] = 0x0a;
  key[31] = 0xff;
  const std::string literal = sqlcipher_key_literal(key);
  // 67 is the x, two quotes and two hex digits for each of the 32 bytes. The 58 zeros below are
  // the 29 untouched bytes between key[1] and key[31].
  EXPECT_EQ(literal.size(), 67u);
  EXPECT_EQ(literal, "x'000a" + std::string(58, '0') + "ff'");
}

TEST(Database, NoKey) {
  TempFolder folder;
  const fs::path missing = folder / "missing.sqlite";
  const fs::path plain = folder / "plain.sqlite";
  const fs::path encrypted = folder / "encrypted.sqlite";
  make_plain_database(plain);
  // The returned connection is a temporary, so the new database is closed again at the end of this
  // statement.
  ASSERT_TRUE(open_database(encrypted, make_key(32, 1)));
  const std::string plain_bytes = read_bytes(plain);

  auto no_file = open_database(missing, std::nullopt);
  ASSERT_FALSE(no_file);
  EXPECT_EQ(no_file.error().sentence(), "The console has no key for its saved data.");
  // Without a key no empty database may be left behind, since a later open would find a file that
  // nobody meant to create.
  EXPECT_FALSE(fs::exists(missing));

  auto plain_file = open_database(plain, std::nullopt);
  ASSERT_FALSE(plain_file);
  EXPECT_EQ(plain_file.error().sentence(), "The console has no key for its saved data.");
  // A plain file is refused too, although it could be read without a key, and it stays byte for
  // byte as it was.
  EXPECT_EQ(read_bytes(plain), plain_bytes);

  auto encrypted_file = open_database(encrypted, std::nullopt);
  ASSERT_FALSE(encrypted_file);
  // A file that is already encrypted gives a key mismatch instead of the missing-key sentence used
  // for the two cases above.
  EXPECT_TRUE(encrypted_file.error().is_key_mismatch());
}

TEST(Database, KeyThatDoesNotFitLeavesTheFileUnchanged) {
  TempFolder folder;
  const fs::path encrypted = folder / "console.sqlite";
  const auto key = make_key(32, 1);
  {
    // Closed by the end of the block, so that the bytes taken below hold the whole database and no
    // log is left beside it.
    auto db = open_database(encrypted, key);
    ASSERT_TRUE(db);
    ASSERT_TRUE(prepare_schema(*db));
  }
  const fs::path plain = folder / "plain.sqlite";
  make_plain_database(plain);
  const std::string encrypted_bytes = read_bytes(encrypted);
  const std::string plain_bytes = read_bytes(plain);

  // The 16-byte and 64-byte keys share the right key's seed, so they agree with it as far as both
  // go. Cutting the 64-byte key to 32 bytes would give exactly the right key, so this case fails
  // if a length is adjusted instead of refused.
  struct Case {
    const char* name;
    fs::path path;
    std::vector<std::uint8_t> key;
  } cases[] = {
      {"another 32-byte key", encrypted, make_key(32, 2)},
      {"a 16-byte key", encrypted, make_key(16, 1)},
      {"a 64-byte key", encrypted, make_key(64, 1)},
      {"a 16-byte key on a plain file", plain, make_key(16, 1)},
      {"a 64-byte key and no file", folder / "none.sqlite", make_key(64, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = open_database(c.path, c.key);
    ASSERT_FALSE(db);
    EXPECT_TRUE(db.error().is_key_mismatch());
    // A refused key must leave no trace: neither SQLite's own log files nor the backup and copy
    // that an encryption makes.
    for (const char* suffix : {"-wal", "-shm", ".pre-encryption.bak", ".encrypting"})
      EXPECT_FALSE(fs::exists(side_file(c.path, suffix))) << suffix;
  }
  EXPECT_EQ(read_bytes(encrypted), encrypted_bytes);
  EXPECT_EQ(read_bytes(plain), plain_bytes);
  // The wrong key length has to be noticed without leaving a new database file behind.
  EXPECT_FALSE(fs::exists(folder / "none.sqlite"));
  // The right key still opens it.
  EXPECT_TRUE(open_database(encrypted, key));
}

TEST(Database, FileThatCannotBeOpened) {
  TempFolder folder;
  // SQLite can create a missing file but not a missing folder. The end of the expected sentence is
  // SQLite's own message.
  auto db = open_database(folder / "no-such-folder" / "console.sqlite", make_key(32, 1));
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().sentence(), "The console's saved data could not be opened: unable to open database file");
}

TEST(Database, EmptyFileBecomesANewEncryptedDatabase) {
  TempFolder folder;
  const fs::path path = folder / "console.sqlite";
  write_bytes(path, "");
  // An empty file has no header, so there is nothing to convert and it is treated like a new
  // database.
  EXPECT_FALSE(is_plain_sqlite(path));
  const auto key = make_key(32, 5);
  {
    auto db = open_database(path, key);
    ASSERT_TRUE(db) << db.error().sentence();
    // A write is needed here, since SQLite puts nothing in an empty file until there is something
    // to store.
    ASSERT_TRUE(db->execute("CREATE TABLE t (a)"));
  }
  EXPECT_FALSE(readable_without_key(path));
  auto db = unlock(path, key);
  EXPECT_EQ(single_int(db, "SELECT count(*) FROM sqlite_master WHERE name = 't'"), 1);
}

TEST(Database, IsPlainSqlite) {
  TempFolder folder;
  // The cases sit around the 16-byte header: 15 bytes are too few, exactly 16 are enough, and
  // "SQLite format 3X" has the right length but the wrong last byte. No bytes at all means that
  // the file is not created.
  struct Case {
    const char* name;
    std::optional<std::string> bytes;
    bool plain;
  } cases[] = {
      {"missing", std::nullopt, false},
      {"empty", "", false},
      {"short", std::string(kPlainHeader.substr(0, 15)), false},
      {"header only", std::string(kPlainHeader), true},
      {"header and more", std::string(kPlainHeader) + "rest", true},
      {"no zero byte", "SQLite format 3X", false},
      {"other bytes", std::string(4096, '\x7f'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder / c.name;
    // The case name doubles as the file name, so the cases do not overwrite one another.
    if (c.bytes) write_bytes(path, *c.bytes);
    EXPECT_EQ(is_plain_sqlite(path), c.plain);
  }
  EXPECT_FALSE(is_plain_sqlite(folder.path())) << "a folder cannot be read";
}

TEST(Database, PlainWalDatabaseIsEncryptedWithEveryRow) {
  TempFolder folder;
  const fs::path path = folder / "console.sqlite";
  {
    auto db = open_plain(path);
    // The first row is moved into the main file and the log is cut to nothing. Turning automatic
    // checkpoints off then keeps later writes in the log.
    ASSERT_TRUE(db.execute_batch(
        "PRAGMA journal_mode = WAL; CREATE TABLE t (a, b); INSERT INTO t VALUES (1, 'in the main file');"
        "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA wal_autocheckpoint = 0;"));
    // Closing without a checkpoint leaves what follows only in the log, as after a crash.
    ASSERT_EQ(sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
    // The version number goes into the log as well, so 42 can be found later only if the
    // encryption read the log and not just the main file.
    ASSERT_TRUE(db.execute_batch(
        "INSERT INTO t VALUES (2, 'only in the log'); INSERT INTO t VALUES (3, x'0102');"
        "PRAGMA user_version = 42;"));
  }
  // Checks the setup itself: without a filled log the rest of the test would pass without proving
  // anything.
  ASSERT_TRUE(fs::exists(side_file(path, "-wal")));
  ASSERT_GT(fs::file_size(side_file(path, "-wal")), 0u);
  {
    // The main file alone lacks the logged rows.
    const fs::path main_only = folder / "main-only.sqlite";
    // Copying the main file without its -wal file hides the logged rows, which leaves one row of
    // three.
    fs::copy_file(path, main_only);
    auto db = open_plain(main_only);
    EXPECT_EQ(single_int(db, "SELECT count(*) FROM t"), 1);
  }
  std::vector<std::string> expected_rows;
  {
    auto db = open_plain(path);
    expected_rows = rows_of(db, "t");
    // The setting belongs to a connection and has to be made again. Otherwise closing this reader
    // would move the log into the main file, and open_database would no longer meet a pending log.
    ASSERT_EQ(sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
  }
  ASSERT_EQ(expected_rows.size(), 3u);

  const auto key = make_key(32, 9);
  {
    auto db = open_database(path, key);
    ASSERT_TRUE(db) << db.error().sentence();
    EXPECT_EQ(rows_of(*db, "t"), expected_rows);
    EXPECT_EQ(single_int(*db, "PRAGMA user_version"), 42);
  }
  EXPECT_FALSE(is_plain_sqlite(path));
  EXPECT_FALSE(readable_without_key(path));
  for (const char* suffix : {".pre-encryption.bak", ".pre-encryption.kept", ".encrypting"})
    EXPECT_FALSE(fs::exists(side_file(path, suffix))) << suffix;
  // Opened again, it is the same encrypted database.
  auto again = open_database(path, key);
  // The second open meets an encrypted file, so it has to go straight to the data without a new
  // conversion.
  ASSERT_TRUE(again);
  EXPECT_EQ(rows_of(*again, "t"), expected_rows);
}

TEST(Database, QuotesInTableNamesAndApostrophesInPaths) {
  // A path or table name pasted into SQL without proper quoting would end early at one of these
  // quotes or apostrophes.
  TempFolder folder("it's a \"folder\"");
  const fs::path path = folder / "o'neil's console.sqlite";
  const std::string table = "we\"ird 'table'";
  {
    auto db = open_plain(path);
    ASSERT_TRUE(db.execute_batch("CREATE TABLE " + quote_identifier(table) + " (\"col\"\"umn\", b);"));
    // The values are chosen to be easily damaged on the way: quotes, a backslash, a line break, a
    // blob that starts with a zero byte and, in the next row, a fraction and a null.
    ASSERT_TRUE(db.execute("INSERT INTO " + quote_identifier(table) + " VALUES (?1, ?2)", "a \"quoted\" \\ text\n",
                           std::vector<std::uint8_t>{0, 1, 2}));
    ASSERT_TRUE(db.execute("INSERT INTO " + quote_identifier(table) + " VALUES (?1, ?2)", 0.1, nullptr));
  }
  // The digests are taken while the file is still plain, and the connection is closed before the
  // encryption starts, so they can serve as the reference for the encrypted database.
  std::vector<TableDigest> plain_digests;
  {
    auto db = open_plain(path);
    auto digests = table_digests(db);
    ASSERT_TRUE(digests) << digests.error();
    plain_digests = *digests;
  }
  ASSERT_EQ(plain_digests.size(), 1u);
  EXPECT_EQ(plain_digests[0].name, table);
  EXPECT_EQ(plain_digests[0].rows, 2u);

  const auto key = make_key(32, 3);
  auto db = open_database(path, key);
  ASSERT_TRUE(db) << db.error().sentence();
  auto digests = table_digests(*db);
  ASSERT_TRUE(digests);
  // Equal digests show that the name, the row count and the content hash all came through the
  // encryption unchanged.
  EXPECT_EQ(*digests, plain_digests);
  EXPECT_FALSE(is_plain_sqlite(path));
  EXPECT_FALSE(fs::exists(side_file(path, ".pre-encryption.bak")));
}

TEST(Database, TableDigestsRenderEveryStorageClass) {
  // An in-memory database is enough, because the digests depend on the tables and not on a file.
  auto db = Connection::open(":memory:");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->execute_batch(
      "CREATE TABLE b (id INTEGER PRIMARY KEY AUTOINCREMENT, x);"
      "CREATE TABLE a (n, i, r, t, bl);"
      "INSERT INTO b (x) VALUES (1), (2);"));
  ASSERT_TRUE(db->execute("INSERT INTO a VALUES (NULL, -42, 0.1, ?1, x'00ff10')", std::string("q\"b\\c\n\x01")));
  auto digests = table_digests(*db);
  ASSERT_TRUE(digests) << digests.error();
  ASSERT_EQ(digests->size(), 2u) << "sqlite_sequence is left out";
  // Table b was created first, yet a comes first, so the order follows the names. Lists from two
  // databases can then be compared position by position.
  EXPECT_EQ((*digests)[0].name, "a");
  EXPECT_EQ((*digests)[0].rows, 1u);
  EXPECT_EQ((*digests)[1].name, "b");
  EXPECT_EQ((*digests)[1].rows, 2u);

  const std::string rendered =
      "Null\x1FInteger(-42)\x1FReal(0.1)\x1FText(\"q\\\"b\\\\c\\n\\u{1}\")\x1F"
      "Blob([0, 255, 16])\x1F\x1E";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The hash is worked out here separately, so a change to the rendering fails the test even if it
  // would alter both sides of a copy check in the same way.
  ASSERT_EQ(EVP_Digest(rendered.data(), rendered.size(), digest, &size, EVP_sha256(), nullptr), 1);
  EXPECT_EQ((*digests)[0].sha256_hex, util::hex_lower(digest, size));

  // Column x has no declared type, so SQLite stores the text as text and does not turn it back
  // into an integer.
  ASSERT_TRUE(db->execute("UPDATE b SET x = ?1 WHERE id = 2", "2"));
  auto changed = table_digests(*db);
  ASSERT_TRUE(changed);
  EXPECT_NE((*changed)[1].sha256_hex, (*digests)[1].sha256_hex) << "the text 2 is not the integer 2";
}

TEST(Database, LeftoversAreCleanedUp) {
  TempFolder folder;
  const fs::path path = folder / "console.sqlite";
  const auto key = make_key(32, 4);
  make_plain_database(path);
  // An interrupted earlier encryption left a copy that is not a database at all.
  write_bytes(side_file(path, ".encrypting"), std::string(5000, 'x'));
  {
    // The stale copy must be thrown away and made anew: neither its bytes nor its presence may
    // stop the encryption.
    auto db = open_database(path, key);
    ASSERT_TRUE(db) << db.error().sentence();
    EXPECT_EQ(rows_of(*db, "t").size(), 3u);
  }
  EXPECT_FALSE(fs::exists(side_file(path, ".encrypting")));

  // A backup and a copy left beside an encrypted database are zeroed and deleted by the next open.
  const std::string secret(150'000, 's');
  write_bytes(side_file(path, ".pre-encryption.bak"), secret);
  write_bytes(side_file(path, ".encrypting"), "copy");
  const fs::path link = folder / "backup-link";
  // A hard link is a second name for the same bytes. Once the backup's own name is gone, the link
  // still shows what was written to them before the deletion.
  fs::create_hard_link(side_file(path, ".pre-encryption.bak"), link);
  ASSERT_TRUE(open_database(path, key));
  EXPECT_FALSE(fs::exists(side_file(path, ".pre-encryption.bak")));
  EXPECT_FALSE(fs::exists(side_file(path, ".encrypting")));
  EXPECT_EQ(read_bytes(link), std::string(secret.size(), '\0')) << "the backup's bytes were overwritten";

  // Leftovers that are symbolic links are deleted by the next open; what they name is not touched,
  // and a link to nothing goes as well.
  const fs::path elsewhere = folder / "elsewhere.bin";
  write_bytes(elsewhere, secret);
  fs::create_symlink(elsewhere, side_file(path, ".pre-encryption.bak"));
  fs::create_symlink(folder / "nothing", side_file(path, ".encrypting"));
  ASSERT_TRUE(open_database(path, key));
  // symlink_status looks at the link itself. A plain exists call follows it and would report a
  // link to nothing as absent even while the link is still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(side_file(path, ".pre-encryption.bak"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(side_file(path, ".encrypting"))));
  EXPECT_TRUE(read_bytes(elsewhere) == secret) << "a wipe never follows a link";
}

// The backup of a plain database is a new regular file at its own name: an older entry there, a
// symbolic link above all, is removed without being followed, so no plain byte is written outside
// the data folder and the wipe after the encryption leaves no plain copy anywhere.
TEST(Database, TheBackupIsANewFileAndNeverFollowsALinkAtItsName) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& data, const fs::path& outside)> arrange;
  } cases[] = {
      {"an older backup file",
       [](const fs::path& data, const fs::path&) { write_bytes(data / "console.sqlite.pre-encryption.bak", "old"); }},
      {"a link to a file outside",
       [](const fs::path& data, const fs::path& outside) {
         write_bytes(outside / "target", "a person's file");
         fs::create_symlink(outside / "target", data / "console.sqlite.pre-encryption.bak");
       }},
      {"a link to nothing",
       [](const fs::path& data, const fs::path& outside) {
         // The target does not exist yet, so writing through the link would create a new file
         // outside. The comparison at the end would show it as an extra entry.
         fs::create_symlink(outside / "target", data / "console.sqlite.pre-encryption.bak");
       }},
      {"a link to a folder outside",
       [](const fs::path& data, const fs::path& outside) {
         fs::create_symlink(outside, data / "console.sqlite.pre-encryption.bak");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder root;
    const fs::path data = root / "data";
    const fs::path outside = root / "outside";
    fs::create_directories(data);
    fs::create_directories(outside);
    const fs::path path = data / "console.sqlite";
    const fs::path backup = side_file(path, ".pre-encryption.bak");
    make_plain_database(path);
    // Taken before the case puts its entry in place, so it is the content the backup has to equal.
    const std::string plain_bytes = read_bytes(path);
    c.arrange(data, outside);
    // Records names and contents together, so a file added, removed or altered outside the data
    // folder makes the two maps differ.
    std::map<std::string, std::string> outside_before;
    for (const auto& entry : fs::directory_iterator(outside)) outside_before[entry.path().filename()] = read_bytes(entry);

    bool backup_checked = false;
    // The hook runs after the copy is written and before the backup is wiped, which is the moment
    // when the backup can be looked at. The copy's path is not needed here.
    EncryptionTestHooks hooks{.after_export = [&](const fs::path&) {
      const auto status = fs::symlink_status(backup);
      EXPECT_TRUE(fs::is_regular_file(status)) << "a regular file, not a link";
      // The owner may read and write and nobody else has any rights, since the backup holds the
      // data unencrypted.
      EXPECT_EQ(status.permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(read_bytes(backup), plain_bytes);
      backup_checked = true;
    }};
    auto db = open_database_for_test(path, make_key(32, 8), hooks);
    ASSERT_TRUE(db) << db.error().sentence();
    // Without this flag the test would also pass if the hook had not run and its checks had been
    // skipped.
    EXPECT_TRUE(backup_checked);
    EXPECT_EQ(rows_of(*db, "t").size(), 3u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(backup))) << "wiped after the encryption";
    std::map<std::string, std::string> outside_after;
    for (const auto& entry : fs::directory_iterator(outside)) outside_after[entry.path().filename()] = read_bytes(entry);
    EXPECT_EQ(outside_after, outside_before) << "nothing outside the data folder was written or made";
  }
}

TEST(Database, WrongKeyLeavesLeftoversAlone) {
  TempFolder folder;
  const fs::path path = folder / "console.sqlite";
  ASSERT_TRUE(open_database(path, make_key(32, 4)));
  write_bytes(side_file(path, ".pre-encryption.bak"), "backup");
  // Leftovers are cleaned up after a key has opened the database. With a wrong key nothing shows
  // that the encrypted file is usable, so the backup has to stay.
  ASSERT_FALSE(open_database(path, make_key(32, 5)));
  EXPECT_EQ(read_bytes(side_file(path, ".pre-encryption.bak")), "backup");
}

TEST(WipeFile, ZeroesEveryByteThenDeletes) {
  TempFolder folder;
  // Covers nothing to overwrite, a single byte, a power of two and an uneven size: 200,001 is
  // three times 65,536 with 3,393 left over, so writing in whole blocks would miss the tail or run
  // past the end.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65'536}, std::size_t{200'001}}) {
    SCOPED_TRACE(size);
    const fs::path file = folder / "secret";
    const fs::path link = folder / "link";
    write_bytes(file, std::string(size, 'k'));
    fs::create_hard_link(file, link);
    wipe_file(file);
    EXPECT_FALSE(fs::exists(file));
    // Comparing whole strings also fixes the length: the file is neither cut short nor extended
    // before its name goes.
    EXPECT_EQ(read_bytes(link), std::string(size, '\0'));
    // Both names must be free again before the next size, or creating the hard link would fail.
    fs::remove(link);
  }
  wipe_file(folder / "missing");  // nothing to do, nothing reported
}

// A wipe never follows a symbolic link: the link is deleted and whatever it names keeps its bytes.
TEST(WipeFile, DeletesALinkAndLeavesItsTargetAlone) {
  TempFolder folder;
  const fs::path outside = folder / "outside";
  fs::create_directories(outside);
  const std::string secret = "the bytes a link names";
  write_bytes(outside / "secret", secret);
  write_bytes(outside / "in-a-folder", secret);
  struct Case {
    const char* name;
    // A relative target is resolved from the folder that holds the link, so "outside/secret" names
    // the same file as the absolute case.
    fs::path target;  // what the link names
  } cases[] = {
      {"a link to a file", outside / "secret"},
      {"a relative link to a file", fs::path("outside") / "secret"},
      {"a link to a folder", outside},
      {"a link to nothing", outside / "missing"},
      {"a link to a link to a file", folder / "first-link"},
  };
  // Made once, before the loop, because the last case points at it. Wiping the outer link must
  // leave this one standing.
  fs::create_symlink(outside / "secret", folder / "first-link");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path link = folder / "console.sqlite.pre-encryption.bak";
    fs::create_symlink(c.target, link);
    wipe_file(link);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link itself is deleted";
    EXPECT_EQ(read_bytes(outside / "secret"), secret);
    // This file matters for the link to a folder, where following the link could reach what is
    // inside.
    EXPECT_EQ(read_bytes(outside / "in-a-folder"), secret);
    EXPECT_TRUE(fs::is_symlink(folder / "first-link"));
    std::error_code ignored;
    // Clears a link that a failed case left behind, so that the next create_symlink does not throw
    // and hide the remaining cases.
    fs::remove(link, ignored);
  }
  // Nor is anything but a regular file written to: a FIFO in the file's place is deleted without
  // waiting for a reader.
  const fs::path fifo = folder / "console.sqlite.encrypting";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // If the pipe were opened for writing in the ordinary way, the test would hang here instead of
  // reporting a failed check.
  wipe_file(fifo);
  EXPECT_FALSE(fs::exists(fs::symlink_status(fifo)));
}

// A failing step before the copy replaced the plain file: the plain database stays in use.
TEST(Database, FailedEncryptionKeepsThePlainFile) {
  // The first two cases block a step with a folder that has something in it, which a simple delete
  // cannot remove. The other three let the export succeed and then damage the copy through the
  // hook, so the later check has to notice.
  struct Case {
    const char* name;
    std::function<void(const fs::path& database)> arrange;
    EncryptionTestHooks hooks;
    // Only the start is compared where the sentence goes on with the system's own message, which
    // may differ between machines.
    std::string expected_start;  // of the sentence; empty for KeyMismatch
  } cases[] = {
      {"backup path is a folder",
       [](const fs::path& p) { fs::create_directories(side_file(p, ".pre-encryption.bak") / "x"); },
       {},
       "Encrypting the console's saved data failed while taking a backup: "},
      {"copy path is a folder",
       [](const fs::path& p) { fs::create_directories(side_file(p, ".encrypting") / "x"); },
       {},
       "Encrypting the console's saved data failed while copying the data: "},
      {"a row of the copy changed",
       [](const fs::path&) {},
       {.after_export =
            [](const fs::path& copy) {
              // The key must be the one used for the encryption below, or the copy would not open.
              // Row 1 changes from null to text while the count stays at three, so counting rows
              // would not reveal it.
              auto db = unlock(copy, make_key(32, 6));
              ASSERT_TRUE(db.execute("UPDATE t SET a = ?1 WHERE id = 1", "changed"));
            }},
       "Encrypting the console's saved data failed while checking the copy: the copy does not match the original."
       " The original file was kept."},
      {"the copy lost a table",
       [](const fs::path&) {},
       {.after_export =
            [](const fs::path& copy) {
              auto db = unlock(copy, make_key(32, 6));
              ASSERT_TRUE(db.execute("DROP TABLE t"));
            }},
       "Encrypting the console's saved data failed while checking the copy: the copy does not match the original."
       " The original file was kept."},
      {"the copy cannot be read with the key",
       [](const fs::path&) {},
       {.after_export = [](const fs::path& copy) { write_bytes(copy, std::string(8192, 'z')); }},
       ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const fs::path path = folder / "console.sqlite";
    make_plain_database(path);
    const std::string plain_bytes = read_bytes(path);
    c.arrange(path);

    // The plain file has to survive whichever step fails, so the checks on its bytes after the
    // error are the same for all the cases.
    auto db = open_database_for_test(path, make_key(32, 6), c.hooks);
    ASSERT_FALSE(db);
    if (c.expected_start.empty()) {
      EXPECT_TRUE(db.error().is_key_mismatch());
    } else {
      EXPECT_EQ(db.error().sentence().substr(0, c.expected_start.size()), c.expected_start);
      EXPECT_TRUE(db.error().sentence().ends_with(kKept)) << db.error().sentence();
    }
    EXPECT_EQ(read_bytes(path), plain_bytes);
    EXPECT_TRUE(is_plain_sqlite(path));
    // The .kept name is reserved for failures after the replacement. Here the plain file itself is
    // still in place.
    EXPECT_FALSE(fs::exists(side_file(path, ".pre-encryption.kept")));
  }
}

TEST(Database, FailedEncryptionIsTriedAgainAtTheNextOpen) {
  TempFolder folder;
  const fs::path path = folder / "console.sqlite";
  make_plain_database(path);
  const auto key = make_key(32, 6);
  EncryptionTestHooks damage{.after_export = [&](const fs::path& copy) {
    auto db = unlock(copy, key);
    // Leaves two rows in the copy, so a later count tells whether the data came from the damaged
    // copy or from the plain file.
    ASSERT_TRUE(db.execute("DELETE FROM t WHERE id = 3"));
  }};
  ASSERT_FALSE(open_database_for_test(path, key, damage));
  // After a failure the backup stays on disk, so the second attempt begins with an older backup at
  // that name and has to replace it.
  EXPECT_TRUE(fs::exists(side_file(path, ".pre-encryption.bak")));

  auto db = open_database(path, key);
  ASSERT_TRUE(db) << db.error().sentence();
  // Three rows show that the second attempt started again from the plain file and did not pick up
  // the copy that had lost one.
  EXPECT_EQ(rows_of(*db, "t").size(), 3u);
  EXPECT_EQ(single_int(*db, "PRAGMA user_version"), 3);
  EXPECT_FALSE(fs::exists(side_file(path, ".pre-encryption.bak")));
  EXPECT_FALSE(fs::exists(side_file(path, ".encrypting")));
}

// After the copy replaced the plain file, the backup is the only faithful copy of the original:
// the sentence must not claim the original was kept, and the backup survives the next open.
TEST(Database, FailedCheckAfterReplacingKeepsTheBackup) {
  TempFolder folder;
  const fs::path path = folder / "console.sqlite";
  make_plain_database(path);
  const std::string plain_bytes = read_bytes(path);
  const auto key = make_key(32, 7);
  // By now the encrypted copy stands at the database's own path, so the hook opens it with the
  // key. It changes b in row 2 from 2.5 to 99, which the check after the replacement must find.
  EncryptionTestHooks damage{.after_replace = [&](const fs::path& database) {
    auto db = unlock(database, key);
    ASSERT_TRUE(db.execute("UPDATE t SET b = ?1 WHERE id = 2", 99));
  }};

  auto failed = open_database_for_test(path, key, damage);
  ASSERT_FALSE(failed);
  // The backup gets a different name because a .pre-encryption.bak beside an encrypted database is
  // wiped by the next successful open, which would destroy the last good copy.
  const fs::path kept = side_file(path, ".pre-encryption.kept");
  // The whole sentence is compared, including the path, because it is how the user learns where
  // the original data now is.
  EXPECT_EQ(failed.error().sentence(),
            "Encrypting the console's saved data failed while checking the copy: the copy does not match the "
            "original. The original file was replaced; a copy of it was kept as " +
                kept.string() + ".");
  EXPECT_FALSE(fs::exists(side_file(path, ".pre-encryption.bak")));
  EXPECT_EQ(read_bytes(kept), plain_bytes);

  // The next open takes the encrypted file and leaves the kept backup alone.
  auto db = open_database(path, key);
  ASSERT_TRUE(db) << db.error().sentence();
  EXPECT_EQ(read_bytes(kept), plain_bytes);

  // A second incident does not overwrite the first kept backup.
  db->close();
  const fs::path second = folder / "second.sqlite";
  make_plain_database(second);
  // Puts a kept file in place beforehand, so the name .pre-encryption.kept is taken and the new
  // backup has to move on to .pre-encryption.kept.2.
  fs::copy_file(kept, side_file(second, ".pre-encryption.kept"));
  ASSERT_FALSE(open_database_for_test(second, key, damage));
  EXPECT_TRUE(fs::exists(side_file(second, ".pre-encryption.kept.2")));
}

TEST(Database, UnreadableFileAfterReplacingKeepsTheBackup) {
  TempFolder folder;
  const fs::path path = folder / "console.sqlite";
  make_plain_database(path);
  const std::string plain_bytes = read_bytes(path);
  // Overwrites the replaced database with bytes that no key can open, so the failure is a key
  // mismatch and not a difference in content.
  EncryptionTestHooks damage{
      .after_replace = [](const fs::path& database) { write_bytes(database, std::string(8192, 'z')); }};

  auto failed = open_database_for_test(path, make_key(32, 8), damage);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is_key_mismatch());
  // The kind of error makes no difference to the backup: as with a failed comparison, it moves
  // from .bak to .kept with its plain bytes intact.
  EXPECT_FALSE(fs::exists(side_file(path, ".pre-encryption.bak")));
  EXPECT_EQ(read_bytes(side_file(path, ".pre-encryption.kept")), plain_bytes);
}

}  // namespace
}  // namespace core
