// Rows of the record tables into the manifest's JSON and back, the organization id, the places of
// listed files and the import flag of a weighment.
#include "databackup/rows.h"

#include <gtest/gtest.h>

#include <limits>

#include "databackup/fixture.h"
#include "databackup/import.h"
#include "json/write.h"

namespace databackup {
namespace {

using namespace databackup_test;

class Rows : public DataFixture {
 protected:
  util::Result<bool> add(std::string_view table, const Json& row) {
    auto locked = store_->lock();
    auto columns = table_columns(locked.connection(), table);
    if (!columns) return util::fail(columns.error());
    return insert_row(locked.connection(), table, *columns, row);
  }
  std::string typed(const std::string& sql) {
    auto locked = store_->lock();
    auto query = locked->prepare(sql);
    if (!query || !query->step().value_or(false)) return "no row";
    return query->column_text(0);
  }
};

TEST_F(Rows, EachStoredKindBecomesItsJsonKind) {
  {
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute_batch("CREATE TABLE kinds (i INTEGER, r REAL, w REAL, s TEXT, b BLOB, n TEXT, inf REAL)").has_value());
    ASSERT_TRUE(locked->execute("INSERT INTO kinds VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6)", std::int64_t{-7}, 1500.0, 0.1,
                                std::string("a\xff" "b"), std::vector<std::uint8_t>{1, 2},
                                std::numeric_limits<double>::infinity())
                    .has_value());
  }
  const auto found = rows("kinds");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(json::canonical(found[0]),
            "{\"b\":null,\"i\":-7,\"inf\":null,\"n\":null,\"r\":1500.0,\"s\":\"a\xef\xbf\xbd" "b\",\"w\":0.1}");
}

TEST_F(Rows, InsertTakesTheTablesColumnsAndEachJsonKindItsSqlKind) {
  {
    // Columns without a declared type keep the kind they are given.
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute_batch("CREATE TABLE loose (client_ref TEXT PRIMARY KEY, kind, lot, payload, state, message, "
                                      "created_at NOT NULL)")
                    .has_value());
  }
  const Json row = {{"client_ref", "u-1"},   {"kind", true},    {"lot", 12},         {"payload", {{"b", 1}, {"a", {1}}}},
                    {"state", 1.5},          {"message", nullptr}, {"created_at", 18446744073709551615u},
                    {"newer_column", "ignored"}};
  ASSERT_EQ(add("loose", row), true);
  EXPECT_EQ(typed("SELECT typeof(kind) || ':' || kind || ' ' || typeof(lot) || ':' || lot || ' ' || payload || ' ' || "
                  "typeof(state) || ' ' || typeof(message) || ' ' || typeof(created_at) FROM loose"),
            "integer:1 integer:12 {\"a\":[1],\"b\":1} real null real");
  // Present already, or missing a column the table requires: passed over.
  EXPECT_EQ(add("loose", row), false);
  EXPECT_EQ(add("loose", {{"client_ref", "u-2"}, {"kind", "lot"}}), false);
  EXPECT_EQ(typed("SELECT count(*) FROM loose"), "1");
}

TEST_F(Rows, ARowWithoutItsReferenceOrRefusedByTheDatabaseIsNamed) {
  {
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute_batch("CREATE TEMP TRIGGER no_boom BEFORE INSERT ON unit_wall_ops WHEN NEW.lot = 'boom' "
                                      "BEGIN SELECT RAISE(ABORT, 'no boom'); END")
                    .has_value());
  }
  const struct {
    const char* name;
    Json row;
    const char* sentence;
  } cases[] = {
      {"no reference", {{"kind", "lot"}}, kRecordWithoutReference},
      {"blank reference", {{"client_ref", " \t"}}, kRecordWithoutReference},
      {"number reference", {{"client_ref", 5}}, kRecordWithoutReference},
      {"refused", {{"client_ref", "u-9"}, {"kind", "k"}, {"lot", "boom"}, {"payload", "{}"}, {"created_at", "t"}},
       "A record in the export could not be added (no boom)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto added = add("unit_wall_ops", c.row);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error(), c.sentence);
  }
}

TEST_F(Rows, TheOrganizationIdOfTheConsole) {
  const struct {
    const char* name;
    std::optional<Json> device;
    std::optional<std::string> id;
  } cases[] = {
      {"never connected", std::nullopt, std::nullopt},
      {"not an object", Json("x"), std::nullopt},
      {"no org_id", Json{{"name", "a"}}, std::nullopt},
      {"number", Json{{"org_id", 42}}, "42"},
      {"text trimmed", Json{{"org_id", " 42\n"}}, "42"},
      {"blank text", Json{{"org_id", "  "}}, std::nullopt},
      {"true", Json{{"org_id", true}}, std::nullopt},
      {"null", Json{{"org_id", nullptr}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console_org_id(c.device), c.id);
  }
}

TEST(ImportTarget, OnlyTheConsolesDataPlacesAreAccepted) {
  const fs::path data = "/srv/data";
  const struct {
    std::string path;
    bool accepted;
  } cases[] = {
      {"photos/gate-1.jpg", true},
      {"photos/2024/a.jpg", true},
      {"photos/a/b/c/d.jpg", true},
      {"storage/orgs/42/docs/invoice.pdf", true},
      {"storage/orgs/42/a", true},
      {"storage/orgs/unknown/a.pdf", false},
      {"storage/orgs/420/a/b", false},
      {"storage/orgs/42", false},
      {"storage/a/b/c", false},
      {"photos", false},
      {"console.sqlite", false},
      {"keys/signing-key", false},
      {"", false},
      {"/photos/a.jpg", false},
      {"photos//a.jpg", false},
      {"photos/./a.jpg", false},
      {"photos/../console.sqlite", false},
      {"storage/orgs/42/../../../keys/x", false},
      {"photos/c:a.jpg", false},
      {"photos/a\\..\\b", false},
      {std::string("photos/a\0b", 10), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto place = import_target(data, c.path, "42");
    EXPECT_EQ(place.has_value(), c.accepted);
    if (place) {
      EXPECT_EQ(*place, data / c.path);
    }
  }
}

TEST(FlagWeighment, EachStepNotYetAcceptedGetsTheFlagOnce) {
  const std::string message = "Imported from an export of Gate 1; this console did not weigh it.";
  const std::string flag = R"({"code":"imported","message":"Imported from an export of Gate 1; this console did not weigh it."})";
  const struct {
    const char* name;
    Json row;
    bool flagged;
    Json gross_checks;  // the member afterwards (null: absent)
    Json tare_checks;
  } cases[] = {
      {"gross pending, no tare", {{"gross_state", "pending"}, {"tare_state", nullptr}}, true,
       "{\"flags\":[" + flag + "]}", nullptr},
      {"gross synced, tare pending", {{"gross_state", "synced"}, {"tare_state", "pending"}, {"tare_checks", "{}"}}, true,
       nullptr, "{\"flags\":[" + flag + "]}"},
      {"both synced", {{"gross_state", "synced"}, {"tare_state", "synced"}, {"gross_checks", "{}"}}, false, "{}", nullptr},
      {"failed keeps its own flags, members sorted",
       {{"gross_state", "failed"}, {"gross_checks", R"({"zero":null,"flags":[{"code":"zero_off","message":"m"}]})"}}, true,
       R"({"flags":[{"code":"zero_off","message":"m"},)" + flag + R"(],"zero":null})", nullptr},
      {"checks not JSON", {{"gross_state", "pending"}, {"gross_checks", "not json"}}, true, "{\"flags\":[" + flag + "]}",
       nullptr},
      {"checks an array", {{"gross_state", "pending"}, {"gross_checks", "[1]"}}, true, "{\"flags\":[" + flag + "]}",
       nullptr},
      {"checks not text", {{"gross_state", "pending"}, {"gross_checks", {{"flags", Json::array()}}}}, true,
       "{\"flags\":[" + flag + "]}", nullptr},
      {"flags not an array", {{"gross_state", "pending"}, {"gross_checks", R"({"flags":"x"})"}}, false,
       R"({"flags":"x"})", nullptr},
      {"already flagged", {{"gross_state", "pending"}, {"gross_checks", R"({"flags":[{"code":"imported","message":"old"}]})"}},
       false, R"({"flags":[{"code":"imported","message":"old"}]})", nullptr},
      {"state not text", {{"gross_state", 1}}, false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json row = c.row;
    EXPECT_EQ(flag_weighment(row, message), c.flagged);
    EXPECT_EQ(row.value("gross_checks", Json()), c.gross_checks);
    EXPECT_EQ(row.value("tare_checks", Json()), c.tare_checks);
  }
}

}  // namespace
}  // namespace databackup
