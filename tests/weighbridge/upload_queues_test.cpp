// The weighment queues of the upload run against the test server: the order gross, tare, clear;
// the forms; a gross that waits for its vehicle entry; a clear made while its gross was on its
// way; refusals; and a gross weighed elsewhere that is never posted.
#include "weighbridge/upload_queues.h"

#include "station/upload_run.h"
#include "test_server.h"
#include "weighbridge/fixture.h"

namespace weighbridge {
namespace {

using nlohmann::json;
using weighbridge_test::kJpegBytes;
using weighbridge_test::kJpegUrl;

// Each test saves weighments through the fixture, runs own_run_ by hand, then checks both sides:
// the requests the server got, in order, and the states left in the store's rows.
class Uploads : public weighbridge_test::WeighbridgeFixture {
 protected:
  // The token given to the organization and the one passed to point_at must stay the same, since
  // the server knows the console by it. The queues are added here once, so each test starts with a
  // run that has them.
  Uploads() {
    server_.with_organization([](test_server::Organization& organization) { organization.add_paired_console("DEVICE-TOKEN"); });
    EXPECT_TRUE(server_.start());
    point_at(server_.url(), "DEVICE-TOKEN");
    add_upload_queues(own_run_);
  }
  // Stops the run while the server and the fixture's store, clock and events, which it was built
  // on, still exist.
  ~Uploads() override { own_run_.stop(); }

  // Returns the client_ref of the new gross, which the tests use as row key and in the request
  // paths. A failed save is reported with EXPECT, because ASSERT cannot be used in a function that
  // returns a value; the caller then goes on with an empty ref.
  std::string saved_gross(const std::string& entry_id, const std::string& kg = "15010", const json& photos = json::array()) {
    const kernel::Answer answer = gross(vehicle(entry_id, "KA" + entry_id), lock_at(kg), invoice(), photos);
    EXPECT_TRUE(answer.ok) << answer.sentence;
    return answer.ok ? json::parse(answer.json).get<std::string>() : std::string();
  }
  // Called first by the tests that make a clear; those that only weigh do without it.
  void sign_in_person() {
    add_person("op-ada", "Ada", operators::OperatorRole::operator_, std::nullopt);
    sign_in("op-ada");
  }
  // Lists every request whatever its method, so comparing the whole list also catches an extra or
  // repeated one.
  std::vector<std::string> posted() {
    std::vector<std::string> paths;
    for (const auto& request : server_.requests()) paths.push_back(request.method + " " + request.path);
    return paths;
  }

  // Declared before own_run_, so it is destroyed after it.
  test_server::TestServer server_;
  // A run of its own, started by the test alone (the fixture's run, which the saves start, has no queues).
  station::Uploader own_run_{app_, store_, events_, {.clock = &clock_, .timeout = std::chrono::seconds(20)}};
};

TEST_F(Uploads, GrossThenTareThenClearEachAfterTheOneItDependsOn) {
  sign_in_person();
  set_org("org-7");
  const std::string a = saved_gross("41", "15010.5", json::array({{{"position", "front"}, {"data_url", kJpegUrl}}}));
  // Moves the clock on, so what follows is stamped later than the first gross: the clears below
  // carry 12:00:01Z.
  advance(std::chrono::seconds(1));
  ASSERT_TRUE(tare(json{{"client_ref", a}}, lock_at("5000")).ok);
  const std::string b = saved_gross("42");
  // Makes srv-9 a gross known from the server's list and not saved here, so its clear has no gross
  // of its own to wait for.
  list_for_tare(json::array({{{"client_ref", "srv-9"}, {"gross_weight_kg", 14000}}}));
  ASSERT_TRUE(clear(json{{"client_ref", "srv-9"}, {"gross", 14000}}, "wrong truck").ok);
  ASSERT_TRUE(clear(json{{"client_ref", b}}, "driver left").ok);  // its gross never reached the server

  const station::RunResult result = own_run_.upload_pending();
  EXPECT_TRUE(result.online);
  EXPECT_EQ(result.message, std::nullopt);
  // Five saved actions give three requests: b's gross and its clear are both missing, as the clear
  // came before any run.
  EXPECT_EQ(posted(), (std::vector<std::string>{"POST /api/v1/native/weighments",
                                                "POST /api/v1/native/weighments/" + a + "/tare",
                                                "POST /api/v1/native/weighments/srv-9/clear"}));

  const auto requests = server_.requests();
  std::vector<std::string> names;
  for (const auto& part : requests[0].parts) names.push_back(part.name);
  // The order matters as well as the names: the checks below pick parts by index, so a part added
  // in the middle shifts them.
  EXPECT_EQ(names, (std::vector<std::string>{"client_ref", "gross_weight_kg", "weight_unit", "weighed_at",
                                             "invoice_weight", "invoice_weight_unit", "waybill_number",
                                             "vehicle_entry_id", "vehicle_client_ref", "checks", "photo_front"}));
  EXPECT_EQ(requests[0].parts[0].content, a);
  EXPECT_EQ(requests[0].parts[1].content, "15010.5");
  EXPECT_EQ(requests[0].parts[4].content, "12500.0");
  EXPECT_EQ(requests[0].parts[5].content, "KG");
  // The checks go out exactly as the row stores them.
  EXPECT_EQ(requests[0].parts[9].content, column(a, "gross_checks"));
  // The photo was saved as a data URL and is sent as the decoded bytes.
  EXPECT_EQ(requests[0].parts[10].content, kJpegBytes);
  EXPECT_EQ(requests[0].parts[10].filename, "front.jpg");
  EXPECT_EQ(requests[0].header("X-Device-Token"), "DEVICE-TOKEN");
  names.clear();
  for (const auto& part : requests[1].parts) names.push_back(part.name);
  // No client_ref among the parts: the tare's path carries it.
  EXPECT_EQ(names, (std::vector<std::string>{"tare_weight_kg", "weighed_at", "checks"}));
  EXPECT_EQ(requests[1].parts[0].content, "5000");
  EXPECT_EQ(json::parse(requests[2].body),
            json({{"cleared_at", "2024-06-03T12:00:01Z"}, {"reason", "wrong truck"}}));
  // The comparison above ignores key order and spacing; this one fixes the exact text.
  EXPECT_EQ(requests[2].body, R"({"cleared_at":"2024-06-03T12:00:01Z","reason":"wrong truck"})");

  EXPECT_EQ(column(a, "gross_state"), "synced");
  EXPECT_EQ(column(a, "server_id"), "1");
  EXPECT_EQ(column(a, "tare_state"), "synced");
  EXPECT_EQ(column("srv-9", "clear_state"), "synced");
  EXPECT_EQ(column(b, "clear_state"), "local");  // never sent
  EXPECT_EQ(column(b, "gross_state"), "cleared");

  // Empties the server's list so that posted() shows the second run alone, which must find nothing
  // left to send.
  server_.clear_requests();
  EXPECT_TRUE(own_run_.upload_pending().online);
  EXPECT_TRUE(posted().empty());
}

TEST_F(Uploads, AGrossWaitsForItsVehicleEntry) {
  const std::string ref = saved_gross("41");
  {
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute("INSERT INTO vehicle_entries (client_ref, recorded_at, fields, photos, state) "
                                "VALUES ('veh-41', '2024-06-03T11:00:00Z', '{}', '[]', 'pending')")
                    .has_value());
  }
  (void)own_run_.upload_pending();
  // The gross is held back, not failed: the next run sends it once the entry is synced.
  EXPECT_TRUE(posted().empty());
  {
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute("UPDATE vehicle_entries SET state = 'synced'").has_value());
  }
  (void)own_run_.upload_pending();
  EXPECT_EQ(posted(), std::vector<std::string>{"POST /api/v1/native/weighments"});
  EXPECT_EQ(column(ref, "gross_state"), "synced");
}

TEST_F(Uploads, AClearMadeWhileTheGrossIsOnItsWayIsSentOnceTheGrossIsAccepted) {
  sign_in_person();
  const std::string ref = saved_gross("41");
  // The run has read the gross and posted it; the clear comes before its answer is marked.
  auto records = store_->with_connection([](core::Connection& db) { return GrossQueue().pending(db); });
  // Stops here on any other count, since records[0] is used below.
  ASSERT_EQ(records.size(), 1u);
  ASSERT_TRUE(clear(json{{"client_ref", ref}}, "wrong truck").ok);
  // Still local, because the gross is not yet accepted; mark_accepted is what turns it to pending.
  EXPECT_EQ(column(ref, "clear_state"), "local");
  {
    auto locked = store_->lock();
    ASSERT_TRUE(records[0]->mark_accepted(locked.connection(), json{{"weighbridge_id", 42}}, "2024-06-03T12:00:05Z"));
  }
  // Unlike b in the first test, whose gross ended as cleared, this one did reach the server, so it
  // stays synced.
  EXPECT_EQ(column(ref, "gross_state"), "synced");
  EXPECT_EQ(column(ref, "server_id"), "42");
  EXPECT_EQ(column(ref, "clear_state"), "pending");

  (void)own_run_.upload_pending();
  // The gross was marked by hand, so only the clear is posted, and under the client ref, not the
  // server's id 42.
  EXPECT_EQ(posted(), std::vector<std::string>{"POST /api/v1/native/weighments/" + ref + "/clear"});
  EXPECT_EQ(column(ref, "clear_state"), "synced");
}

TEST_F(Uploads, RefusalsAndAGrossWeighedElsewhere) {
  const std::string ref = saved_gross("41");
  ASSERT_TRUE(tare(json{{"client_ref", ref}}, lock_at("5000")).ok);
  // Only this tare's path is scripted to refuse, so the gross before it is still accepted.
  server_.script("POST", "/api/v1/native/weighments/" + ref + "/tare",
                 test_server::Answer::refused(400, "The tare is older than the gross."));
  // A gross without checks did not come from a lock here: never posted, even when pending.
  {
    auto locked = store_->lock();
    ASSERT_TRUE(locked
                    ->execute("INSERT OR REPLACE INTO cache (key, value, saved_at) VALUES ('weighbridge-setup', ?1, 'x')",
                              std::string(R"({"waiting_for_tare":[{"client_ref":"srv-1","gross_weight_kg":20000}]})"))
                    .has_value());
  }
  ASSERT_TRUE(tare(json{{"client_ref", "srv-1"}, {"gross", 20000}}, lock_at("6000")).ok);
  {
    auto locked = store_->lock();
    // Forces the state a run would normally pick up, to show that pending alone does not get this
    // gross posted.
    ASSERT_TRUE(locked->execute("UPDATE weighments SET gross_state = 'pending' WHERE client_ref = 'srv-1'").has_value());
  }
  (void)own_run_.upload_pending();
  // Nothing for srv-1 goes out, neither the gross nor the tare saved on it.
  EXPECT_EQ(posted(), (std::vector<std::string>{"POST /api/v1/native/weighments",
                                                "POST /api/v1/native/weighments/" + ref + "/tare"}));
  EXPECT_EQ(column(ref, "tare_state"), "failed");
  EXPECT_EQ(column(ref, "message"), "The tare is older than the gross.");
  EXPECT_EQ(column("srv-1", "gross_state"), "pending");
}

TEST(WeighmentForm, LeavesOutPhotosItCannotRead) {
  core_test::TempFolder root("weighment-form");
  kernel::States states;
  kernel::App app(states, root / "config", root / "data");
  std::filesystem::create_directories(root / "data" / "storage" / "orgs" / "7");
  // The temporary stream closes at the end of the statement, so the byte is on disk before the
  // form reads it.
  std::ofstream(root / "data" / "storage" / "orgs" / "7" / "a.jpg") << "A";
  const auto parts = weighment_form(
      app, {{.name = "x", .content = "1"}}, std::nullopt,
      R"([{"position":"front","file":"orgs/7/a.jpg"},["rear","orgs/7/gone.jpg"],{"position":"up","file":"../x"}])");
  // One given field plus one photo: gone.jpg was never written, and ../x leads out of the storage
  // folder.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1].name, "photo_front");
  EXPECT_EQ(parts[1].content, "A");
  // The one part comes from the "{}" argument, which was nullopt above and added none; photo text
  // that is not JSON adds nothing and does not throw.
  EXPECT_EQ(weighment_form(app, {}, "{}", "not a list").size(), 1u);
}

}  // namespace
}  // namespace weighbridge
