// The SQLite layer: binding and reading every kind of value, one statement per prepare, the
// database's own error texts, transactions and savepoints, and quoted identifiers.
#include "core/connection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>


namespace core {
namespace {

// Exercises the SQLite wrapper against real databases: nearly every test opens its own private
// in-memory one, so nothing carries over between them. Values go in through execute() or
// prepare(), which bind their extra arguments to the numbered parameters, and come back by
// stepping a statement and reading its columns. Failures are returned as values carrying a text,
// and the tests compare that text exactly. Transactions and savepoints are guards tied to a scope:
// one that is dropped without being committed or released undoes its work, so the inner braces in
// those tests are part of what is checked.
Connection memory_db() {
  auto db = Connection::open(":memory:");
  EXPECT_TRUE(db.has_value()) << db.error();
  return std::move(*db);
}

// SQL parameters can stand for values but not for table names, so the name is quoted into the
// text. A failed step and a missing row both read as false here.
std::int64_t count_rows(Connection& db, const std::string& table) {
  auto query = db.prepare("SELECT count(*) FROM " + quote_identifier(table));
  EXPECT_TRUE(query.has_value());
  EXPECT_TRUE(query->step().value_or(false));
  return query->column_int64(0);
}

// Column x has no declared type, so SQLite converts nothing on the way in and column_type() shows
// exactly how each value was bound. The reads below follow the inserts one for one.
TEST(Connection, BindsAndReadsEveryKindOfValue) {
  auto db = memory_db();
  ASSERT_TRUE(db.execute_batch("CREATE TABLE v (x);"));
  const std::vector<std::uint8_t> bytes{0, 1, 255};
  // The length is given because the constructor would otherwise stop at the NUL and keep only "a".
  // Binding and reading must go by length too for the text to survive.
  const std::string with_nul("a\0b", 3);

  ASSERT_TRUE(db.execute("INSERT INTO v VALUES (?1)", nullptr));
  ASSERT_TRUE(db.execute("INSERT INTO v VALUES (?1)", std::nullopt));
  ASSERT_TRUE(db.execute("INSERT INTO v VALUES (?1)", true));
  // The smallest 64-bit value would be damaged by any step through a 32-bit integer or a double.
  ASSERT_TRUE(db.execute("INSERT INTO v VALUES (?1)", std::numeric_limits<std::int64_t>::min()));
  ASSERT_TRUE(db.execute("INSERT INTO v VALUES (?1)", 2.5));
  ASSERT_TRUE(db.execute("INSERT INTO v VALUES (?1)", with_nul));
  ASSERT_TRUE(db.execute("INSERT INTO v VALUES (?1)", "it's \"quoted\""));
  ASSERT_TRUE(db.execute("INSERT INTO v VALUES (?1)", bytes));
  // An empty vector may have a null data pointer, and SQLite binds a null blob pointer as NULL, so
  // the empty case needs care of its own.
  ASSERT_TRUE(db.execute("INSERT INTO v VALUES (?1)", Blob{}));
  ASSERT_TRUE(db.execute("INSERT INTO v VALUES (?1)", std::optional<std::string>("opt")));
  ASSERT_TRUE(db.execute("INSERT INTO v VALUES (?1)", std::optional<std::int64_t>()));

  auto rows = db.prepare("SELECT x FROM v ORDER BY rowid");
  ASSERT_TRUE(rows);
  // Steps to the next row and expects one; column reads are valid only after such a step.
  auto next = [&] {
    auto row = rows->step();
    EXPECT_TRUE(row.has_value() && *row);
  };
  next();
  EXPECT_EQ(rows->column_type(0), ValueType::null);
  next();
  EXPECT_TRUE(rows->column_is_null(0));
  next();
  EXPECT_EQ(rows->column_type(0), ValueType::integer);
  EXPECT_EQ(rows->column_int64(0), 1);
  next();
  EXPECT_EQ(rows->column_int64(0), std::numeric_limits<std::int64_t>::min());
  next();
  EXPECT_EQ(rows->column_type(0), ValueType::real);
  EXPECT_EQ(rows->column_double(0), 2.5);
  next();
  EXPECT_EQ(rows->column_type(0), ValueType::text);
  EXPECT_EQ(rows->column_text(0), with_nul);
  next();
  EXPECT_EQ(rows->column_text(0), "it's \"quoted\"");
  next();
  EXPECT_EQ(rows->column_type(0), ValueType::blob);
  EXPECT_EQ(rows->column_blob(0), bytes);
  next();
  EXPECT_EQ(rows->column_type(0), ValueType::blob) << "an empty blob stays a blob";
  EXPECT_TRUE(rows->column_blob(0).empty());
  next();
  EXPECT_EQ(rows->column_optional_text(0), "opt");
  next();
  EXPECT_EQ(rows->column_optional_int64(0), std::nullopt);
  // False means the rows have ended. An error would not compare equal to it, so this also shows
  // that the statement finished cleanly.
  EXPECT_EQ(rows->step(), false);
}

TEST(Connection, EmptyTextIsBoundAsTextWhateverItsSource) {
  auto db = memory_db();
  ASSERT_TRUE(db.execute_batch("CREATE TABLE v (x);"));
  // The three views are equal as text but differ in their pointer: null, the start of an empty
  // literal, and the end of "abc". SQLite binds a null text pointer as NULL, so the first would
  // change type if it were passed on as it is.
  const struct {
    const char* name;
    std::string_view text;
  } cases[] = {
      {"a default view", std::string_view()},
      {"an empty literal", std::string_view("")},
      {"the end of a text", std::string_view("abc").substr(3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db.execute("DELETE FROM v"));
    ASSERT_TRUE(db.execute("INSERT INTO v VALUES (?1)", c.text));
    auto row = db.prepare("SELECT typeof(x), x IS NULL, length(x) FROM v");
    ASSERT_TRUE(row);
    ASSERT_EQ(row->step(), true);
    EXPECT_EQ(row->column_text(0), "text");
    EXPECT_EQ(row->column_int64(1), 0);
    EXPECT_EQ(row->column_int64(2), 0);
  }
  ASSERT_TRUE(db.execute("DELETE FROM v"));
  ASSERT_TRUE(db.execute("INSERT INTO v VALUES (?1)", std::string_view()));
  // Had the view been stored as NULL, x = ?1 would not be true for it and the count would be 0.
  auto match = db.prepare("SELECT count(*) FROM v WHERE x = ?1", std::string());
  ASSERT_TRUE(match);
  ASSERT_EQ(match->step(), true);
  EXPECT_EQ(match->column_int64(0), 1) << "an empty view equals an empty string in a query";
}

TEST(Connection, ReportsTheDatabasesOwnErrorText) {
  auto db = memory_db();
  // The missing table is worded by SQLite. The other two need a check by the wrapper: SQLite
  // compiles just the first statement of a text, and treats blank text as no statement rather than
  // an error.
  struct Case {
    const char* sql;
    const char* error;
  } cases[] = {
      {"SELECT * FROM nope", "no such table: nope"},
      {"SELECT 1; SELECT 2", "only one statement can be prepared at a time"},
      {"  ", "the statement is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto statement = db.prepare(c.sql);
    ASSERT_FALSE(statement);
    EXPECT_EQ(statement.error(), c.error);
  }
  // Blank text after the semicolon is not a second statement.
  EXPECT_TRUE(db.prepare("SELECT 1;  \n"));

  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (a NOT NULL);"));
  auto inserted = db.execute("INSERT INTO t VALUES (?1)", nullptr);
  ASSERT_FALSE(inserted);
  EXPECT_EQ(inserted.error(), "NOT NULL constraint failed: t.a");
  // The batch is not a transaction: the 1 inserted before the failure stays and the 3 after it is
  // not reached, which leaves one row.
  auto batch = db.execute_batch("INSERT INTO t VALUES (1); INSERT INTO t VALUES (NULL); INSERT INTO t VALUES (3);");
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error(), "NOT NULL constraint failed: t.a");
  EXPECT_EQ(count_rows(db, "t"), 1) << "a batch stops at its first failure";

  auto bad_index = db.prepare("SELECT ?1");
  ASSERT_TRUE(bad_index);
  // The statement has one parameter and numbering starts at 1, so 2 is out of range. SQLite's text
  // says column although a parameter is meant.
  EXPECT_EQ(bad_index->bind(2, 1).error(), "column index out of range");
  EXPECT_FALSE(db.prepare("SELECT ?1", 1, 2)) << "more arguments than parameters";
}

TEST(Connection, CountsChangesAndInsertedRowids) {
  auto db = memory_db();
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (id INTEGER PRIMARY KEY, a);"));
  ASSERT_TRUE(db.execute("INSERT INTO t (a) VALUES (?1), (?2)", "x", "y"));
  // One insert adds two rows, with ids 1 and 2, and the last of them is reported. The update has
  // no WHERE, so it changes both.
  EXPECT_EQ(db.last_insert_rowid(), 2);
  ASSERT_TRUE(db.execute("UPDATE t SET a = ?1", "z"));
  EXPECT_EQ(db.changes(), 2);
}

// After close() there is no database left to ask for a text, so the wrapper answers with its own.
TEST(Connection, ClosedConnectionFailsEveryCall) {
  auto db = memory_db();
  db.close();
  EXPECT_FALSE(db.is_open());
  EXPECT_EQ(db.execute_batch("SELECT 1").error(), "the database connection is closed");
  EXPECT_EQ(db.prepare("SELECT 1").error(), "the database connection is closed");
}

TEST(Connection, OpenFailsWithTheDatabasesText) {
  // SQLite can create a missing file but not a missing folder.
  auto db = Connection::open("/nonexistent-folder-for-test/x.sqlite");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "unable to open database file");
}

TEST(Transaction, CommitsOrRollsBackWhenDropped) {
  auto db = memory_db();
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (a);"));
  {
    // No commit follows, so the end of this block rolls the insert back. The count has to be taken
    // after the brace, since inside it the connection would still see its own row.
    auto tx = Transaction::begin(db, Transaction::Mode::immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?1)", 1));
  }
  EXPECT_EQ(count_rows(db, "t"), 0);
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?1)", 1));
    ASSERT_TRUE(tx->commit());
    // The first commit ended the transaction, so the second is refused, and dropping the guard
    // afterwards must not undo the row.
    EXPECT_FALSE(tx->commit());
  }
  EXPECT_EQ(count_rows(db, "t"), 1);
  // This transaction stays open while a second is tried: SQLite does not nest BEGIN, and
  // savepoints serve for that. The guard is declared after db, so it is destroyed first and can
  // still roll back.
  auto nested = Transaction::begin(db);
  ASSERT_TRUE(nested);
  auto inner = Transaction::begin(db);
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error(), "cannot start a transaction within a transaction");
}

TEST(Savepoint, NestsAndRollsBackUnlessReleased) {
  auto db = memory_db();
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (a);"));
  auto tx = Transaction::begin(db);
  ASSERT_TRUE(tx);
  {
    // A name that needs quoting.
    auto outer = Savepoint::begin(db, "it's \"outer\"");
    ASSERT_TRUE(outer);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?1)", 1));
    {
      auto inner = Savepoint::begin(db, "inner");
      ASSERT_TRUE(inner);
      ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?1)", 2));
    }  // dropped: rolled back to and released
    // Row 2 went with the inner savepoint, while row 1 belongs to the outer one and remains.
    EXPECT_EQ(count_rows(db, "t"), 1);
    // Releasing hands row 1 to the enclosing transaction; it becomes permanent only with the
    // commit below.
    ASSERT_TRUE(outer->release());
  }
  {
    auto undone = Savepoint::begin(db, "undone");
    ASSERT_TRUE(undone);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?1)", 3));
    // An explicit rollback also ends the savepoint, so there is nothing left to release.
    ASSERT_TRUE(undone->rollback());
    EXPECT_FALSE(undone->release());
  }
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(count_rows(db, "t"), 1);
}

TEST(QuoteIdentifier, DoublesQuotes) {
  // Only double quotes are doubled inside the surrounding pair: a"b becomes "a""b", and a lone
  // quote becomes four. The single quote needs no change in an identifier.
  struct Case {
    const char* name;
    const char* quoted;
  } cases[] = {{"plain", "\"plain\""}, {"a\"b", "\"a\"\"b\""}, {"", "\"\""}, {"it's", "\"it's\""}, {"\"", "\"\"\"\""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quote_identifier(c.name), c.quoted);
  }
  // SQLite itself now reads the quoted names, each as both a table and its column, so a form that
  // merely looks right would fail here. The empty name is compared as text only.
  auto db = memory_db();
  for (const auto& c : cases) {
    if (std::string(c.name).empty()) continue;
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(db.execute_batch("CREATE TABLE " + quote_identifier(c.name) + " (" + quote_identifier(c.name) + ");"));
    EXPECT_TRUE(db.execute("INSERT INTO " + quote_identifier(c.name) + " VALUES (?1)", c.name));
  }
}

}  // namespace
}  // namespace core
