// The upload run over the vehicle queues against the test server: how each kind of answer leaves
// the records and the status, the order of requests and multipart parts, movements waiting for
// their entries, one run at a time, the entry reference kept to one path segment, and a failed
// record holding back the newer ones of its queue until the next run.
#include <gtest/gtest.h>

#include <future>

#include "station/address.h"
#include "upload_fixture.h"

namespace vehicle_test {
namespace {

using json = nlohmann::json;
using test_server::Answer;

// Drives whole upload runs: a test stores entries and movements, scripts answers for the server's
// paths, calls sync() and compares the returned status, the stored rows and the requests the
// server received. Scripted answers for a path are used up in the order they were added, and later
// requests get the server's ordinary accepting answer. Rows and scripts must therefore be in place
// before the run starts. Store, server and event log last for the whole test, so what one run
// leaves behind counts in the next.
class UploadRunTest : public UploadFixture {};

TEST_F(UploadRunTest, AcceptedRefusedAndFailedAnswersLeaveSyncedFailedAndPendingWithExactCounts) {
  add_entry("e1", "2025-03-01T08:00:01Z");
  add_entry("e2", "2025-03-01T08:00:02Z");
  add_entry("e3", "2025-03-01T08:00:03Z");
  add_entry("e4", "2025-03-01T08:00:04Z");
  add_movement("m1", "e1", "2025-03-01T08:10:00Z");  // its entry is refused: waits
  add_movement("m2", "e2", "2025-03-01T08:11:00Z");  // its entry is accepted in this run: goes in this run
  // The three answers go to e1, e2 and e3 in the order the entries are sent. A 400 marks its
  // record failed and the queue moves on; a 503 leaves its record pending and stops the queue, so
  // e4 needs no answer.
  server_.script("POST", kEntriesPath, Answer::refused(400, "That plate is not allowed."));
  server_.script("POST", kEntriesPath, Answer::after(std::chrono::milliseconds(0)));  // taken by the server
  server_.script("POST", kEntriesPath, Answer::refused(503, "Dravenley is busy."));

  const station::SyncStatus status = uploader_->sync();

  // Pending 3 is e3, e4 and m1; failed 1 is e1. Total 4 matches the four entries, synced one
  // included, with the two movements left out.
  EXPECT_EQ(status.serialize().dump(),
            R"({"pending":3,"failed":1,"total":4,"online":true,"message":"Dravenley is busy.",)"
            R"("last_synced_at":"2025-03-04T05:06:07Z"})");
  EXPECT_EQ(log_.events(), (std::vector<std::string>{"sync-started null", "vehicle-sync " + status.serialize().dump()}));
  // The failed answer holds back the entry after it until the next run; the movements still go.
  EXPECT_EQ(refs_sent_to(kEntriesPath), (std::vector<std::string>{"e1", "e2", "e3"}));
  EXPECT_EQ(refs_sent_to(movements_path("e2")), std::vector<std::string>{"m2"});
  // m1 stays pending, not failed, because its entry never reached the synced state.
  EXPECT_TRUE(server_.requests_to(movements_path("e1")).empty());

  EXPECT_EQ(entry("e1").state, "failed");
  EXPECT_EQ(entry("e1").message, "That plate is not allowed.");
  EXPECT_EQ(entry("e1").synced_at, std::nullopt);
  EXPECT_EQ(entry("e2").state, "synced");
  EXPECT_EQ(entry("e2").synced_at, "2025-03-04T05:06:07Z");
  // The refused e1 used up no number, so e2 is the first entry the server keeps and gets id 1 and
  // gate pass GP-1.
  EXPECT_EQ(entry("e2").server_id, "1");
  EXPECT_EQ(entry("e2").gate_pass, "GP-1");
  EXPECT_EQ(entry("e3").state, "pending");
  // The 503's text goes into the run's status and not onto the record; only the refused e1 keeps
  // its message.
  EXPECT_EQ(entry("e3").message, std::nullopt);
  EXPECT_EQ(entry("e4").state, "pending");
  EXPECT_EQ(movement("m1").state, "pending");
  EXPECT_EQ(movement("m2").state, "synced");
  EXPECT_EQ(movement("m2").synced_at, "2025-03-04T05:06:07Z");
  for (const auto& request : server_.requests()) EXPECT_EQ(request.header("X-Device-Token"), kToken);
}

TEST_F(UploadRunTest, KeepsTheServerIdAndGatePassByTheAnswersRules) {
  struct Case {
    const char* name;
    json data;
    std::optional<std::string> server_id, gate_pass;
  };
  // The id may be a number or text; text is trimmed, and blank text counts as none. For the gate
  // pass, formatted_vehicle_entry_id wins whenever the key is present, even as null, and "number"
  // is used only when it is absent. A gate pass must be text, so 17 gives none.
  const Case cases[] = {
      {"number id and gate pass number", {{"vehicle_entry_id", 42}, {"number", "GP-17"}}, "42", "GP-17"},
      {"padded id, null formatted id hides number",
       {{"vehicle_entry_id", "  42 "}, {"formatted_vehicle_entry_id", nullptr}, {"number", "GP-17"}}, "42", std::nullopt},
      {"no data", nullptr, std::nullopt, std::nullopt},
      {"gate pass as a number", {{"number", 17}}, std::nullopt, std::nullopt},
      {"formatted id first, kept untrimmed", {{"vehicle_entry_id", " "}, {"formatted_vehicle_entry_id", " VE-9 "}, {"number", "GP-1"}},
       std::nullopt, " VE-9 "},
      {"fractional id", {{"vehicle_entry_id", 12.5}}, "12.5", std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows of earlier cases stay in the store, so each case needs its own reference. The time
    // below has room for one digit, which holds for up to nine cases.
    const std::string ref = "gate-" + std::to_string(++n);
    add_entry(ref, "2025-03-01T09:00:0" + std::to_string(n) + "Z");
    server_.script("POST", kEntriesPath, Answer::accepted(c.data, 201));
    uploader_->sync();
    EXPECT_EQ(entry(ref).state, "synced");
    EXPECT_EQ(entry(ref).server_id, c.server_id);
    EXPECT_EQ(entry(ref).gate_pass, c.gate_pass);
  }
}

TEST_F(UploadRunTest, AServerThatStopsAnsweringEndsTheRunOfflineWithEverythingUnsentPending) {
  struct Case {
    const char* name;
    Answer second;
    int times;             // libcurl sends once more when a kept-alive connection closes unanswered
    std::size_t requests;  // what the server saw
  };
  // When the connection closes, the server sees the first entry and the second one twice, 3
  // requests. On a timeout the second is sent once, which makes 2.
  const Case cases[] = {{"connection closed", Answer::closed(), 2, 3},
                        {"no answer in time", Answer{.delay = std::chrono::seconds(30)}, 1, 2}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The request count checked further down must cover this case alone.
    server_.clear_requests();
    const std::string base = "cut-" + std::to_string(++n) + "-";
    add_entry(base + "1", "2025-03-02T08:0" + std::to_string(n) + ":01Z");
    add_entry(base + "2", "2025-03-02T08:0" + std::to_string(n) + ":02Z");
    add_entry(base + "3", "2025-03-02T08:0" + std::to_string(n) + ":03Z");
    add_movement(base + "m", base + "1", "2025-03-02T09:00:00Z");
    server_.script("POST", kEntriesPath, Answer::accepted({{"vehicle_entry_id", n}}, 201));
    server_.script("POST", kEntriesPath, c.second, c.times);
    // This answer is used by the second run, since the first one ends before it gets to the
    // movements.
    server_.script("POST", movements_path(base + "1"), Answer::accepted(nullptr, 201));

    // A separate uploader with a 500 ms limit gives up long before the 30 second delay is over. It
    // works on the same store as uploader_, so that one can finish the job afterwards. Its queues
    // have to be added before sync().
    station::Uploader quick(app_, store_, events_, {.clock = &clock_, .timeout = std::chrono::milliseconds(500)});
    vehicle::add_upload_queues(quick);
    const station::SyncStatus status = quick.sync();

    EXPECT_FALSE(status.online);
    EXPECT_EQ(status.message, station::unreachable_message(server_.url()));
    // The number holds for the second case too, because the first case ends with a run that leaves
    // nothing pending.
    EXPECT_EQ(status.pending, 3);  // the two unsent entries and the movement of the sent one
    EXPECT_EQ(entry(base + "1").state, "synced");
    EXPECT_EQ(entry(base + "2").state, "pending");
    EXPECT_EQ(entry(base + "3").state, "pending");
    EXPECT_EQ(server_.requests().size(), c.requests);  // nothing after the unanswered request
    // The next run sends the rest.
    EXPECT_EQ(uploader_->sync().pending, 0);
  }
}

TEST_F(UploadRunTest, SendsTheFormsPartsInOrderWithTheirTypes) {
  const std::string folder = "orgs/7/vehicle_entries/e1/";
  // Three bytes that are not valid UTF-8 and six of text, 9 in all, show that file content is sent
  // as raw bytes.
  write_stored(folder + "front-1.jpg", std::string("\xff\xd8\xff front", 9));
  write_stored(folder + "others-2.jpg", "first extra");
  write_stored(folder + "others-4.jpg", "second extra");
  write_stored(folder + "attachments/gate.pdf", "%PDF-1.7 pass");
  write_stored(folder + "attachments/sheet.xlsx", "PK\x03\x04sheet");
  write_stored(folder + "attachments/readme", "plain");
  // nlohmann::json turns a braced list into an object only if every element is a pair starting
  // with a string. The "back" element is two plain strings, so it becomes an array, and the list
  // covers both element forms.
  const json photos = json::array({{{"slot", "front"}, {"file", folder + "front-1.jpg"}},
                                   {{"slot", "others"}, {"file", folder + "others-2.jpg"}},
                                   {"back", folder + "back-3.jpg"},  // deleted: left out
                                   {{"slot", "others"}, {"file", folder + "others-4.jpg"}, {"extra", 1}}});
  // gone.txt is never written, so its document is left out while the ones after it still go. The
  // given names differ from the stored ones on purpose: a document is sent under its given name, a
  // photo under its stored one.
  const json documents = json::array({{{"name", "Gate Pass.PDF"}, {"file", folder + "attachments/gate.pdf"}, {"size", 13}},
                                      {{"name", "notes.txt"}, {"file", folder + "attachments/gone.txt"}, {"size", 3}},
                                      {"sheet.XLSX", folder + "attachments/sheet.xlsx", 9},
                                      {{"name", "readme"}, {"file", folder + "attachments/readme"}, {"size", 5}}});
  add_entry("e1", "2025-03-01T08:00:00Z", R"({"b":" a text ","a":3,"d":null,"c":{"x":[1,2.5]}})", photos.dump(),
            documents.dump());

  const station::SyncStatus status = uploader_->sync();
  EXPECT_EQ(status.pending, 0);
  const auto sent = server_.requests_to(kEntriesPath);
  ASSERT_EQ(sent.size(), 1u);
  struct Expected {
    std::string name, filename, content_type, content;
  };
  // Two fixed parts, three fields, three photos and three documents make 11. The null field "d",
  // back-3.jpg and notes.txt leave no part, and photos and documents keep the order of their
  // lists.
  const std::vector<Expected> expected = {
      {"client_ref", "", "", "e1"},
      {"recorded_at", "", "", "2025-03-01T08:00:00Z"},
      {"a", "", "", "3"},
      {"b", "", "", " a text "},
      {"c", "", "", R"({"x":[1,2.5]})"},
      {"vehicle_front_image", "front-1.jpg", "image/jpeg", std::string("\xff\xd8\xff front", 9)},
      {"vehicle_other_images", "others-2.jpg", "image/jpeg", "first extra"},
      {"vehicle_other_images", "others-4.jpg", "image/jpeg", "second extra"},
      {"vehicle_documents", "Gate Pass.PDF", "application/pdf", "%PDF-1.7 pass"},
      {"vehicle_documents", "sheet.XLSX", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
       "PK\x03\x04sheet"},
      {"vehicle_documents", "readme", "application/octet-stream", "plain"},
  };
  // The loop indexes both lists by the same i, so a difference in length has to end the test here.
  ASSERT_EQ(sent[0].parts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name + " #" + std::to_string(i));
    EXPECT_EQ(sent[0].parts[i].name, expected[i].name);
    EXPECT_EQ(sent[0].parts[i].filename, expected[i].filename);
    EXPECT_EQ(sent[0].parts[i].content_type, expected[i].content_type);
    EXPECT_EQ(sent[0].parts[i].content, expected[i].content);
  }
}

TEST_F(UploadRunTest, UnreadableListsAndFieldsSendTheRecordWithWhatCouldBeRead) {
  // All three columns of e1 are unreadable in different ways: fields that are an array, photos
  // that aren't JSON and a document with a negative size. The entry below has broken fields and a
  // photo without a file.
  add_entry("e1", "2025-03-01T08:00:00Z", "[1,2]", "not json", R"([{"name":"a.pdf","file":"orgs/7/a.pdf","size":-1}])");
  add_entry("e2", "2025-03-01T08:00:01Z", "{oops", R"([{"slot":"front"}])");
  uploader_->sync();
  const auto sent = server_.requests_to(kEntriesPath);
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& request : sent) {
    // Just the two fixed parts are left. Unreadable columns cost the record its fields and files,
    // but it is still sent and becomes synced.
    ASSERT_EQ(request.parts.size(), 2u);
    EXPECT_EQ(request.parts[0].name, "client_ref");
    EXPECT_EQ(request.parts[1].name, "recorded_at");
  }
  EXPECT_EQ(entry("e1").state, "synced");
  EXPECT_EQ(entry("e2").state, "synced");
}

TEST_F(UploadRunTest, AMovementWaitsUntilItsEntryIsSyncedAndGoesUnderTheEntrysClientRef) {
  add_entry("e1", "2025-03-01T08:00:00Z");
  add_movement("m1", "e1", "2025-03-01T08:30:00Z", R"({"purpose":"exit"})");
  // The single scripted failure covers the first run; the second run gets the server's own
  // accepting answer.
  server_.script("POST", kEntriesPath, Answer::json_text(500, ""));

  station::SyncStatus status = uploader_->sync();
  EXPECT_EQ(status.message, std::nullopt);  // a failure without a message shows none
  EXPECT_EQ(status.pending, 2);
  EXPECT_TRUE(server_.requests_to(movements_path("e1")).empty());

  status = uploader_->sync();
  EXPECT_EQ(status.pending, 0);
  EXPECT_EQ(entry("e1").server_id, "1");
  const auto sent = server_.requests_to(movements_path("e1"));  // by client_ref, not by the server id
  // The two fixed parts come first here as well, which puts the movement's own field at index 2.
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].parts.size(), 3u);
  EXPECT_EQ(sent[0].parts[2].name, "purpose");
  EXPECT_EQ(sent[0].parts[2].content, "exit");
  EXPECT_EQ(movement("m1").state, "synced");
}

TEST_F(UploadRunTest, AnEntryReferenceNeverLeavesItsPathSegment) {
  for (const std::string ref : {"a/../../x?y#z@h", "..", "."}) {
    add_entry(ref, "2025-03-01T08:00:00Z");
    // Marking the entries synced by hand keeps them from being sent and lets their movements go,
    // so the requests seen below come from movements alone.
    set_state("vehicle_entries", ref, "synced");
  }
  add_movement("m-odd", "a/../../x?y#z@h", "2025-03-01T09:00:00Z");
  add_movement("m-up", "..", "2025-03-01T09:00:01Z");
  add_movement("m-here", ".", "2025-03-01T09:00:02Z");
  server_.script("POST", "/api/v1/native/vehicle-entries/a/../../x?y#z@h/movements",  // as the server decodes it
                 Answer::accepted(nullptr, 201));

  const station::SyncStatus status = uploader_->sync();
  EXPECT_TRUE(status.online);
  const auto sent = server_.requests();
  ASSERT_EQ(sent.size(), 1u);  // ".." and "." name no segment: never sent, and failed with why
  // Each "/" is sent as %2F, and "?", "#" and "@" are encoded as well, so the whole reference
  // stays one segment. Dots are left as they are, which does no harm inside a longer name, but a
  // segment of just "." or ".." has a special meaning in a URL path.
  EXPECT_EQ(sent[0].target, "/api/v1/native/vehicle-entries/a%2F..%2F..%2Fx%3Fy%23z%40h/movements");
  const std::string why = "This movement's vehicle entry has a reference Dravenley can't take, so it was not sent.";
  EXPECT_EQ(movement("m-up").state, "failed");
  EXPECT_EQ(movement("m-up").message, why);
  EXPECT_EQ(movement("m-here").state, "failed");
  EXPECT_EQ(movement("m-here").message, why);
  // Failed, not pending: the reference would be the same in the next run, so waiting would not
  // help.
  EXPECT_EQ(status.pending, 0);
  EXPECT_EQ(status.failed, 2);
}

TEST_F(UploadRunTest, AnOlderRecordTheServerFailsHoldsBackTheNewerOnesUntilTheNextRun) {
  add_entry("old", "2025-03-01T08:00:00Z");
  add_entry("new-1", "2025-03-01T08:00:01Z");
  server_.script("POST", kEntriesPath, Answer::refused(500, "Cannot take this one."));
  station::SyncStatus status = uploader_->sync();
  EXPECT_EQ(status.pending, 2);
  EXPECT_EQ(status.message, "Cannot take this one.");
  EXPECT_EQ(entry("old").state, "pending");
  EXPECT_EQ(entry("new-1").state, "pending");

  // Added between the runs to show that a newer record lines up behind those held back.
  add_entry("new-2", "2025-03-01T08:00:02Z");
  status = uploader_->sync();
  EXPECT_EQ(status.pending, 0);
  EXPECT_EQ(status.message, std::nullopt);
  // The requests of both runs are listed: "old" alone in the first, then "old" again and the two
  // newer entries by time.
  EXPECT_EQ(refs_sent_to(kEntriesPath), (std::vector<std::string>{"old", "old", "new-1", "new-2"}));
}

TEST_F(UploadRunTest, ALaterFailureWithoutAMessageDropsTheEarlierMessage) {
  add_entry("e0", "2025-03-01T07:00:00Z");
  // m1 needs a synced entry to be sent at all, and e0 must not take the answer meant for e1.
  set_state("vehicle_entries", "e0", "synced");
  add_entry("e1", "2025-03-01T08:00:00Z");
  add_movement("m1", "e0", "2025-03-01T09:00:00Z");
  server_.script("POST", kEntriesPath, Answer::refused(500, "First trouble."));
  server_.script("POST", movements_path("e0"), Answer::html(502));
  // The status carries the message of the last failed answer. The movement's 502 comes after the
  // entry's 500 and its HTML page has no message, so "First trouble." is gone.
  EXPECT_EQ(uploader_->sync().message, std::nullopt);
  EXPECT_EQ(refs_sent_to(movements_path("e0")), std::vector<std::string>{"m1"});
}

TEST_F(UploadRunTest, ARunStartedWhileAnotherIsSendingAnswersAtOnceWithoutEvents) {
  add_entry("e1", "2025-03-01T08:00:00Z");
  // The delay keeps the first run busy long enough for the second call to come in while the
  // request is unanswered.
  server_.script("POST", kEntriesPath, Answer{.status = 201, .body = R"({"success":true,"data":null})",
                                              .delay = std::chrono::milliseconds(1500)});
  // std::launch::async is needed: a deferred call would not start before get(), and the loop below
  // would wait forever for a request.
  auto first = std::async(std::launch::async, [&] { return uploader_->sync(); });
  while (server_.requests().empty()) std::this_thread::yield();  // the first run is sending

  // This call returns the current counts without waiting. e1 has no answer yet, so it still counts
  // as pending and no sync time is known.
  const station::SyncStatus second = uploader_->sync();
  EXPECT_EQ(second.serialize().dump(),
            R"({"pending":1,"failed":0,"total":1,"online":true,"message":null,"last_synced_at":null})");
  // The one event is the first run's start; its closing event comes when the delayed answer has
  // arrived.
  EXPECT_EQ(log_.events(), std::vector<std::string>{"sync-started null"});
  uploader_->kick();  // does nothing either

  // get() waits for the first run to end, so the event and request counts below are final for that
  // run.
  EXPECT_EQ(first.get().pending, 0);
  EXPECT_EQ(log_.events().size(), 2u);
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(UploadRunTest, WithoutADeviceTokenTheRunSendsNothingAndSaysOfflineWithoutAMessage) {
  add_entry("e1", "2025-03-01T08:00:00Z");
  // Takes the device token away after the entry is stored. The run still reports its start and its
  // end, so a listener sees it finish.
  pair(std::nullopt);
  const station::SyncStatus status = uploader_->sync();
  const std::string payload = R"({"pending":1,"failed":0,"total":1,"online":false,"message":null,"last_synced_at":null})";
  EXPECT_EQ(status.serialize().dump(), payload);
  EXPECT_EQ(log_.events(), (std::vector<std::string>{"sync-started null", "vehicle-sync " + payload}));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UploadRunTest, AKickRunsInTheBackgroundAndReportsThroughTheEvent) {
  add_entry("e1", "2025-03-01T08:00:00Z");
  uploader_->kick();
  // kick() doesn't wait for the run, so the test waits for the start and the end event. The ASSERT
  // also guards the index into the events below.
  ASSERT_TRUE(log_.wait_for(2));
  // Total is 1 with nothing pending or failed, because the synced entry still counts.
  EXPECT_EQ(log_.events()[1],
            R"(vehicle-sync {"pending":0,"failed":0,"total":1,"online":true,"message":null,"last_synced_at":"2025-03-04T05:06:07Z"})");
  uploader_->stop();
  uploader_->kick();  // after stop: nothing
  EXPECT_EQ(log_.events().size(), 2u);
}

}  // namespace
}  // namespace vehicle_test
