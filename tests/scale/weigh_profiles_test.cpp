// The imported profile documents in the console database, and the shared registry slot with its
// reload rules (over a stand-in registry).
#include "scale/weigh_profiles.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/database.h"
#include "core/schema.h"
#include "core/temp_folder.h"
#include "scale/registry_slot.h"

namespace scale::weigh_profiles {
namespace {

class WeighProfilesTest : public ::testing::Test {
 protected:
  // An encrypted console database file with every table.
  void SetUp() override {
    // The key must have the length the database expects; every byte is the same fixed value, as
    // the tests need no particular key.
    const std::vector<std::uint8_t> key(core::kDatabaseKeyBytes, 0x5a);
    auto opened = core::open_database(folder_.path() / "console.sqlite", std::span<const std::uint8_t>(key));
    // A failed assertion here also keeps the test body from running, so the tests can dereference
    // db_ without checking it. It must come before the result is moved out below.
    ASSERT_TRUE(opened) << opened.error().sentence();
    db_ = std::make_unique<core::Connection>(*std::move(opened));
    auto prepared = core::prepare_schema(*db_);
    ASSERT_TRUE(prepared) << prepared.error();
  }

  // The optional keeps a NULL imported_by apart from an empty text, and the defaulted comparison
  // lets whole lists of rows be compared.
  struct Row {
    std::string id, body, imported_at;
    std::optional<std::string> imported_by;
    bool operator==(const Row&) const = default;
  };
  // Reads the table directly instead of through imported(), so the tests also see the import time
  // and the operator, and do not rely on the code under test to check what was saved.
  std::vector<Row> rows() {
    std::vector<Row> out;
    auto query = db_->prepare("SELECT id, body, imported_at, imported_by FROM weigh_profiles ORDER BY id");
    EXPECT_TRUE(query);
    // A step that fails ends the loop just as the last row does; the rows then missing show up in
    // the caller's comparison.
    while (query && query->step().value_or(false)) {
      out.push_back({query->column_text(0), query->column_text(1), query->column_text(2),
                     query->column_optional_text(3)});
    }
    return out;
  }

  // Declared before the connection, so it is destroyed after it: the database is closed before its
  // folder goes.
  core_test::TempFolder folder_{"weigh-profiles-test"};
  std::unique_ptr<core::Connection> db_;
  // This start is 2026-03-01 08:15:30.250 UTC. The clock moves only when a test advances it, which
  // makes the stored times exact.
  util::ManualClock clock_{util::from_unix_ms(1'772'352'930'250)};
};

TEST_F(WeighProfilesTest, ListsInIdOrderAndReplacesById) {
  // Saved in neither alphabetical nor reverse order, so the sorted list below cannot come from the
  // order of insertion.
  ASSERT_TRUE(save(*db_, "zeta", R"({"id":"zeta"})", std::nullopt, clock_));
  ASSERT_TRUE(save(*db_, "alpha", R"({"id":"alpha"})", "op-1", clock_));
  clock_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(save(*db_, "mid", R"({"id":"mid"})", "op-2", clock_));
  std::vector<std::string> ids;
  for (const StoredProfile& stored : imported(*db_)) ids.push_back(stored.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"alpha", "mid", "zeta"}));

  // The clock has gone from 30.250 to 31.250 seconds for "mid" and now reaches 31.750. Saving
  // "alpha" again must renew its body and time and also clear the operator "op-1", while the other
  // rows keep theirs.
  clock_.advance(std::chrono::milliseconds(500));
  ASSERT_TRUE(save(*db_, "alpha", R"({"id":"alpha","version":2})", std::nullopt, clock_));
  EXPECT_EQ(rows(), (std::vector<Row>{
                        {"alpha", R"({"id":"alpha","version":2})", "2026-03-01T08:15:31.750+00:00", std::nullopt},
                        {"mid", R"({"id":"mid"})", "2026-03-01T08:15:31.250+00:00", "op-2"},
                        {"zeta", R"({"id":"zeta"})", "2026-03-01T08:15:30.250+00:00", std::nullopt},
                    }));
  EXPECT_EQ(imported(*db_)[0].body, R"({"id":"alpha","version":2})");
}

TEST_F(WeighProfilesTest, RemoveOfAnUnknownIdChangesNothing) {
  ASSERT_TRUE(save(*db_, "alpha", "{}", std::nullopt, clock_));
  // Removing an id that is not there counts as success, so callers cannot learn from the result
  // whether a row was deleted.
  ASSERT_TRUE(remove(*db_, "beta"));
  EXPECT_EQ(imported(*db_).size(), 1u);
  ASSERT_TRUE(remove(*db_, "alpha"));
  EXPECT_TRUE(imported(*db_).empty());
}

TEST_F(WeighProfilesTest, RowsThatAreNotTextAreSkippedAndAMissingTableGivesNothing) {
  // Inserted with SQL because save() takes its body as text. SQLite types each value on its own
  // and keeps a blob as a blob even in a text column.
  ASSERT_TRUE(db_->execute("INSERT INTO weigh_profiles (id, body, imported_at) VALUES (?1, ?2, ?3)", "blob",
                           std::vector<std::uint8_t>{1, 2}, "2026-01-01T00:00:00+00:00"));
  ASSERT_TRUE(save(*db_, "text", "{}", std::nullopt, clock_));
  // This has to be an assertion that stops the test, since the next line reads the first element.
  ASSERT_EQ(imported(*db_).size(), 1u);
  EXPECT_EQ(imported(*db_)[0].id, "text");

  // Without the table, reading gives an empty list with no error, while saving and removing report
  // failure; saving passes on SQLite's own message.
  ASSERT_TRUE(db_->execute_batch("DROP TABLE weigh_profiles"));
  EXPECT_TRUE(imported(*db_).empty());
  auto saved = save(*db_, "x", "{}", std::nullopt, clock_);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "no such table: weigh_profiles");
  EXPECT_FALSE(remove(*db_, "x"));
}

// A registry standing in for the weighing library's: the documents it was built with.
struct FakeRegistry {
  std::vector<std::string> documents;
};

// Builds like the real one: the built-in document first; "bad" documents and a second copy of a
// document are refused.
std::expected<std::shared_ptr<const FakeRegistry>, std::string> build(const std::vector<std::string>& documents) {
  // The first refused document ends the whole build and the partly filled registry is dropped. A
  // reload that wants to keep the others has to find out which documents build.
  auto registry = std::make_shared<FakeRegistry>();
  registry->documents.push_back("built-in");
  for (const std::string& document : documents) {
    if (document.starts_with("bad")) return std::unexpected("cannot parse " + document);
    for (const std::string& held : registry->documents) {
      if (held == document) return std::unexpected("profile `" + document + "` version 1 already exists");
    }
    registry->documents.push_back(document);
  }
  return registry;
}

TEST(RegistrySlot, ReloadKeepsWhatBuildsAndReportsTheRest) {
  // In the row "a", "bad b", "c" the refusal in the middle must not cost "c" its place. Of two
  // equal documents the first stays and the second is reported.
  struct Case {
    const char* name;
    std::vector<std::string> documents;
    std::vector<std::string> refused;
    std::vector<std::string> installed;
  } cases[] = {
      {"nothing", {}, {}, {"built-in"}},
      {"one broken", {"bad one"}, {"cannot parse bad one"}, {"built-in"}},
      {"second of three broken", {"a", "bad b", "c"}, {"cannot parse bad b"}, {"built-in", "a", "c"}},
      {"same twice", {"a", "a"}, {"profile `a` version 1 already exists"}, {"built-in", "a"}},
      {"the built-in again", {"built-in"}, {"profile `built-in` version 1 already exists"}, {"built-in"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver::RegistrySlot<FakeRegistry> slot;
    // A new slot holds nothing; even a reload without documents must fill it, with the built-in
    // alone.
    EXPECT_EQ(slot.get(), nullptr);
    EXPECT_EQ(driver::reload_into<FakeRegistry>(slot, c.documents, build), c.refused);
    ASSERT_NE(slot.get(), nullptr);
    EXPECT_EQ(slot.get()->documents, c.installed);
  }
}

TEST(RegistrySlot, ATakenRegistryStaysAsItWasAndTheFirstUseBuildsOnce) {
  driver::RegistrySlot<FakeRegistry> slot;
  int builds = 0;
  const auto make_default = [&builds] {
    ++builds;
    // With no documents nothing can be refused, so the result can be dereferenced directly.
    return *build({});
  };
  const auto first = slot.get_or_install(make_default);
  EXPECT_EQ(slot.get_or_install(make_default), first);
  EXPECT_EQ(builds, 1);

  // The reload puts a new registry in the slot instead of changing the old one, so the holder of
  // first still sees only the built-in document.
  EXPECT_TRUE(driver::reload_into<FakeRegistry>(slot, {"a"}, build).empty());
  EXPECT_EQ(first->documents, (std::vector<std::string>{"built-in"}));
  EXPECT_EQ(slot.get()->documents, (std::vector<std::string>{"built-in", "a"}));

  // Readers and an installer at once: every reader sees a whole registry.
  std::thread installer([&slot] {
    // Alternates between "y" and "x" on top of the built-in. The registry already in the slot also
    // has two documents, so a reader must count 2 at any moment, even before the first install.
    for (int i = 0; i < 200; ++i) slot.install(*build({i % 2 ? "x" : "y"}));
  });
  // A check that does not stop the test, because returning early would destroy a thread not yet
  // joined, which ends the program.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(slot.get()->documents.size(), 2u);
  installer.join();
}

}  // namespace
}  // namespace scale::weigh_profiles
