// The audit entry on its own: the canonical content (member order, nulls, escapes, nested order,
// numbers), the hash composition against digests computed elsewhere, the JSON form, and reading
// rows of every shape.
#include "audit/entry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace audit {
namespace {

using nlohmann::json;

// An entry whose content is fixed, so its hash can be checked against one computed independently.
AuditEntry fixed_entry() {
  AuditEntry entry;
  entry.seq = 7;
  // The id, the time and the other texts are literals because the digests further down were
  // computed over exactly these bytes. Changing any content field here means changing
  // kFixedContent and both digests too.
  entry.id = "0f8e2c4a-3b1d-4e5f-9a6b-7c8d9e0f1a2b";
  entry.at = "2025-03-07T14:05:09.120Z";
  entry.actor_id = "op-7";
  entry.actor_role = "supervisor";
  entry.action = "device.renamed";
  entry.target = "dev-1";
  // Members are given out of order on purpose: the content must list them as a, b, name, while the
  // array keeps its order 3, 1, 2.
  entry.old_value = json::parse(R"({"name":"Scale A","b":1,"a":[3,1,2]})");
  entry.new_value = json{{"name", "Scale B"}, {"ratio", 0.1}, {"big", 1e16}, {"one", 1.0}};
  entry.reason = "Fixed typo";
  entry.app_version = "1.4.2";
  // These two texts appear nowhere in kFixedContent, so a hash that took in either field would
  // miss the expected digests.
  entry.prev_hash = "ignored by the hash";
  entry.hash = "ignored by the hash";
  entry.synced = true;
  return entry;
}

constexpr const char* kFixedContent =
    R"({"action":"device.renamed","actor_id":"op-7","actor_role":"supervisor","app_version":"1.4.2",)"
    R"("approver_id":null,"at":"2025-03-07T14:05:09.120Z","id":"0f8e2c4a-3b1d-4e5f-9a6b-7c8d9e0f1a2b",)"
    R"("new_value":{"big":1e16,"name":"Scale B","one":1.0,"ratio":0.1},"old_value":{"a":[3,1,2],"b":1,)"
    R"("name":"Scale A"},"reason":"Fixed typo","target":"dev-1"})";

// The same length as a SHA-256 digest in hexadecimal, so the first entry's prev_hash has the form
// of every later one.
TEST(AuditEntry, GenesisHashIsSixtyFourZeros) { EXPECT_EQ(kGenesisHash, std::string(64, '0')); }

// Of the fifteen members of the record, seq, prev_hash, hash and synced are left out, which leaves
// eleven.
TEST(AuditEntry, CanonicalContentHasElevenMembersInByteOrder) {
  EXPECT_EQ(canonical_content(fixed_entry()), kFixedContent);
}

// A missing optional field keeps its member, with null as the value. Here four fields are set and
// the other seven are null, so the content has the same eleven names whatever the entry holds.
TEST(AuditEntry, AbsentValuesAreWrittenAsNull) {
  AuditEntry entry;
  entry.id = "i";
  entry.at = "t";
  entry.action = "a.b";
  entry.app_version = "v";
  EXPECT_EQ(canonical_content(entry),
            R"({"action":"a.b","actor_id":null,"actor_role":null,"app_version":"v","approver_id":null,"at":"t",)"
            R"("id":"i","new_value":null,"old_value":null,"reason":null,"target":null})");
}

TEST(AuditEntry, HashIsSha256OfPreviousHashLineFeedAndContent) {
  // Digests of prev_hash + "\n" + kFixedContent, computed with Python's hashlib.
  struct Case {
    std::string prev_hash;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {std::string(kGenesisHash), "10ebf334afd42d0b73532c6aa1bc91a90d7b55d11a5e479c3bb6e3d43f1731b9"},
      {[] {
         // Builds a 64-character previous hash other than the genesis one, to show that the
         // argument really enters the digest.
         std::string hash;
         for (int i = 0; i < 32; ++i) hash += "ab";
         return hash;
       }(),
       "3d8b6125bfcb1c21ced344fc0eecc616ddd288649a8dcab2fcf09102f3d3db00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prev_hash);
    // The previous hash comes from the argument, not from the entry's own prev_hash field, which
    // holds a filler text here.
    auto hash = entry_hash(c.prev_hash, fixed_entry());
    ASSERT_TRUE(hash.has_value()) << hash.error();
    EXPECT_EQ(*hash, c.expected);
  }
}

// The chain check compares seq and prev_hash by themselves, and hash is the result, so none of
// them belongs in the content. Since synced is outside it too, marking an entry as synced leaves
// its hash valid.
TEST(AuditEntry, HashLeavesOutSeqPrevHashHashAndSynced) {
  AuditEntry other = fixed_entry();
  other.seq = 99;
  other.prev_hash = "x";
  other.hash = "y";
  other.synced = false;
  EXPECT_EQ(entry_hash(kGenesisHash, other), entry_hash(kGenesisHash, fixed_entry()));
}

TEST(AuditEntry, EveryContentFieldChangesTheHash) {
  const std::string original = *entry_hash(kGenesisHash, fixed_entry());
  struct Case {
    const char* field;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(AuditEntry&);
  };
  // One row for each of the eleven content members; a new member needs a row here. The changes are
  // as small as possible, such as one millisecond in at or one trailing space in reason, and
  // resetting actor_id turns its text into null.
  const std::vector<Case> cases = {
      {"id", [](AuditEntry& e) { e.id += "0"; }},
      {"at", [](AuditEntry& e) { e.at = "2025-03-07T14:05:09.121Z"; }},
      {"actor_id", [](AuditEntry& e) { e.actor_id.reset(); }},
      {"actor_role", [](AuditEntry& e) { e.actor_role = "admin"; }},
      {"approver_id", [](AuditEntry& e) { e.approver_id = "op-1"; }},
      {"action", [](AuditEntry& e) { e.action = "device.created"; }},
      {"target", [](AuditEntry& e) { e.target = "dev-2"; }},
      {"old_value", [](AuditEntry& e) { (*e.old_value)["a"][0] = 4; }},
      {"new_value", [](AuditEntry& e) { (*e.new_value)["one"] = 1; }},  // 1 is not 1.0
      {"reason", [](AuditEntry& e) { e.reason = "Fixed typo "; }},
      {"app_version", [](AuditEntry& e) { e.app_version = "1.4.3"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // Starts from a new entry each time, so that one field alone explains the different hash.
    AuditEntry changed = fixed_entry();
    c.change(changed);
    EXPECT_NE(*entry_hash(kGenesisHash, changed), original);
  }
}

TEST(AuditEntry, TextsEscapeOnlyQuoteBackslashAndControlCharacters) {
  AuditEntry entry = fixed_entry();
  entry.reason = std::string("q\" b\\ t\t u\x01 n\n r\r f\f b\b z") + '\0' + " x\x1f / \x7f é €";
  const std::string content = canonical_content(entry);
  EXPECT_NE(content.find(R"("reason":"q\" b\\ t\t u\u0001 n\n r\r f\f b\b z\u0000 x\u001f / )"
                         "\x7f é €\""),
            std::string::npos)
      << content;
}

TEST(AuditEntry, ValuesAreEmbeddedCanonically) {
  struct Case {
    const char* name;
    json value;
    const char* text;
  };
  // These texts go into the hash, so a change in number formatting would invalidate entries
  // already stored. Whole doubles keep ".0" below 1e16 and switch to exponent form from there;
  // 9999999999999998 is the nearest double beneath that limit. The integer limits must come out
  // digit for digit, which a detour through double would spoil. NaN and infinity have no JSON form
  // and become null. In UTF-8, é starts with a byte above 0x7f and therefore sorts after z.
  const std::vector<Case> cases = {
      {"members sorted at every depth, arrays kept",
       json::parse(R"({"b":{"y":1,"x":[{"d":1,"c":2}]},"a":[3,1,2]})"), R"({"a":[3,1,2],"b":{"x":[{"c":2,"d":1}],"y":1}})"},
      {"keys compared byte by byte", json::parse(R"({"é":1,"z":2,"Z":3,"a":4})"), R"({"Z":3,"a":4,"z":2,"é":1})"},
      {"whole double", json(1.0), "1.0"},
      {"tenth", json(0.1), "0.1"},
      {"ten to the sixteenth", json(1e16), "1e16"},
      {"just below it", json(9999999999999998.0), "9999999999999998.0"},
      {"small", json(1.5e-7), "1.5e-7"},
      {"negative zero", json(-0.0), "-0.0"},
      {"integer", json(42), "42"},
      {"negative integer", json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {"largest unsigned", json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {"not a number", json(std::nan("")), "null"},
      {"infinity", json(std::numeric_limits<double>::infinity()), "null"},
      {"string with a solidus", json("a/b"), R"("a/b")"},
      {"null", json(nullptr), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(value_column_text(c.value), c.text);
    AuditEntry entry = fixed_entry();
    entry.old_value = c.value;
    // The comma is part of the search so that a longer number cannot pass as a match: 42 must not
    // be found in 420. It can be relied on because reason always follows old_value in the content.
    EXPECT_NE(canonical_content(entry).find(std::string("\"old_value\":") + c.text + ","), std::string::npos);
  }
  // An absent value gives no column text, whereas a JSON null gives the text "null". The two
  // differ in the database but are both null in the content, and so hash alike.
  EXPECT_EQ(value_column_text(std::nullopt), std::nullopt);
}

TEST(AuditEntry, SerializeWritesTheFifteenMembersInRecordOrder) {
  AuditEntry entry = fixed_entry();
  entry.actor_id.reset();
  entry.actor_role.reset();
  entry.new_value.reset();
  const nlohmann::ordered_json form = entry.serialize();
  std::vector<std::string> keys;
  // An ordered_json iterates in insertion order, so the keys show the order in which serialize
  // wrote them.
  for (const auto& [key, value] : form.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"seq", "id", "at", "actor_id", "actor_role", "approver_id", "action",
                                            "target", "old_value", "new_value", "reason", "app_version", "prev_hash",
                                            "hash", "synced"}));
  EXPECT_EQ(form["seq"], 7);
  EXPECT_TRUE(form["actor_id"].is_null());
  EXPECT_TRUE(form["approver_id"].is_null());
  EXPECT_TRUE(form["new_value"].is_null());
  // The value is embedded as JSON, not as a string holding JSON text. It is converted first so
  // that both sides have the same type.
  EXPECT_EQ(form["old_value"], nlohmann::ordered_json(*fixed_entry().old_value));
  EXPECT_EQ(form["synced"], true);
  EXPECT_EQ(form["hash"], "ignored by the hash");
}

// --- entry_from_row, on rows made of literals ---

core::Connection memory_db() {
  // No schema or key is needed, since the rows come from a SELECT of literals and no table is
  // read.
  auto db = core::Connection::open(":memory:");
  EXPECT_TRUE(db.has_value()) << db.error();
  return std::move(*db);
}

// A SELECT of the fifteen columns, `replace` giving the literal of one column by name.
std::string row_sql(const std::string& column, const std::string& literal) {
  // The literals carry no column names, so they are matched by position and must stand in the
  // order that entry_from_row expects.
  const std::vector<std::pair<std::string, std::string>> defaults = {
      {"seq", "3"},
      {"id", "'id-3'"},
      {"at", "'2025-03-07T14:05:09.120Z'"},
      {"actor_id", "'op-7'"},
      {"actor_role", "'supervisor'"},
      {"approver_id", "NULL"},
      {"action", "'device.renamed'"},
      {"target", "NULL"},
      {"old_value", "'{\"b\":1,\"a\":2}'"},
      {"new_value", "NULL"},
      {"reason", "'why'"},
      {"app_version", "'1.4.2'"},
      {"prev_hash", "'p'"},
      {"hash", "'h'"},
      {"synced_at", "NULL"},
  };
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < defaults.size(); ++i) {
    if (i > 0) sql += ", ";
    // A column name that is not in the list replaces nothing, and the row then keeps all its
    // defaults without any error.
    sql += defaults[i].first == column ? literal : defaults[i].second;
  }
  return sql;
}

util::Result<AuditEntry> read_row(core::Connection& db, const std::string& sql) {
  auto query = db.prepare(sql);
  EXPECT_TRUE(query.has_value()) << query.error();
  auto row = query->step();
  EXPECT_TRUE(row.has_value() && *row);
  // The statement ends with this function, so the entry has to hold its own copies of the column
  // texts.
  return entry_from_row(*query);
}

TEST(AuditEntryFromRow, ReadsEveryColumn) {
  core::Connection db = memory_db();
  // A filled synced_at reads as synced being true; the default row leaves it NULL.
  auto entry = read_row(db, row_sql("synced_at", "'2025-03-08T00:00:00Z'"));
  ASSERT_TRUE(entry.has_value()) << entry.error();
  EXPECT_EQ(entry->seq, 3);
  EXPECT_EQ(entry->id, "id-3");
  EXPECT_EQ(entry->at, "2025-03-07T14:05:09.120Z");
  EXPECT_EQ(entry->actor_id, "op-7");
  EXPECT_EQ(entry->actor_role, "supervisor");
  EXPECT_EQ(entry->approver_id, std::nullopt);
  EXPECT_EQ(entry->action, "device.renamed");
  EXPECT_EQ(entry->target, std::nullopt);
  EXPECT_EQ(entry->old_value, json::parse(R"({"a":2,"b":1})"));
  EXPECT_EQ(entry->new_value, std::nullopt);
  EXPECT_EQ(entry->reason, "why");
  EXPECT_EQ(entry->app_version, "1.4.2");
  EXPECT_EQ(entry->prev_hash, "p");
  EXPECT_EQ(entry->hash, "h");
  EXPECT_TRUE(entry->synced);
}

TEST(AuditEntryFromRow, JsonTextThatDoesNotParseReadsAsAbsent) {
  core::Connection db = memory_db();
  // Cut-off JSON, plain words, an empty text, and a quoted string with the byte FF, which is not
  // valid UTF-8. The CAST gives that last one the type text without checking its bytes, so the
  // column type is accepted and the parser is what turns it down.
  for (const char* literal : {"'{\"a\":'", "'not json'", "''", "CAST(X'22FF22' AS TEXT)"}) {
    SCOPED_TRACE(literal);
    auto entry = read_row(db, row_sql("new_value", literal));
    // The row itself still reads. A value lost this way shows up later, as a hash that does not
    // fit, if the original was anything but absent or null.
    ASSERT_TRUE(entry.has_value()) << entry.error();
    EXPECT_EQ(entry->new_value, std::nullopt);
  }
}

TEST(AuditEntryFromRow, ColumnsOfTheWrongTypeAreNamed) {
  core::Connection db = memory_db();
  struct Case {
    const char* column;
    const char* literal;
    const char* error;
  };
  // No type is converted: the text '3' is refused as a seq, and a blob is refused for old_value
  // even though its bytes spell {}. The wording tells the two kinds of column apart: required ones
  // say "not text" and refuse NULL, optional ones say "not text or null".
  const std::vector<Case> cases = {
      {"seq", "'3'", "the audit log column seq is not an integer"},
      {"id", "NULL", "the audit log column id is not text"},
      {"at", "X'00'", "the audit log column at is not text"},
      {"action", "5", "the audit log column action is not text"},
      {"hash", "NULL", "the audit log column hash is not text"},
      {"actor_id", "1.5", "the audit log column actor_id is not text or null"},
      {"old_value", "X'7B7D'", "the audit log column old_value is not text or null"},
      {"synced_at", "1", "the audit log column synced_at is not text or null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    auto entry = read_row(db, row_sql(c.column, c.literal));
    ASSERT_FALSE(entry.has_value());
    EXPECT_EQ(entry.error(), c.error);
  }
}

}  // namespace
}  // namespace audit
