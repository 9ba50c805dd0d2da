// File: core/connection.h
//
// A small RAII layer over SQLCipher's C interface: a connection, prepared statements with bound
// parameters, row reads, transactions and savepoints. Every failure is the database's own error
// text (for a trigger's RAISE, its message), which callers put into their own sentences.
//
// Thread safety: connections are opened without SQLite's per-connection mutex. One connection and
// every statement prepared on it must be used by one thread at a time; the console serialises all
// use of its database connection with the lock of vehicle::Store. Distinct connections are
// independent.
//
// Lifetime: a Statement, Transaction or Savepoint must not outlive the Connection it was made on.
//
// Usage:
//
//   auto tx = core::Transaction::begin(db, core::Transaction::Mode::immediate);
//   if (!tx) return util::fail(tx.error());
//   UTIL_RETURN_IF_ERROR(db.execute(
//       "INSERT INTO cache (key, value, saved_at) VALUES (?1, ?2, ?3)", key, value, saved_at));
//   auto query = db.prepare("SELECT value, saved_at FROM cache WHERE key = ?1", key);
//   if (!query) return util::fail(query.error());
//   for (;;) {
//     auto row = query->step();
//     if (!row) return util::fail(row.error());
//     if (!*row) break;
//     use(query->column_text(0), query->column_optional_text(1));
//   }
//   UTIL_RETURN_IF_ERROR(tx->commit());
//
// Parameters bind by position (?1 is the first argument): nullptr or std::nullopt give null, bool
// and every integer type an integer, float and double a real, strings text, Blob and
// std::vector<std::uint8_t> a blob, and std::optional<T> null or T.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace core {

// Bytes bound as a blob. The bytes are copied when bound.
struct Blob {
  std::span<const std::uint8_t> bytes;
};

// The storage class of a value as SQLite holds it.
enum class ValueType { null, integer, real, text, blob };

// `name` between double quotes with every double quote doubled: safe to write into a statement
// as a table, column or savepoint name, whatever characters it holds.
std::string quote_identifier(std::string_view name);

// One prepared statement. Move-only; finalised when destroyed.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds one parameter; `index` counts from 1. Text and blobs are copied.
  [[nodiscard]] util::Status bind(int index, std::nullptr_t);
  [[nodiscard]] util::Status bind(int index, std::nullopt_t) { return bind(index, nullptr); }
  [[nodiscard]] util::Status bind(int index, bool value) { return bind_int64(index, value ? 1 : 0); }
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  [[nodiscard]] util::Status bind(int index, T value) {
    return bind_int64(index, static_cast<std::int64_t>(value));
  }
  [[nodiscard]] util::Status bind(int index, double value);
  [[nodiscard]] util::Status bind(int index, float value) { return bind(index, static_cast<double>(value)); }
  [[nodiscard]] util::Status bind(int index, std::string_view text);
  [[nodiscard]] util::Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  [[nodiscard]] util::Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  [[nodiscard]] util::Status bind(int index, Blob blob);
  [[nodiscard]] util::Status bind(int index, const std::vector<std::uint8_t>& bytes) {
    return bind(index, Blob{bytes});
  }
  template <class T>
  [[nodiscard]] util::Status bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }

  // Binds the arguments to ?1, ?2, ... in order.
  template <class... Args>
  [[nodiscard]] util::Status bind_all(const Args&... args) {
    int index = 0;
    util::Status status;
    ((status = status ? bind(++index, args) : status), ...);
    return status;
  }

  // Runs the statement to its next row: true when a row is ready to read, false when done.
  [[nodiscard]] util::Result<bool> step();
  // Steps until done, dropping any rows.
  [[nodiscard]] util::Status run();
  // Makes the statement ready to run again; the bound values stay.
  void reset();
  // Sets every parameter back to null.
  void clear_bindings();

  // Reads of the current row; REQUIRES: the last step() gave true and 0 <= column < column_count().
  int column_count() const;
  std::string column_name(int column) const;
  ValueType column_type(int column) const;
  bool column_is_null(int column) const { return column_type(column) == ValueType::null; }
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  // Valid until the next step, reset or column read of another type on this column.
  std::string_view column_text_view(int column) const;
  std::vector<std::uint8_t> column_blob(int column) const;
  // Valid until the next step, reset or column read of another type on this column.
  std::span<const std::uint8_t> column_blob_view(int column) const;
  std::optional<std::string> column_optional_text(int column) const;
  std::optional<std::int64_t> column_optional_int64(int column) const;
  std::optional<double> column_optional_double(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
  [[nodiscard]] util::Status bind_int64(int index, std::int64_t value);
  [[nodiscard]] util::Status check_bind(int rc) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

// One database connection. Move-only; closed when destroyed.
class Connection {
 public:
  // Opens `path` for reading and writing, creating the file when it is missing, with URI file
  // names allowed, without SQLite's per-connection mutex and with a busy timeout of 5 seconds.
  // ":memory:" opens a new in-memory database. No key is set: see core/database.h for the
  // console's encrypted file.
  [[nodiscard]] static util::Result<Connection> open(const std::filesystem::path& path);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs statements separated by semicolons, in order, stopping at the first failure. Only for
  // fixed text: a batch takes no parameters.
  [[nodiscard]] util::Status execute_batch(std::string_view sql);

  // Prepares exactly one statement and binds `args` to ?1, ?2, ...
  [[nodiscard]] util::Result<Statement> prepare(std::string_view sql);
  template <class... Args>
  [[nodiscard]] util::Result<Statement> prepare(std::string_view sql, const Args&... args) {
    auto statement = prepare(sql);
    if (!statement) return statement;
    if (auto bound = statement->bind_all(args...); !bound) return util::fail(std::move(bound).error());
    return statement;
  }

  // Prepares one statement, binds `args` and runs it to the end.
  template <class... Args>
  [[nodiscard]] util::Status execute(std::string_view sql, const Args&... args) {
    UTIL_ASSIGN_OR_RETURN(auto statement, prepare(sql, args...));
    return statement.run();
  }

  std::int64_t last_insert_rowid() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // The text of the last failure on this connection.
  std::string error_message() const;
  // Closes now; a closed connection fails every call with "the database connection is closed".
  void close();
  bool is_open() const { return db_ != nullptr; }
  // The raw handle, for calls this layer does not wrap; REQUIRES: is_open().
  sqlite3* handle() const { return db_; }

  // What runs after an audit entry is committed on this connection, with its seq and hash: the
  // audit anchor of this database's log (audit/anchor.h installs and calls it). It belongs to the
  // connection and moves with it, so a fresh connection has none.
  using AnchorHook = std::function<void(std::int64_t seq, std::string_view hash)>;
  const AnchorHook& anchor_hook() const { return anchor_hook_; }
  void set_anchor_hook(AnchorHook hook) { anchor_hook_ = std::move(hook); }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
  AnchorHook anchor_hook_;
};

// A transaction that rolls back unless committed. Transactions do not nest; use Savepoint inside.
class Transaction {
 public:
  enum class Mode { deferred, immediate, exclusive };

  [[nodiscard]] static util::Result<Transaction> begin(Connection& db, Mode mode = Mode::deferred);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Rolls back when neither commit nor rollback ran; a failure of that is dropped.
  ~Transaction();

  [[nodiscard]] util::Status commit();
  [[nodiscard]] util::Status rollback();

 private:
  explicit Transaction(Connection* db) : db_(db) {}
  Connection* db_;  // null once finished
};

// A named savepoint that is rolled back to and released unless released first. Savepoints nest
// inside each other and inside a Transaction; outside one, a savepoint is a transaction itself.
class Savepoint {
 public:
  [[nodiscard]] static util::Result<Savepoint> begin(Connection& db, std::string name);
  Savepoint(Savepoint&& other) noexcept;
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  // Rolls back to the savepoint and releases it when neither release nor rollback ran; failures
  // are dropped.
  ~Savepoint();

  [[nodiscard]] util::Status release();
  // ROLLBACK TO the savepoint, then RELEASE it: the changes since begin are undone.
  [[nodiscard]] util::Status rollback();

 private:
  Savepoint(Connection* db, std::string name) : db_(db), name_(std::move(name)) {}
  Connection* db_;  // null once finished
  std::string name_;
};

}  // namespace core
