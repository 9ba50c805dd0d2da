// An entry and its gate movement from the screens to the server: saved, listed, sent by the upload
// run each save starts, refused once, sent again after a retry.
#include <gtest/gtest.h>

#include "kernel/app.h"
#include "kernel/dispatcher.h"
#include "operators/server_fixture.h"
#include "station/upload_run.h"
#include "vehicle/commands.h"
#include "vehicle/fixture.h"
#include "vehicle/upload_commands.h"
#include "vehicle/upload_queues.h"

namespace vehicle {
namespace {

using nlohmann::json;
using namespace vehicle_test;

// Runs the vehicle commands through a dispatcher while an uploader works over the same store and
// talks to the test server. A test calls a command, waits for the upload run it starts to end, and
// only then reads the listing or the requests the server received.
class VehicleUpload : public operators_test::ServerFixture {
 protected:
  VehicleUpload() {
    register_commands(dispatcher_);
    register_upload_commands(dispatcher_);
    states_.manage(store_);
    states_.manage(ops_);
    states_.manage(std::make_shared<kernel::App>(states_, app_.root() / "config", app_.root() / "data"));
    // The uploader gets a pointer to app_ whose deleter does nothing, because the fixture owns
    // app_. The uploader must therefore not use it once the fixture is gone.
    uploader_ = std::make_shared<station::Uploader>(std::shared_ptr<const core::AppHandle>(&app_, [](auto*) {}),
                                                    store_, events_);
    add_upload_queues(*uploader_);
    states_.manage(uploader_);
  }
  // This body runs before any member or base member is destroyed, so the uploader stops while the
  // application and store it works on still exist.
  ~VehicleUpload() override { uploader_->stop(); }

  kernel::Answer call(std::string_view name, json args) { return dispatcher_.call(name, std::move(args)); }

  // Waits for the `count`-th end of an upload run.
  void wait_for_runs(std::size_t count) {
    // Other events share the log, so the loop waits for one more event each round and recounts the
    // runs from zero. With one other event logged before the run's end, the first round may see 0
    // runs and the second waits for two events. A failed assertion leaves only this helper; the
    // calling test goes on.
    for (std::size_t seen = 0, events = 1; seen < count; ++events) {
      ASSERT_TRUE(event_log_.wait_for(events)) << "no upload run ended";
      seen = 0;
      for (const auto& event : event_log_.events()) seen += event.starts_with("vehicle-sync ");
    }
  }

  json listed() { return json::parse(call("vehicle_entries", json::object()).json); }

  kernel::States states_;
  kernel::Dispatcher dispatcher_{states_, events_, 1, 1};
  std::shared_ptr<station::Uploader> uploader_;
};

TEST_F(VehicleUpload, SavedListedUploadedAndRetriedAfterARefusal) {
  json photos = json::array();
  for (const auto& p : vehicle_photos()) photos.push_back({{"slot", p.slot}, {"data_url", p.data_url}});
  // Scripted before the save, because the save itself starts the upload. One post meets this
  // refusal; the retry is accepted.
  server_.script("POST", "/api/v1/native/vehicle-entries",
                 test_server::Answer::refused(400, "Vehicle number is missing."));

  auto saved = call("save_vehicle_entry", {{"fields", {{"vehicle_number", ""}}},
                                           {"photos", photos},
                                           {"documents", json::array({{"scan.pdf", pdf("scan.pdf").data_url}})}});
  ASSERT_TRUE(saved.ok) << saved.sentence;
  // The answer is JSON text, so the reference comes with quotes and must be parsed before it can
  // go into a path.
  const std::string entry_ref = json::parse(saved.json);
  wait_for_runs(1);
  json entries = listed();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["state"], "failed");
  EXPECT_EQ(entries[0]["message"], "Vehicle number is missing.");

  // The movement waits while its entry is refused.
  auto moved = call("save_vehicle_movement", {{"entryRef", entry_ref}, {"fields", {{"purpose", "return"}}},
                                              {"photos", photos}});
  ASSERT_TRUE(moved.ok) << moved.sentence;
  // Runs are counted from the start of the test, so this waits for the second one in all, not for
  // two more.
  wait_for_runs(2);
  EXPECT_EQ(listed()[0]["movements"][0]["state"], "pending");
  EXPECT_TRUE(server_.requests_to("/api/v1/native/vehicle-entries/" + entry_ref + "/movements").empty());

  ASSERT_EQ(call("retry_vehicle_upload", {{"clientRef", entry_ref}}).json, "null");
  wait_for_runs(3);
  entries = listed();
  EXPECT_EQ(entries[0]["state"], "synced");
  EXPECT_EQ(entries[0]["message"], nullptr);
  // Checked with ASSERT because reading a non-string as std::string on the next line would throw.
  ASSERT_TRUE(entries[0]["server_id"].is_string());
  EXPECT_EQ(entries[0]["gate_pass"], "GP-" + entries[0]["server_id"].get<std::string>());
  EXPECT_EQ(entries[0]["movements"][0]["state"], "synced");

  // The refused post is sent[0] and the retry sent[1]. The movement went to a longer path and is
  // not counted here.
  const auto sent = server_.requests_to("/api/v1/native/vehicle-entries");
  ASSERT_EQ(sent.size(), 2u);
  std::vector<std::string> names;
  for (const auto& part : sent[1].parts) names.push_back(part.name + (part.filename.empty() ? "" : ":" + part.filename));
  EXPECT_EQ(names, (std::vector<std::string>{"client_ref", "recorded_at", "vehicle_number",
                                             "vehicle_front_image:front-1.jpg", "vehicle_back_image:back-2.jpg",
                                             "vehicle_side_image:side-3.jpg", "vehicle_bed_level_image:bed_level-4.jpg",
                                             "vehicle_chassis_image:chassis-5.jpg", "vehicle_documents:scan.pdf"}));
  EXPECT_EQ(sent[1].parts[0].content, entry_ref);
  EXPECT_EQ(sent[1].parts.back().content, "%PDF-1.7 body");
  const auto movements = server_.requests_to("/api/v1/native/vehicle-entries/" + entry_ref + "/movements");
  ASSERT_EQ(movements.size(), 1u);
  EXPECT_EQ(movements[0].parts[0].content, json::parse(moved.json));
}

TEST_F(VehicleUpload, TheFormGoesUpAsGivenWhoeverIsSignedIn) {
  json photos = json::array();
  for (const auto& p : vehicle_photos()) photos.push_back({{"slot", p.slot}, {"data_url", p.data_url}});
  add_person("op-ada", "Ada", operators::OperatorRole::operator_, "111111");
  // Kept across both passes because wait_for_runs counts from the start: the first pass waits for
  // runs 1 and 2, the second for 3 and 4.
  std::size_t runs = 0;
  for (const char* who : {"", "op-ada"}) {
    SCOPED_TRACE(who);
    if (*who != '\0') sign_in(who);
    auto saved = call("save_vehicle_entry", {{"fields", {{"vehicle_number", "KA-01"}}}, {"photos", photos}});
    ASSERT_TRUE(saved.ok) << saved.sentence;
    const std::string entry_ref = json::parse(saved.json);
    wait_for_runs(++runs);
    auto moved = call("save_vehicle_movement", {{"entryRef", entry_ref}, {"fields", {{"purpose", "return"}}},
                                                {"photos", photos}});
    ASSERT_TRUE(moved.ok) << moved.sentence;
    wait_for_runs(++runs);

    // Leaves out files and the two parts that accompany the form, so a field added for the
    // signed-in operator would show up in the comparison.
    const auto fields_sent = [](const test_server::Request& request) {
      std::vector<std::string> names;
      for (const auto& part : request.parts) {
        if (part.filename.empty() && part.name != "client_ref" && part.name != "recorded_at") names.push_back(part.name);
      }
      return names;
    };
    const auto entries = server_.requests_to("/api/v1/native/vehicle-entries");
    ASSERT_FALSE(entries.empty());
    // The server keeps the requests of both passes; the last one belongs to this pass.
    EXPECT_EQ(fields_sent(entries.back()), std::vector<std::string>{"vehicle_number"});
    const auto movements = server_.requests_to("/api/v1/native/vehicle-entries/" + entry_ref + "/movements");
    ASSERT_EQ(movements.size(), 1u);
    EXPECT_EQ(fields_sent(movements[0]), std::vector<std::string>{"purpose"});
  }
}

}  // namespace
}  // namespace vehicle
