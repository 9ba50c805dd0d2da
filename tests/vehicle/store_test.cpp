// The store around the console's one connection: work under its lock, and Store::audit, which
// records with the product's version, keeps the chain whole when many threads record at once, and
// never lets a failure of the log reach its caller.
#include "vehicle/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "audit/anchor.h"
#include "audit/log.h"
#include "core/database.h"
#include "core/product_config.h"
#include "core/schema.h"
#include "core/temp_folder.h"

namespace vehicle {
namespace {

// Drives Store::audit on a fresh keyed database in a temporary folder and judges it by what it
// leaves behind: rows in audit_log, the text given to the anchor hook, and lines on stderr. The
// connection is moved into the store, so the tests also set up faults and read results through the
// store. open_console_database returns a value and so cannot use ASSERT: a failed open is recorded
// by EXPECT_TRUE, and an in-memory connection without the schema lets the fixture still be built.
core::Connection open_console_database(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> key(core::kDatabaseKeyBytes, 0x33);
  auto db = core::open_database(path, std::span<const std::uint8_t>(key));
  EXPECT_TRUE(db.has_value()) << db.error().sentence();
  if (!db) return std::move(*core::Connection::open(":memory:"));
  EXPECT_TRUE(core::prepare_schema(*db).has_value());
  return std::move(*db);
}

class StoreTest : public ::testing::Test {
 protected:
  // Declared before store_, which opens a file inside it, so the folder is made first and
  // destroyed after the connection.
  core_test::TempFolder folder_{"store-test"};
  Store store_{open_console_database(folder_ / "console.sqlite")};
};

TEST_F(StoreTest, AuditRecordsWithTheProductVersion) {
  std::vector<std::string> anchors;
  // The temporary lock lasts to the end of this statement, so the hook is set under the lock,
  // which is free again before audit is called.
  audit::set_anchor_hook(store_.lock().connection(), [&](std::string_view text) {
    anchors.emplace_back(text);
    return util::ok();
  });
  store_.audit({.action = "device.created", .actor = audit::Actor{"op-7", "supervisor"}, .target = "dev-1"});

  const auto newest = store_.with_connection([](core::Connection& db) { return audit::head(db); });
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->seq, 1);
  EXPECT_EQ(anchors, (std::vector<std::string>{"1:" + newest->hash}));

  auto locked = store_.lock();
  auto query = locked->prepare("SELECT app_version, action, target, actor_id FROM audit_log");
  ASSERT_TRUE(query.has_value());
  ASSERT_TRUE(query->step().value_or(false));
  EXPECT_EQ(query->column_text(0), core::product_config().product_details.version);
  EXPECT_EQ(query->column_text(1), "device.created");
  EXPECT_EQ(query->column_text(2), "dev-1");
  EXPECT_EQ(query->column_text(3), "op-7");
}

TEST_F(StoreTest, AuditDropsFailuresWithOneLineEach) {
  // With query_only on, SQLite refuses writes on this connection, so the log table is there but
  // the insert fails.
  store_.with_connection([](core::Connection& db) { ASSERT_TRUE(db.execute("PRAGMA query_only = ON")); });
  testing::internal::CaptureStderr();
  store_.audit({.action = "device.created"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "audit: device.created was not recorded: attempt to write a readonly database\n");
  store_.with_connection([](core::Connection& db) {
    ASSERT_TRUE(db.execute("PRAGMA query_only = OFF"));
    EXPECT_EQ(audit::head(db), std::nullopt);
  });

  // A second cause of failure: prepare_schema was not run on this database. Only the start of the
  // line is compared, and the newline count shows that the failure logs a single line.
  Store without_log{std::move(*core::Connection::open(":memory:"))};
  testing::internal::CaptureStderr();
  without_log.audit({.action = "device.renamed"});
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(logged.starts_with("audit: device.renamed was not recorded: ")) << logged;
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1);
  EXPECT_EQ(without_log.with_connection([](core::Connection& db) { return audit::head(db); }), std::nullopt);
}

TEST_F(StoreTest, AnAnchorThatCannotBeKeptIsLoggedAndTheEntryStays) {
  store_.with_connection([](core::Connection& db) {
    audit::set_anchor_hook(db, [](std::string_view) { return util::fail("the key store refused it"); });
  });
  testing::internal::CaptureStderr();
  store_.audit({.action = "device.created"});
  // The message already carries the entry's number, and the head read below still finds that
  // entry: a refused anchor does not undo the record.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "audit: the anchor of entry 1 was not kept: the key store refused it\n");
  const auto newest = store_.with_connection([](core::Connection& db) { return audit::head(db); });
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->seq, 1);
}

TEST_F(StoreTest, RecordsFromManyThreadsFormOneUnbrokenChain) {
  constexpr int kThreads = 6;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  // Six threads add 25 entries each, so 150 are expected. Two entries built on the same
  // predecessor would break the chain, so finding the newest entry and adding the next must not
  // interleave between threads.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i)
        store_.audit({.action = "device.renamed", .target = std::to_string(t) + "-" + std::to_string(i)});
    });
  }
  for (std::thread& thread : threads) thread.join();

  const audit::VerifyResult result = store_.with_connection([](core::Connection& db) { return audit::verify_chain(db); });
  EXPECT_EQ(result.entries, static_cast<std::uint64_t>(kThreads * kEach));
  EXPECT_TRUE(result.intact);
}

}  // namespace
}  // namespace vehicle
