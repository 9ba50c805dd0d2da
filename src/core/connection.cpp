/*
 * Wraps SQLite's handles so that their owners release them and failures come back as text.
 * Connection::prepare yields a Statement, which is bound, stepped and read; Transaction and
 * Savepoint hold no SQLite object and only send SQL through Connection::execute. A null pointer
 * marks an owner that is closed, ended or moved from. SQLite accepts null when finalising or
 * closing, so destructors need no check there, while Transaction and Savepoint test it to decide
 * whether a rollback is still due.
 */
#include "core/connection.h"

#include <sqlite3.h>

#include <utility>

namespace core {
namespace {

// How long a call keeps retrying a lock held by another connection before it fails as busy.
constexpr int kBusyTimeoutMs = 5000;
constexpr const char* kClosed = "the database connection is closed";

// Without the null case SQLite would answer "out of memory" for a closed connection.
std::unexpected<std::string> database_error(sqlite3* db) {
  return util::fail(db == nullptr ? kClosed : sqlite3_errmsg(db));
}

// Decides whether anything follows the first statement: "SELECT 1; " passes, "SELECT 1; SELECT 2"
// does not. An SQL comment after the semicolon also counts as more text.
bool is_blank_tail(const char* tail, const char* end) {
  for (; tail < end; ++tail) {
    const char c = *tail;
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != ';') return false;
  }
  return true;
}

}  // namespace

// For example, a"b becomes "a""b". The reserve covers names without quotes; others may grow the
// string.
std::string quote_identifier(std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted += '"';
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// --- Statement ---

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), statement_(std::exchange(other.statement_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this check a self-assignment would finalise the statement and then keep the dead
  // pointer.
  if (this != &other) {
    sqlite3_finalize(statement_);
    db_ = std::exchange(other.db_, nullptr);
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(statement_); }

// Takes the general text for the code, so it needs no connection. An index beyond the parameters
// gives SQLITE_RANGE; binding after a step without reset() gives SQLITE_MISUSE.
util::Status Statement::check_bind(int rc) const {
  if (rc == SQLITE_OK) return {};
  return util::fail(sqlite3_errstr(rc));
}

util::Status Statement::bind(int index, std::nullptr_t) { return check_bind(sqlite3_bind_null(statement_, index)); }

util::Status Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(statement_, index, value));
}

util::Status Statement::bind(int index, double value) {
  return check_bind(sqlite3_bind_double(statement_, index, value));
}

util::Status Statement::bind(int index, std::string_view text) {
  // A null data pointer (an empty view made from nothing) would bind null; empty text stays text.
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the text before returning, so a temporary may be bound. The
  // explicit size means the view needs no terminator.
  return check_bind(sqlite3_bind_text64(statement_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

util::Status Statement::bind(int index, Blob blob) {
  // A null data pointer would bind null; an empty blob must stay a blob.
  static constexpr std::uint8_t kEmpty = 0;
  // The byte only lends a non-null address; with size 0 it is not read.
  const void* data = blob.bytes.empty() ? &kEmpty : blob.bytes.data();
  return check_bind(sqlite3_bind_blob64(statement_, index, data, blob.bytes.size(), SQLITE_TRANSIENT));
}

util::Result<bool> Statement::step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The message belongs to this failure only until the next call on the connection.
  std::string message = sqlite3_errmsg(db_);
  // Ends the failed run so the statement can be bound and stepped again. It follows the copy of
  // the message, as it is itself a call on the connection.
  sqlite3_reset(statement_);
  return util::fail(std::move(message));
}

util::Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return util::fail(std::move(row).error());
    if (!*row) return {};
  }
}

void Statement::reset() { sqlite3_reset(statement_); }

void Statement::clear_bindings() { sqlite3_clear_bindings(statement_); }

int Statement::column_count() const { return sqlite3_column_count(statement_); }

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(statement_, column);
  return name == nullptr ? std::string() : std::string(name);
}

// Ask for the type before reading the value: after SQLite has converted a column, its reported
// type is undefined.
ValueType Statement::column_type(int column) const {
  switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_INTEGER:
      return ValueType::integer;
    case SQLITE_FLOAT:
      return ValueType::real;
    case SQLITE_TEXT:
      return ValueType::text;
    case SQLITE_BLOB:
      return ValueType::blob;
    default:
      return ValueType::null;
  }
}

// Null reads as 0 here; column_optional_int64 tells the two apart.
std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(statement_, column); }

double Statement::column_double(int column) const { return sqlite3_column_double(statement_, column); }

std::string_view Statement::column_text_view(int column) const {
  const auto* text = sqlite3_column_text(statement_, column);
  // The size is asked after the text, because that read may convert the value and the size must be
  // that of the converted bytes. Using it also keeps text with embedded zero bytes whole.
  const int size = sqlite3_column_bytes(statement_, column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)};
}

std::string Statement::column_text(int column) const { return std::string(column_text_view(column)); }

std::span<const std::uint8_t> Statement::column_blob_view(int column) const {
  const void* data = sqlite3_column_blob(statement_, column);
  const int size = sqlite3_column_bytes(statement_, column);
  // SQLite gives a null pointer for a zero-length blob too, so an empty span does not prove the
  // column null; column_is_null does.
  if (data == nullptr) return {};
  return {static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size)};
}

std::vector<std::uint8_t> Statement::column_blob(int column) const {
  const auto bytes = column_blob_view(column);
  return {bytes.begin(), bytes.end()};
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return column_text(column);
}

std::optional<std::int64_t> Statement::column_optional_int64(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return column_int64(column);
}

std::optional<double> Statement::column_optional_double(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return column_double(column);
}

// --- Connection ---

util::Result<Connection> Connection::open(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still gives a handle, which carries the message and must be closed.
    // The text is copied first because closing frees it; a null handle leaves only the code's
    // general text.
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return util::fail(std::move(message));
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  // close_v2 defers the close until any statement still alive is finalised.
  sqlite3_close_v2(std::exchange(db_, nullptr));
}

util::Status Connection::execute_batch(std::string_view sql) {
  if (db_ == nullptr) return util::fail(kClosed);
  // sqlite3_exec needs zero-terminated text, which a string_view does not promise.
  const std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
  // The message is SQLite's own allocation, so it is copied before sqlite3_free. Outside a
  // transaction, statements of the batch that ran before the failure stay in effect.
  std::string error = message != nullptr ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return util::fail(std::move(error));
}

util::Result<Statement> Connection::prepare(std::string_view sql) {
  if (db_ == nullptr) return util::fail(kClosed);
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  if (rc != SQLITE_OK) return database_error(db_);
  // Owned from here on, so the refusals below finalise it on return.
  Statement statement(db_, raw);
  // Text that is blank or only a comment compiles without error but gives no statement.
  if (raw == nullptr) return util::fail("the statement is empty");
  if (!is_blank_tail(tail, sql.data() + sql.size())) return util::fail("only one statement can be prepared at a time");
  return statement;
}

std::int64_t Connection::last_insert_rowid() const { return db_ == nullptr ? 0 : sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const { return db_ == nullptr ? 0 : sqlite3_changes64(db_); }

std::string Connection::error_message() const { return db_ == nullptr ? kClosed : sqlite3_errmsg(db_); }

// --- Transaction ---

util::Result<Transaction> Transaction::begin(Connection& db, Mode mode) {
  // Immediate takes the write lock at once, so a busy database shows here; deferred takes it at
  // the first write, which can then fail midway.
  const char* sql = mode == Mode::immediate   ? "BEGIN IMMEDIATE"
                    : mode == Mode::exclusive ? "BEGIN EXCLUSIVE"
                                              : "BEGIN DEFERRED";
  UTIL_RETURN_IF_ERROR(db.execute(sql));
  return Transaction(&db);
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() {
  if (db_ != nullptr) (void)rollback();
}

util::Status Transaction::commit() {
  if (db_ == nullptr) return util::fail("the transaction has already ended");
  UTIL_RETURN_IF_ERROR(db_->execute("COMMIT"));
  // Cleared only after COMMIT succeeded. After a busy failure the transaction is still open, so
  // commit() can be tried again or the destructor rolls back.
  db_ = nullptr;
  return {};
}

util::Status Transaction::rollback() {
  if (db_ == nullptr) return util::fail("the transaction has already ended");
  // Cleared before the ROLLBACK, so the transaction counts as ended whatever the answer and the
  // destructor does not send a second one.
  Connection* db = std::exchange(db_, nullptr);
  return db->execute("ROLLBACK");
}

// --- Savepoint ---

util::Result<Savepoint> Savepoint::begin(Connection& db, std::string name) {
  UTIL_RETURN_IF_ERROR(db.execute("SAVEPOINT " + quote_identifier(name)));
  return Savepoint(&db, std::move(name));
}

Savepoint::Savepoint(Savepoint&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), name_(std::move(other.name_)) {}

Savepoint::~Savepoint() {
  if (db_ != nullptr) (void)rollback();
}

util::Status Savepoint::release() {
  if (db_ == nullptr) return util::fail("the savepoint has already ended");
  // Releasing an inner savepoint only merges its changes into what surrounds it; releasing an
  // outermost one commits and can fail as a commit does, so db_ is kept until it succeeds.
  UTIL_RETURN_IF_ERROR(db_->execute("RELEASE " + quote_identifier(name_)));
  db_ = nullptr;
  return {};
}

util::Status Savepoint::rollback() {
  if (db_ == nullptr) return util::fail("the savepoint has already ended");
  Connection* db = std::exchange(db_, nullptr);
  const std::string name = quote_identifier(name_);
  // ROLLBACK TO undoes the changes but leaves the savepoint on the stack, so the RELEASE must
  // follow to remove it. If both fail, the rollback's error is the one returned.
  auto rolled_back = db->execute("ROLLBACK TO " + name);
  auto released = db->execute("RELEASE " + name);
  if (!rolled_back) return rolled_back;
  return released;
}

}  // namespace core
