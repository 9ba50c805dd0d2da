// The test server itself, since every server-facing test leans on it: uploads recorded with their
// multipart parts in order, a re-sent client_ref (or a weighment's second tare) given the same id,
// pairing and people from a seed, and the program form scripted over HTTP.
#include "test_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "host/program_driver.h"

namespace {

using json = nlohmann::json;
using test_server::Answer;
using test_server::TestServer;

// The entry is posted twice with the same form and a weighment once, so the ids show what counts
// as new. The first post takes 1, the re-sent one takes none, and the weighment takes 2 from the
// same counter, though it is another kind of record.
TEST(TestServer, RecordsMultipartPartsInOrderAndGivesAResentRecordItsFirstId) {
  TestServer server;
  server.with_organization([](auto& org) { org.add_paired_console("T"); });
  ASSERT_TRUE(server.start());
  httplib::Client client("127.0.0.1", server.port());
  const httplib::Headers token = {{"X-Device-Token", "T"}};
  // Each item gives name, content, file name and content type, in that order. The parts are looked
  // up by index further down, so adding or moving one here shifts those checks.
  const httplib::MultipartFormDataItems form = {
      {"payload", R"({"vehicle":"KA-01"})", "", "application/json"},
      {"client_ref", "ref-1", "", ""},
      {"photo_front", std::string("\xff\xd8\x00jpeg", 7), "front.jpg", "image/jpeg"},
  };
  auto first = client.Post("/api/v1/native/vehicle-entries", token, form);
  auto again = client.Post("/api/v1/native/vehicle-entries", token, form);
  auto other = client.Post("/api/v1/native/weighments", token, R"({"client_ref":"ref-2"})", "application/json");
  // A result of httplib converts to false when no response came back, and reading its status or
  // body then would be invalid. That is why the test stops here instead of going on.
  ASSERT_TRUE(first && again && other);
  EXPECT_EQ(first->status, 201);
  // The body is compared as text, so the order of the keys counts too: they stand in alphabetical
  // order at both levels.
  EXPECT_EQ(first->body, R"({"data":{"client_ref":"ref-1","number":"GP-1","vehicle_entry_id":1},"success":true})");
  // Only the status tells the console that the record was known already: 201 when it is new, 200
  // when it is sent again. The body is the same in both cases.
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(again->body, first->body);
  EXPECT_EQ(other->body, R"({"data":{"client_ref":"ref-2","id":2,"weighbridge_id":2},"success":true})");

  // The list of requests holds what arrived, repeats included, while the organization's uploads
  // hold what was taken. The same two posts are therefore two requests here and one upload below.
  const auto uploads = server.requests_to("/api/v1/native/vehicle-entries");
  ASSERT_EQ(uploads.size(), 2u);
  ASSERT_EQ(uploads[0].parts.size(), 3u);
  EXPECT_EQ(uploads[0].parts[0].name, "payload");
  EXPECT_EQ(uploads[0].parts[0].content_type, "application/json");
  EXPECT_EQ(uploads[0].parts[1].content, "ref-1");
  EXPECT_EQ(uploads[0].parts[2].filename, "front.jpg");
  // The length is given because the bytes contain a zero: ff, d8, 00 and the four letters make 7.
  // Built without it, the string would end before the zero and hold only 2 bytes.
  EXPECT_EQ(uploads[0].parts[2].content, std::string("\xff\xd8\x00jpeg", 7));
  EXPECT_EQ(server.requests_to("/api/v1/native/weighments")[0].body, R"({"client_ref":"ref-2"})");
  // A failed ASSERT inside the lambda leaves the lambda only, not the test. It still keeps the
  // indexing below from running on a list that is too short.
  server.with_organization([](test_server::Organization& org) {
    ASSERT_EQ(org.uploads.size(), 2u);
    EXPECT_EQ(org.uploads[0].received, 2);  // the entry arrived twice and was taken once
    EXPECT_EQ(org.uploads[1].received, 1);
  });
}

TEST(TestServer, KeepsOneTarePerWeighmentAndAnswersASecondAsTheFirst) {
  TestServer server;
  server.with_organization([](auto& org) { org.add_paired_console("T"); });
  ASSERT_TRUE(server.start());
  httplib::Client client("127.0.0.1", server.port());
  const httplib::Headers token = {{"X-Device-Token", "T"}};
  const httplib::MultipartFormDataItems tare = {{"tare_weight_kg", "4000", "", ""},
                                                {"weighed_at", "2025-03-01T09:00:00Z", "", ""}};
  // The second tare carries one part more than the first and still counts as the same record, so
  // the forms are not what is compared. A tare has no client_ref of its own; the weighment named
  // in the path identifies it.
  const httplib::MultipartFormDataItems again_later = {{"tare_weight_kg", "4000", "", ""},
                                                       {"weighed_at", "2025-03-01T09:00:00Z", "", ""},
                                                       {"checks", "{}", "", ""}};
  auto first = client.Post("/api/v1/native/weighments/w-1/tare", token, tare);
  auto again = client.Post("/api/v1/native/weighments/w-1/tare", token, again_later);
  auto other = client.Post("/api/v1/native/weighments/w-2/tare", token, tare);
  ASSERT_TRUE(first && again && other);
  EXPECT_EQ(first->status, 201);
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(again->body, first->body);
  // The form is identical to the first one and only the weighment in the path differs, which is
  // enough to make it a new record with another answer.
  EXPECT_NE(other->body, first->body);
  server.with_organization([](test_server::Organization& org) {
    ASSERT_EQ(org.uploads.size(), 2u);
    EXPECT_EQ(org.uploads[0].path, "/api/v1/native/weighments/w-1/tare");
    EXPECT_EQ(org.uploads[0].received, 2);
    EXPECT_EQ(org.uploads[1].path, "/api/v1/native/weighments/w-2/tare");
  });
}

TEST(TestServer, TakesAMovementOnlyUnderAnEntryItAlreadyHas) {
  TestServer server;
  server.with_organization([](auto& org) { org.add_paired_console("T"); });
  ASSERT_TRUE(server.start());
  httplib::Client client("127.0.0.1", server.port());
  const httplib::Headers token = {{"X-Device-Token", "T"}};
  const httplib::MultipartFormDataItems movement = {{"client_ref", "m-1", "", ""}};
  // The entry is named in the path by its client_ref, e-1, which no upload has brought yet. The
  // same form is sent again once the entry is there.
  auto early = client.Post("/api/v1/native/vehicle-entries/e-1/movements", token, movement);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->status, 404);

  // The form's type is written out so that the braces pick the overload of Post that takes
  // multipart items.
  ASSERT_TRUE(client.Post("/api/v1/native/vehicle-entries", token, httplib::MultipartFormDataItems{{"client_ref", "e-1", "", ""}}));
  auto taken = client.Post("/api/v1/native/vehicle-entries/e-1/movements", token, movement);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->status, 201);
  // The refused attempt left nothing behind. It used no id, since the entry took 1 and the
  // movement gets 2, and m-1 was not remembered, or the status above would be 200 and not 201.
  EXPECT_EQ(taken->body, R"({"data":{"client_ref":"m-1","id":2},"success":true})");
  // An entry without a client_ref is refused, as there would be nothing to know it by if it were
  // sent again.
  auto nameless = client.Post("/api/v1/native/vehicle-entries", token, httplib::MultipartFormDataItems{{"x", "1", "", ""}});
  ASSERT_TRUE(nameless);
  EXPECT_EQ(nameless->status, 422);
}

// The weighbridge list follows the uploads as the organization's server keeps it: an entry coming
// in joins it, a gross moves the vehicle to the tare list, a tare takes the weighment off, a clear
// puts the vehicle back.
TEST(TestServer, KeepsTheWeighbridgeListAsEntriesAndWeighmentsArrive) {
  TestServer server;
  server.with_organization([](auto& org) {
    org.add_paired_console("T");
    // Both lists start with one item that no upload of this test made. The steps can thus show
    // that seeded items are moved and completed in the same way as uploaded ones.
    org.setups["weighbridge"] = json::parse(R"({
      "vehicles": [{"vehicle_entry_id": 101, "client_ref": "demo-101", "vehicle_number": "KA01"}],
      "waiting_for_tare": [{"client_ref": "other-88", "vehicle_number": "KA05", "gross_weight_kg": 28450}]})");
  });
  ASSERT_TRUE(server.start());
  httplib::Client client("127.0.0.1", server.port());
  const httplib::Headers token = {{"X-Device-Token", "T"}};
  using Form = httplib::MultipartFormDataItems;
  // Fetches the setup anew on each call and reduces every item of one list to its reference and
  // vehicle number, such as "demo-101 KA01". A missing member becomes an empty text, so it shows
  // up as a mismatch and does not throw.
  auto list = [&](const char* key) {
    std::vector<std::string> refs;
    const json setup = json::parse(client.Get("/api/v1/native/weighbridge/setup", token)->body)["data"];
    for (const json& item : setup[key]) refs.push_back(item.value("client_ref", "") + " " + item.value("vehicle_number", ""));
    return refs;
  };
  using Refs = std::vector<std::string>;

  // The two lists are what the server must show after the step, not what the step changes. A step
  // that should leave a list alone repeats the lists of the step before.
  struct Step {
    const char* what;
    std::string path;
    Form form;
    Refs vehicles, waiting;
  };
  // The steps share one server and build on each other, so their order matters. The gross w-2
  // finds its vehicle only because the first step brought in e-1, and the clears at the end undo
  // w-1 and w-2. A step put in between changes the lists expected from there on.
  const std::vector<Step> steps = {
      {"an entry coming in joins the list", "/api/v1/native/vehicle-entries",
       {{"client_ref", "e-1", "", ""}, {"vehicle_direction", "in", "", ""}, {"vehicle_number", "KA09", "", ""}},
       {"demo-101 KA01", "e-1 KA09"}, {"other-88 KA05"}},
      {"an entry going out does not", "/api/v1/native/vehicle-entries",
       {{"client_ref", "e-2", "", ""}, {"vehicle_direction", "out", "", ""}, {"vehicle_number", "KA10", "", ""}},
       {"demo-101 KA01", "e-1 KA09"}, {"other-88 KA05"}},
      {"a gross of a vehicle the list does not hold changes nothing", "/api/v1/native/weighments",
       {{"client_ref", "w-0", "", ""}, {"gross_weight_kg", "9000", "", ""}, {"vehicle_entry_id", "999", "", ""}},
       {"demo-101 KA01", "e-1 KA09"}, {"other-88 KA05"}},
      {"a gross moves its vehicle to the tare list", "/api/v1/native/weighments",
       {{"client_ref", "w-1", "", ""}, {"gross_weight_kg", "15000", "", ""}, {"vehicle_entry_id", "101", "", ""}},
       {"e-1 KA09"}, {"other-88 KA05", "w-1 KA01"}},
      {"a gross names its vehicle by the entry's client_ref too", "/api/v1/native/weighments",
       {{"client_ref", "w-2", "", ""}, {"gross_weight_kg", "12000", "", ""}, {"vehicle_client_ref", "e-1", "", ""}},
       {}, {"other-88 KA05", "w-1 KA01", "w-2 KA09"}},
      {"a tare completes the weighment", "/api/v1/native/weighments/w-1/tare", {{"tare_weight_kg", "5000", "", ""}},
       {}, {"other-88 KA05", "w-2 KA09"}},
      {"a tare of another console's gross", "/api/v1/native/weighments/other-88/tare", {{"tare_weight_kg", "9000", "", ""}},
       {}, {"w-2 KA09"}},
      {"a clear after the tare puts the vehicle back", "/api/v1/native/weighments/w-1/clear", {{"reason", "x", "", ""}},
       {"demo-101 KA01"}, {"w-2 KA09"}},
      {"a clear of a gross puts it back too", "/api/v1/native/weighments/w-2/clear", {{"reason", "x", "", ""}},
       {"demo-101 KA01", "e-1 KA09"}, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    auto answer = client.Post(step.path, token, step.form);
    ASSERT_TRUE(answer);
    // Both 200 and 201 pass, as the steps mix new records with changes to existing ones. Even the
    // gross for the unknown vehicle 999 has to be accepted: the server takes the upload and leaves
    // its lists alone.
    EXPECT_LT(answer->status, 300) << answer->body;
    EXPECT_EQ(list("vehicles"), step.vehicles);
    EXPECT_EQ(list("waiting_for_tare"), step.waiting);
  }
  // After the two clears the list is demo-101, then e-1, so index 1 is the uploaded entry. It was
  // the first record taken and still has id 1, shown as GP-1, after it went to the tare list and
  // came back.
  const json setup = json::parse(client.Get("/api/v1/native/weighbridge/setup", token)->body)["data"];
  EXPECT_EQ(setup["vehicles"][1]["formatted_vehicle_entry_id"], "GP-1");
  EXPECT_EQ(setup["vehicles"][1]["vehicle_entry_id"], 1);
}

// The unit wall's queue follows the weighbridge as the organization's server keeps it: a gross
// puts the vehicle on the queue with its net unknown, a tare gives the net (to the queue, or to the
// lot that took the vehicle before its tare), a clear takes it off; an organization without a unit
// wall gets none from its weighments.
TEST(TestServer, QueuesWeighedVehiclesForUnloadingAndGivesThemTheirNet) {
  TestServer server;
  server.with_organization([](auto& org) {
    org.add_paired_console("T");
    // The two vehicles differ in their seal: null must come out on the queue as sealed false, and
    // "ok" as sealed true. The first also has a vendor and an order, to show that the queue copies
    // them.
    org.setups["weighbridge"] = json::parse(R"({"vehicles": [
      {"vehicle_entry_id": 101, "client_ref": "e-101", "vehicle_number": "KA01", "vendor_name": "Sri Metals",
       "po_reference": "PO-778", "seal_status": null},
      {"vehicle_entry_id": 102, "client_ref": "e-102", "vehicle_number": "KA02", "seal_status": "ok"}]})");
    // The wall is seeded empty and not left out, because its presence is what makes the server
    // queue weighed vehicles. The second server at the end of the test has none.
    org.setups["unit-wall"] = json::parse(R"({"mode": "console", "unloading": [], "lots": []})");
  });
  ASSERT_TRUE(server.start());
  httplib::Client client("127.0.0.1", server.port());
  const httplib::Headers token = {{"X-Device-Token", "T"}};
  using Form = httplib::MultipartFormDataItems;
  auto wall = [&] { return json::parse(client.Get("/api/v1/native/unit-wall/setup", token)->body)["data"]; };
  auto post = [&](const std::string& path, const Form& form) {
    auto answer = client.Post(path, token, form);
    // ASSERT cannot be used in a lambda that returns a value, so a failed post is noted here and
    // gives a null document. The checks that use the result then fail as well.
    EXPECT_TRUE(answer && answer->status < 300) << path;
    return answer ? json::parse(answer->body)["data"] : json();
  };

  const json gross = post("/api/v1/native/weighments", {{"client_ref", "w-1", "", ""}, {"gross_weight_kg", "15000", "", ""},
                                                         {"vehicle_entry_id", "101", "", ""}});
  json queue = wall()["unloading"];
  ASSERT_EQ(queue.size(), 1u);
  // This id links the queue to the weighment. The lot made below names its vehicles by it.
  EXPECT_EQ(queue[0]["weighbridge_id"], gross["weighbridge_id"]);
  // The members are compared as one list, so a mismatch prints them together. The gross was sent
  // as the text "15000" and is a number here, and the net is an explicit null until the tare
  // arrives.
  EXPECT_EQ(std::vector<json>({queue[0]["vehicle_number"], queue[0]["vendor_name"], queue[0]["po_reference"],
                               queue[0]["gross"], queue[0]["net"], queue[0]["sealed"]}),
            std::vector<json>({"KA01", "Sri Metals", "PO-778", 15000, nullptr, false}));

  // A lot takes the vehicle before its tare: the tare then adds the net to the lot.
  auto made = client.Post("/api/v1/native/unit-wall/lots", token,
                          json{{"client_ref", "lot-1"}, {"weighbridge_ids", {gross["weighbridge_id"]}}}.dump(),
                          "application/json");
  ASSERT_TRUE(made && made->status == 201);
  // Taking the vehicle into a lot removes it from the queue, and the lot counts it as waiting
  // because its net is not known yet.
  EXPECT_EQ(wall()["unloading"], json::array());
  EXPECT_EQ(wall()["lots"][0]["vehicles_waiting_for_tare"], 1);
  // The vehicle is no longer on the queue, so the tare has to find the lot that took it. The net
  // is 15000 - 5000.5 = 9999.5, which becomes the lot's quantity, and the waiting count falls from
  // 1 to 0.
  post("/api/v1/native/weighments/w-1/tare", {{"tare_weight_kg", "5000.5", "", ""}});
  const json lot = wall()["lots"][0];
  EXPECT_EQ(std::vector<json>({lot["qty"], lot["vehicles_waiting_for_tare"]}), std::vector<json>({9999.5, 0}));

  // Weighed whole before a lot takes it: the queue shows its net; a clear takes it off.
  post("/api/v1/native/weighments", {{"client_ref", "w-2", "", ""}, {"gross_weight_kg", "12000", "", ""},
                                     {"vehicle_client_ref", "e-102", "", ""}});
  post("/api/v1/native/weighments/w-2/tare", {{"tare_weight_kg", "4000", "", ""}});
  // The queue is read again because the variable still holds the earlier answer, with KA01 in it.
  // Now only KA02 is left, with 12000 - 4000 = 8000 as its net.
  queue = wall()["unloading"];
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(std::vector<json>({queue[0]["vehicle_number"], queue[0]["net"], queue[0]["sealed"]}),
            std::vector<json>({"KA02", 8000, true}));
  post("/api/v1/native/weighments/w-2/clear", {{"reason", "x", "", ""}});
  EXPECT_EQ(wall()["unloading"], json::array());

  // Without a unit wall, a weighment makes none.
  TestServer plain;
  plain.with_organization([](auto& org) {
    org.add_paired_console("T");
    org.setups["weighbridge"] = json::parse(R"({"vehicles": [{"vehicle_entry_id": 5, "vehicle_number": "KA05"}]})");
  });
  ASSERT_TRUE(plain.start());
  httplib::Client other("127.0.0.1", plain.port());
  ASSERT_TRUE(other.Post("/api/v1/native/weighments", token,
                         Form{{"client_ref", "w-5", "", ""}, {"gross_weight_kg", "9000", "", ""}, {"vehicle_entry_id", "5", "", ""}}));
  // A setup the organization does not have is answered with an empty object. Had the gross created
  // a wall, its members would show here.
  EXPECT_EQ(json::parse(other.Get("/api/v1/native/unit-wall/setup", token)->body)["data"], json::object());
}

// The refinery's lots follow the consoles' refinery actions: a new lot, a batch taken from an input,
// a stage of the batch and its outputs read back in the next setup, named by code, id or "ref:";
// an action on a lot the copy does not hold is taken and changes nothing.
TEST(TestServer, KeepsRefineryLotsBatchesAndStagesAsTheyArrive) {
  TestServer server;
  server.with_organization([](auto& org) {
    org.add_paired_console("T");
    // The lot counts in kilograms and its input in grams, and the two agree: 40000 g of the input
    // remaining are the lot's 40 kg. The steps below use both units, so they test the conversion
    // as well.
    org.setups["refinery"] = json::parse(R"({"mode": "console", "lots": [
      {"code": "L-0101", "status": "OPEN", "input_kg": 50, "remaining_kg": 40, "current_stage": "Waiting for a batch",
       "inputs": [{"id": 11, "material": "Gold Dore", "quantity": 50000, "unit": "g", "remaining": 40000, "processed": 10000}],
       "runs": []}],
      "options": {"refinery_templates": [{"id": 4, "name": "Silver Refining"}]}})");
  });
  ASSERT_TRUE(server.start());
  httplib::Client client("127.0.0.1", server.port());
  const httplib::Headers token = {{"X-Device-Token", "T"}};
  auto setup = [&] { return json::parse(client.Get("/api/v1/native/refinery/setup", token)->body)["data"]; };
  // The path is added to that of the lots, so an empty one makes a new lot and the others act on
  // the lot they name. An action on an unknown lot must also pass the status check here.
  auto post = [&](const std::string& path, const json& body) {
    auto answer = client.Post("/api/v1/native/refinery/lots" + path, token, body.dump(), "application/json");
    EXPECT_TRUE(answer && answer->status < 300) << path;
    return answer ? json::parse(answer->body)["data"] : json();
  };

  // The 10 kg are taken from an input kept in grams: 40000 - 10000 leaves 30000 remaining, 10000 +
  // 10000 makes 20000 processed, and the lot goes from 40 to 30 kg.
  const json batch = post("/L-0101/runs", {{"client_ref", "r-1"}, {"input_id", 11}, {"quantity", 10}, {"unit", "kg"},
                                           {"controller_user_id", "demo-bruno"}});
  ASSERT_TRUE(batch["code"].is_string());
  json lot = setup()["lots"][0];
  ASSERT_EQ(lot["runs"].size(), 1u);
  const json run = lot["runs"][0];
  // The request names no material, so Gold Dore comes from input 11. It does name a controller,
  // yet the witness entry for the controller stays null.
  EXPECT_EQ(std::vector<json>({run["client_ref"], run["code"], run["status"], run["material"], run["witness"]["controller"]}),
            std::vector<json>({"r-1", batch["code"], "OPEN", "Gold Dore", nullptr}));
  EXPECT_EQ(std::vector<json>({lot["inputs"][0]["remaining"], lot["inputs"][0]["processed"], lot["remaining_kg"]}),
            std::vector<json>({30000, 20000, 30}));

  post("/L-0101/runs/ref:r-1/stages", {{"client_ref", "s-1"}, {"stage", "Melting"}, {"process", "Melt"}, {"source", "input"}});
  // The same batch is named by its id here and by "ref:r-1" in the post before, and both must
  // reach it. The dump writes a number as bare digits, which fits into a path; a text would bring
  // its quotes along.
  post("/L-0101/runs/" + run["id"].dump() + "/stages/ref:s-1/complete",
       {{"client_ref", "c-1"},
        {"outputs", {{{"material", "Gold Bar"}, {"gross", 9.6}, {"tare", 0.1}, {"unit", "kg"}, {"destination", "NEXT_STAGE"}}}}});
  lot = setup()["lots"][0];
  const json stage = lot["runs"][0]["stages"][0];
  EXPECT_EQ(std::vector<json>({stage["client_ref"], stage["label"], stage["status"], lot["current_stage"]}),
            std::vector<json>({"s-1", "Melting", "DONE", "Melting"}));
  ASSERT_EQ(stage["outputs"].size(), 1u);
  // The output was sent with gross and tare but no quantity, which is worked out as 9.6 - 0.1 =
  // 9.5. It goes to the next stage, so there is no receipt to wait for and the status is null.
  EXPECT_EQ(std::vector<json>({stage["outputs"][0]["material"], stage["outputs"][0]["quantity"], stage["outputs"][0]["destination"],
                               stage["outputs"][0]["receipt_status"]}),
            std::vector<json>({"Gold Bar", 9.5, "NEXT_STAGE", nullptr}));
  // An output sent to a warehouse waits there to be accepted.
  post("/L-0101/runs/" + run["id"].dump() + "/stages/ref:s-1/outputs",
       {{"client_ref", "o-1"}, {"outputs", {{{"material", "Gold Grain"}, {"quantity", 2}, {"destination", "WAREHOUSE"}}}}});
  // Further outputs are added behind those the stage was completed with, so the new one is at
  // index 1. The stage takes them although it is already done.
  const json stored = setup()["lots"][0]["runs"][0]["stages"][0]["outputs"][1];
  EXPECT_EQ(std::vector<json>({stored["material"], stored["receipt_status"]}), std::vector<json>({"Gold Grain", "PENDING"}));

  const json made = post("", {{"client_ref", "l-1"}, {"template_id", "4"},
                              {"materials", {{{"material", "Silver Scrap"}, {"quantity", 1200}, {"unit", "g"}}}}});
  // A new lot goes to the front of the list, so index 0 is no longer L-0101 from here on.
  lot = setup()["lots"][0];
  // The template id was sent as the text "4" and still finds template 4, whose name is read back.
  // The 1200 g of material become 1.2 kg for the lot.
  EXPECT_EQ(std::vector<json>({lot["code"], lot["client_ref"], lot["input_kg"], lot["remaining_kg"], lot["template"]["name"],
                               lot["inputs"][0]["material"]}),
            std::vector<json>({made["code"], "l-1", 1.2, 1.2, "Silver Refining", "Silver Scrap"}));
  // This batch names its input by material, not by id, and its lot by reference. The 200 g are 0.2
  // kg, which leaves 1.2 - 0.2 = 1.0.
  post("/ref:l-1/runs", {{"client_ref", "r-2"}, {"lot", "Silver Scrap"}, {"quantity", 200}, {"unit", "g"}});
  EXPECT_EQ(setup()["lots"][0]["remaining_kg"], 1.0);

  // The whole setup is kept and compared, so a change to any lot would show, not only one in the
  // list's length.
  const json before = setup();
  post("/L-9999/runs", {{"client_ref", "r-9"}, {"quantity", 1}});
  EXPECT_EQ(setup(), before);
}

// The signatures a step asks for wait until the people sign in Dravenley: each person a batch
// names, and the PIC, Supervisor and HOD of a card sent for signing (once per card), count in the
// lot's "Signatures Waiting".
TEST(TestServer, CountsTheSignaturesAStepAsksForAsWaiting) {
  TestServer server;
  server.with_organization([](auto& org) {
    org.add_paired_console("T");
    org.setups["refinery"] = json::parse(R"({"mode": "console", "lots": [
      {"code": "L-0101", "status": "OPEN", "input_kg": 50, "remaining_kg": 50, "waiting_signatures": 0,
       "inputs": [{"id": 11, "material": "Gold Dore", "quantity": 50, "unit": "kg", "remaining": 50}], "runs": []}]})");
  });
  ASSERT_TRUE(server.start());
  httplib::Client client("127.0.0.1", server.port());
  const httplib::Headers token = {{"X-Device-Token", "T"}};
  // Returns the count as the document holds it. It reads the first lot, the only one seeded, and
  // no step here makes another.
  auto waiting = [&] {
    return json::parse(client.Get("/api/v1/native/refinery/setup", token)->body)["data"]["lots"][0]["waiting_signatures"];
  };
  // The counts add up over the steps, so their order matters. Two people named make 2, three more
  // make 5. The third batch names nobody and stays at 5, though it says it needs signing. Sending
  // the card adds its three signatures for 8, and sending the same card again leaves it at 8.
  const struct {
    const char* path;
    json body;
    int waiting;
  } steps[] = {
      {"runs", {{"client_ref", "r-1"}, {"quantity", 1}, {"controller_user_id", "p-2"}, {"hod_user_id", "p-3"}}, 2},
      {"runs", {{"client_ref", "r-2"}, {"quantity", 1}, {"pic_user_id", "p-1"}, {"controller_user_id", "p-2"},
                {"hod_user_id", "p-3"}}, 5},
      {"runs", {{"client_ref", "r-3"}, {"quantity", 1}, {"card", "c-2"}, {"needs_signing", true}}, 5},
      {"cards/c-batch/signing", {{"label", "Batch"}}, 8},
      {"cards/c-batch/signing", {{"label", "Batch"}}, 8},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.body.dump());
    auto answer = client.Post("/api/v1/native/refinery/lots/L-0101/" + std::string(step.path), token, step.body.dump(),
                              "application/json");
    ASSERT_TRUE(answer && answer->status < 300);
    EXPECT_EQ(waiting(), step.waiting);
  }
}

TEST(TestServer, AnswersPairingAndPeopleFromASeedAndRefusesAnUnknownToken) {
  const auto org = test_server::Organization::from_seed(json::parse(R"({
    "consoles": [{"auth_code": "CODE-1", "device": {"device_id": "d-1", "name": "Gate"}}],
    "people": [{"operator_id": "p-1", "name": "Pat", "role": "console_admin", "pin": "123456"}],
    "setups": {"weighbridge": {"test_weights": []}}})"));
  TestServer server(org);
  ASSERT_TRUE(server.start());
  httplib::Client client("127.0.0.1", server.port());

  // The code is in the seed, but it works as a device token only once a console has connected with
  // it. The same request is refused again after the disconnect at the end.
  EXPECT_EQ(client.Get("/api/v1/native/me", {{"X-Device-Token", "CODE-1"}})->status, 401);  // not paired yet
  auto bad = client.Post("/api/v1/native/connect", R"({"auth_code":"nope"})", "application/json");
  EXPECT_EQ(bad->body, R"({"message":"This auth code was not accepted.","success":false})");
  auto paired = client.Post("/api/v1/native/connect", R"({"auth_code":"CODE-1"})", "application/json");
  EXPECT_EQ(paired->body, R"({"data":{"device_id":"d-1","name":"Gate"},"success":true})");

  const httplib::Headers token = {{"X-Device-Token", "CODE-1"}};
  const auto people = json::parse(client.Get("/api/v1/native/operators", token)->body)["data"];
  ASSERT_EQ(people.size(), 1u);
  // The hash must be in Argon2's encoded form: variant, version, costs, salt, hash. The costs
  // expected are the lowest Argon2 allows for a single lane, 8 KiB and one pass, so a change of
  // the test server's costs has to be made here too.
  EXPECT_TRUE(std::regex_match(people[0]["pin_hash"].get<std::string>(),
                               std::regex(R"(\$argon2id\$v=19\$m=8,t=1,p=1\$[A-Za-z0-9+/]+\$[A-Za-z0-9+/]+)")));
  EXPECT_EQ(people[0].contains("pin"), false);  // the server never sends a PIN
  EXPECT_EQ(json::parse(client.Get("/api/v1/native/weighbridge/setup", token)->body)["data"],
            json::parse(R"({"test_weights": []})"));
  // The sign-in sends the PIN alone, so the server has to find the person by it.
  auto signed_in = client.Post("/api/v1/native/operators/sign-in", token, R"({"pin":"123456"})", "application/json");
  EXPECT_EQ(json::parse(signed_in->body)["data"]["operator_id"], "p-1");

  EXPECT_EQ(client.Post("/api/v1/native/disconnect", token, "", "application/json")->status, 200);
  EXPECT_EQ(client.Get("/api/v1/native/me", token)->status, 401);
}

// The demo organization tells one set of facts per truck: the weighbridge's listing and Material
// Preparation's queue name the same vehicle, vendor, order and gross for the same weighment.
TEST(TestServerProgram, TheDemoSeedTellsOneSetOfFactsPerTruck) {
  std::ifstream file(std::string(CONSOLE_SOURCE_DIR) + "/tests/server/demo-organization.json");
  const json seed = json::parse(file);
  // The seed is read as const, and a lookup of a missing key in a const document is undefined and
  // does not yield null. The lists and members named below must therefore stay in the seed.
  const json& setups = seed["setups"];
  // Counts the trucks found in both lists. Without it the test would pass with nothing compared if
  // the references stopped matching.
  int compared = 0;
  for (const json& queued : setups["unit-wall"]["unloading"]) {
    for (const json& weighed : setups["weighbridge"]["waiting_for_tare"]) {
      if (weighed["client_ref"] != queued["client_ref"]) continue;
      ++compared;
      SCOPED_TRACE(queued["vehicle_number"].dump());
      EXPECT_EQ(std::vector<json>({weighed["vehicle_number"], weighed["vendor_name"], weighed["po_reference"],
                                   weighed["material"], weighed["gross_weight_kg"]}),
                std::vector<json>({queued["vehicle_number"], queued["vendor_name"], queued["po_reference"],
                                   queued["material"], queued["gross"]}));
      // The order it names is one of the organization's, with that vendor.
      bool ordered = false;
      // Reference and vendor must match in the same order. A reference from one order and a vendor
      // from another do not count.
      for (const json& order : setups["vehicle-entry"]["purchase_orders"])
        ordered = ordered || (order["reference"] == queued["po_reference"] && order["vendor_name"] == queued["vendor_name"]);
      EXPECT_TRUE(ordered);
    }
  }
  // Exactly one truck is in both lists. A second one added to the demo needs this number raised.
  EXPECT_EQ(compared, 1);
}

// The demo's truck, weighed empty with the simulated weighbridge's Empty figure, nets a load that a
// few units of the simulated weigh scale's bag weigh (Filled less Empty) within the Unloading
// stage's tolerance, so the README's walk reaches Check Quality after three or four units; its
// references have the form a console gives them (so its ticket number is a reference's first
// eight characters, as any console's).
TEST(TestServerProgram, TheDemoTruckIsUnloadedInAFewUnitsOfTheSimulatedBag) {
  std::ifstream file(std::string(CONSOLE_SOURCE_DIR) + "/tests/server/demo-organization.json");
  const json seed = json::parse(file);
  std::ifstream controls_file(std::string(CONSOLE_SOURCE_DIR) + "/ui/hardware/simulator-controls.js");
  // The script is searched as text, since it is JavaScript and not JSON. The extra parentheses
  // around the first iterator keep the line from being read as the declaration of a function.
  const std::string controls((std::istreambuf_iterator<char>(controls_file)), std::istreambuf_iterator<char>());
  // The default figures of a device kind's simulator controls, by the field's label.
  auto figure = [&](const char* kind, const char* label) {
    std::smatch m;
    // The search begins at the constant of the device kind and may not cross a closing brace, so a
    // label missing there is not picked up from the next kind. The group captures the default
    // figure that follows the label, without its quotes.
    const std::regex pattern(std::string("const ") + kind + R"( = \{[^}]*?\[')" + label + R"( \(kg\)', '([0-9.]+)'\])");
    EXPECT_TRUE(std::regex_search(controls, m, pattern)) << kind << " " << label;
    // A figure that was not found has already failed the test above. The zero only lets the lambda
    // return a number.
    return m.empty() ? 0.0 : std::stod(m[1]);
  };
  const double empty_truck = figure("WEIGHBRIDGE", "Empty");
  const double bag = figure("WEIGH_SCALE", "Filled") - figure("WEIGH_SCALE", "Empty");
  ASSERT_GT(bag, 0);

  const json& truck = seed["setups"]["weighbridge"]["waiting_for_tare"][0];
  const double net = truck["gross_weight_kg"].get<double>() - empty_truck;
  // Starts below zero to mark a stage that was not found, since zero itself is a valid tolerance.
  double tolerance = -1;
  for (const json& stage : seed["setups"]["unit-wall"]["templates"][0]["stages"])
    if (stage["key"] == "unloading") tolerance = stage["tolerance"].get<double>();
  ASSERT_GE(tolerance, 0);
  std::vector<int> passing;
  // Collects the numbers of units whose weight comes close enough to the net. With a bag of 100, a
  // net of 310 and a tolerance of 20, only 3 would pass: 300 is 10 off, while 200 and 400 are 110
  // and 90 off.
  for (int units = 1; units <= 30; ++units)
    if (std::abs(units * bag - net) <= tolerance) passing.push_back(units);
  // More than one match would mean the tolerance is too wide for the bag's weight, and none that
  // no whole number of bags fits. The message prints both weights so that the seed or the
  // simulator's figures can be adjusted.
  ASSERT_EQ(passing.size(), 1u) << "net " << net << " kg, a bag " << bag << " kg";
  EXPECT_TRUE(passing[0] == 3 || passing[0] == 4) << passing[0] << " units";

  // This is the form of a version 7 UUID in lower case: the third group starts with the version,
  // 7, and the fourth with 8, 9, a or b for the variant.
  const std::regex uuid_v7("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::vector<json> references = {truck["client_ref"], seed["setups"]["unit-wall"]["unloading"][0]["client_ref"]};
  for (const json& vehicle : seed["setups"]["weighbridge"]["vehicles"]) references.push_back(vehicle["client_ref"]);
  for (const json& reference : references) {
    SCOPED_TRACE(reference.dump());
    // The type is checked first because reading a member that is not text as a string would throw.
    EXPECT_TRUE(reference.is_string() && std::regex_match(reference.get<std::string>(), uuid_v7));
  }
}

TEST(TestServerProgram, ServesTheDemoSeedAndIsScriptedOverHttp) {
  // Port 0 lets the system choose a free port, so runs side by side do not collide. The program
  // prints the one it got on its first line, which is where the test reads it.
  host_test::SpawnedProgram program({TEST_SERVER_PROGRAM, "--port", "0", "--seed",
                                     std::string(CONSOLE_SOURCE_DIR) + "/tests/server/demo-organization.json"});
  std::smatch m;
  // The matches point into the program's first line, so the program has to outlive them. Without a
  // match there would be no port to convert, hence the stop.
  ASSERT_TRUE(std::regex_match(program.first_line(), m, std::regex(R"(test-server: http://127\.0\.0\.1:(\d+))")))
      << program.first_line();
  httplib::Client client("127.0.0.1", std::stoi(m[1]));
  const httplib::Headers token = {{"X-Device-Token", "DEMO-GATE-CONSOLE"}};

  const auto people = json::parse(client.Get("/api/v1/native/operators", token)->body)["data"];
  EXPECT_EQ(people.size(), 4u);
  // The script names the request it is for by method and path, and the answer to give. The answer
  // is an HTML page with status 503, not the JSON the server gives otherwise.
  const std::string script =
      R"({"method":"GET","path":"/api/v1/native/me","answer":{"status":503,"body":"<html></html>",)"
      R"("content_type":"text/html"}})";
  EXPECT_EQ(client.Post("/_test/script", script, "application/json")->status, 200);
  EXPECT_EQ(client.Get("/api/v1/native/me", token)->status, 503);
  EXPECT_EQ(client.Get("/api/v1/native/me", token)->status, 200);  // the script was for one answer
  const auto recorded = json::parse(client.Get("/_test/requests")->body);
  // Three requests are recorded: the one for the people and the two to "me". The calls under
  // "/_test/" are not among them, so index 2 is the last request the test made as a console.
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[2]["path"], "/api/v1/native/me");

  const auto status = program.stop();
  ASSERT_TRUE(status.has_value());
  // The exit code has a meaning only if the program ended by itself, so that is tested first. A
  // program killed by a signal fails here.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

}  // namespace
