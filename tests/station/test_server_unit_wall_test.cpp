// The test server's copy of the unit wall: the consoles' unit-wall actions come back in the next
// setup as the server's own lots, units and runs, so a browser test sees its waiting actions
// replaced by the server's records once they upload.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <vector>

#include "test_server.h"

namespace {

using json = nlohmann::json;
using test_server::TestServer;

// Template 7 has a tolerance of 10 for unloading, and vehicle 101 brings 1000 kg net; the
// unloading checks below are worked out from these two figures. Vehicle 102 has neither a seal nor
// a PO reference. The list of lots starts empty, so the first lot a test makes is LOT-0001.
json unit_wall_seed() {
  return {{"mode", "console"},
          {"templates",
           {{{"id", 7},
             {"name", "Copper"},
             {"stages",
              {{{"key", "unloading"}, {"name", "Unloading"}, {"tolerance", 10}},
               {{"key", "melting"}, {"name", "Melting"}, {"tolerance", 2}}}}}}},
          {"unloading",
           {{{"weighbridge_id", 101}, {"vehicle_number", "KA01"}, {"material", "Copper scrap"}, {"net", 1000},
             {"sealed", true}, {"po_reference", "PO-A"}},
            {{"weighbridge_id", 102}, {"vehicle_number", "KA02"}, {"material", "Brass"}, {"net", 500}}}},
          {"lots", json::array()}};
}

class UnitWallServer : public ::testing::Test {
 protected:
  // The organization is filled before the server starts. Token "T" is the one both helpers send,
  // and op-1 is what turns into the name Ada wherever the server records who acted.
  void SetUp() override {
    server.with_organization([](test_server::Organization& org) {
      org.add_paired_console("T");
      org.add_person({.operator_id = "op-1", .name = "Ada", .pin = "135790"});
      org.setups["unit-wall"] = unit_wall_seed();
    });
    ASSERT_TRUE(server.start());
  }

  // The HTTP status is written into the parsed body under "status", so one value carries both for
  // the checks. The body must therefore be a JSON object; parsing anything that is not JSON
  // throws. With no reply at all the test is marked failed and null comes back.
  json post(const std::string& path, const json& body) {
    auto reply = client().Post(("/api/v1/native/unit-wall/" + path).c_str(), {{"X-Device-Token", "T"}}, body.dump(),
                               "application/json");
    EXPECT_TRUE(reply);
    if (!reply) return nullptr;
    json answer = json::parse(reply->body);
    answer["status"] = reply->status;
    return answer;
  }

  // Each call asks the server again and hands back only the "data" part. A value kept from an
  // earlier call does not change, so tests read the setup again after every action they want to
  // see.
  json setup() {
    auto reply = client().Get("/api/v1/native/unit-wall/setup", {{"X-Device-Token", "T"}});
    EXPECT_TRUE(reply);
    return reply ? json::parse(reply->body)["data"] : json();
  }

  httplib::Client client() { return httplib::Client("127.0.0.1", server.port()); }

  TestServer server;
};

TEST_F(UnitWallServer, ANewLotTakesItsVehiclesFromTheQueueAndAnswersToItsClientRef) {
  // The ids go up as text here ("101", "7") although the seed holds numbers; the second lot below
  // sends 102 as a number. Both forms must find the same records.
  const json made = post("lots", {{"client_ref", "lot-1"}, {"weighbridge_ids", {"101"}}, {"template_id", "7"},
                                  {"material", nullptr}, {"operator_id", "op-1"}});
  EXPECT_EQ(made["status"], 201);
  EXPECT_EQ(made["data"]["code"], "LOT-0001");
  const json data = setup();
  ASSERT_EQ(data["lots"].size(), 1u);
  const json& lot = data["lots"][0];
  EXPECT_EQ(lot["code"], "LOT-0001");
  EXPECT_EQ(lot["client_ref"], "lot-1");
  // The upload sent a null material, so the lot takes it from vehicle 101, along with the PO
  // reference and the 1000 kg net as its quantity.
  EXPECT_EQ(lot["material"], "Copper scrap");
  EXPECT_EQ(lot["po_reference"], "PO-A");
  EXPECT_EQ(lot["qty"], 1000.0);
  EXPECT_EQ(lot["template_name"], "Copper");
  EXPECT_EQ(lot["started_by"], "Ada");
  EXPECT_EQ(lot["stages"].size(), 2u);
  EXPECT_EQ(lot["vehicles"][0]["vehicle_number"], "KA01");
  // A sealed vehicle has no seal opening until a seal-opening action names it.
  EXPECT_TRUE(lot["vehicles"][0]["seal_opening"].is_null());
  ASSERT_EQ(data["unloading"].size(), 1u);
  EXPECT_EQ(data["unloading"][0]["weighbridge_id"], 102);

  // A lot made without a template still starts at Unloading.
  post("lots", {{"client_ref", "lot-2"}, {"weighbridge_ids", {102}}, {"template_id", nullptr}, {"material", "Mixed"}});
  // The newest lot is listed first, so lot-2 is at index 0 although lot-1 was made before it.
  const json second = setup()["lots"][0];
  EXPECT_EQ(second["material"], "Mixed");
  EXPECT_EQ(second["stages"], json::array({{{"key", "unloading"}, {"name", "Unloading"}, {"tolerance", 0}}}));
}

TEST_F(UnitWallServer, UnitsRunsAndTheEndOfUnloadingLandOnTheLotTheKeyNames) {
  post("lots", {{"client_ref", "lot-1"}, {"weighbridge_ids", {101}}, {"template_id", 7}});
  // A lot can be named in the path by "ref:" and its client_ref, or by its code. The calls below
  // mix the two and must all land on the one lot.
  EXPECT_EQ(post("lots/ref:lot-1/seal-opening", {{"weighbridge_id", 101}, {"operator_id", "op-1"}})["status"], 201);
  post("lots/LOT-0001/units", {{"client_ref", "u-1"}, {"type", "BAG"}, {"gross", 510.5}, {"tare", 4},
                               {"deductions", {{{"what", "Stones"}, {"kg", 0.5}, {"source", "typed"}}}},
                               {"iqc_result", "ACCEPT"}});
  post("lots/ref:lot-1/units", {{"client_ref", "u-2"}, {"type", "DRUM"}, {"gross", 520}, {"tare", 10},
                                {"iqc_result", "REJECT"}});
  post("lots/ref:lot-1/units", {{"client_ref", "u-3"}, {"type", "BIN"}, {"gross", 512}, {"tare", 6},
                                {"iqc_result", "ACCEPT"}});
  json lot = setup()["lots"][0];
  EXPECT_EQ(lot["vehicles"][0]["seal_opening"]["by"], "Ada");
  ASSERT_EQ(lot["units"].size(), 3u);
  // Net is gross less tare less deductions: 510.5 - 4 - 0.5 = 506.
  EXPECT_EQ(lot["units"][0]["net"], 506.0);
  EXPECT_EQ(lot["units"][0]["stage"], "unloading");
  // A REJECT at weighing sends the unit to quarantine and holds it at once, without waiting for
  // unloading to finish.
  EXPECT_EQ(lot["units"][1]["stage"], "quarantine");
  EXPECT_EQ(lot["units"][1]["state"], "held");

  // 506 + 510 + 506 = 1522 kg against 1000 kg: beyond the 10 kg tolerance.
  post("lots/LOT-0001/finish-unloading", {{"client_ref", "f-1"}, {"iqc_remarks", "Clean"}, {"kept_at", nullptr}});
  lot = setup()["lots"][0];
  EXPECT_FALSE(lot["unloaded_at"].is_null());
  // The check is the sum of the units' nets less the vehicles' net. The rejected drum's 510 kg is
  // counted too, which gives 1522 - 1000 = 522.
  EXPECT_EQ(lot["unloading_check"], 522.0);
  EXPECT_EQ(lot["unloading_check_status"], "held");
  EXPECT_EQ(lot["iqc_remarks"], "Clean");

  // Inputs can name a unit by the server's id, sent as text, while the quality action names one by
  // "ref:" and its client_ref. The id has to be read from the setup because the server gives it.
  const std::string first = std::to_string(lot["units"][0]["id"].get<int>());
  post("lots/LOT-0001/quality", {{"client_ref", "q-1"}, {"units", {"ref:u-3"}}, {"result", "pass"}});
  post("lots/LOT-0001/runs", {{"client_ref", "r-1"}, {"inputs", {first}}, {"to_stage", "melting"},
                              {"outputs", {{{"type", "BAG"}, {"gross", 300}, {"tare", 2}},
                                           {{"type", "BAG"}, {"gross", 205}, {"tare", 2}}}}});
  lot = setup()["lots"][0];
  EXPECT_EQ(lot["qc_requests"][0]["client_ref"], "q-1");
  // Although the quality action carries the result "pass", the unit it names is shown as waiting.
  EXPECT_EQ(lot["units"][2]["state"], "qc_pending");
  EXPECT_EQ(lot["units"][0]["passed"], true);
  // The run's two outputs become units of the lot, listed after the three that were weighed: 3 + 2
  // = 5. Both carry the same run id.
  ASSERT_EQ(lot["units"].size(), 5u);
  EXPECT_EQ(lot["units"][3]["stage"], "melting");
  EXPECT_EQ(lot["units"][3]["parents"], json::array({lot["units"][0]["id"]}));
  EXPECT_EQ(lot["units"][3]["run_id"], lot["units"][4]["run_id"]);
  EXPECT_EQ(lot["runs"][0]["client_ref"], "r-1");
  // Input is the net of the unit used, 506. Output is the sum of the new nets: (300 - 2) + (205 -
  // 2) = 298 + 203 = 501.
  EXPECT_EQ(lot["runs"][0]["input"], 506.0);
  EXPECT_EQ(lot["runs"][0]["output"], 501.0);
}

TEST_F(UnitWallServer, FinishingUnloadingKeepsThePlaceAndBeyondTheToleranceHoldsTheUnitsInQuarantine) {
  server.with_organization([](test_server::Organization& org) {
    org.setups["unit-wall"]["storage"] = {
        {{"value", "bay-1"}, {"warehouse", "Main store"}, {"area", "Bay 1"}, {"in_charge", "Chen Wei"}}};
  });
  // Only the second unit's gross differs between the cases. The nets are 500, gross - 6, and 4 for
  // the rejected bin, which counts as well: 506 gives 1004, 4 kg over, and 518 gives 1016, 16 kg
  // over. A null status means the check raised nothing.
  struct Case {
    const char* name;
    double second_gross;  // the second unit's gross; the lot's vehicle brought 1000 kg net
    json status;
    const char* stage;
    const char* state;
  } cases[] = {
      {"within the 10 kg tolerance", 506, nullptr, "unloading", "ok"},
      {"16 kg over", 518, "held", "quarantine", "held"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lot of the pass before took vehicle 101 out of the queue, so each pass queues it again.
    server.with_organization([](test_server::Organization& org) {
      org.setups["unit-wall"]["unloading"] = {{{"weighbridge_id", 101}, {"vehicle_number", "KA01"}, {"net", 1000}}};
    });
    // Each pass needs its own client_ref, because a lot uploaded under a known one is taken as the
    // same lot and no new one is made.
    const std::string ref = "lot-" + std::to_string(++n);
    const std::string code = post("lots", {{"client_ref", ref}, {"weighbridge_ids", {101}}, {"template_id", 7}})["data"]["code"];
    post("lots/" + code + "/units", {{"client_ref", ref + "-u1"}, {"type", "BAG"}, {"gross", 500}, {"tare", 0}});
    post("lots/" + code + "/units", {{"client_ref", ref + "-u2"}, {"type", "BAG"}, {"gross", c.second_gross}, {"tare", 6}});
    post("lots/" + code + "/units", {{"client_ref", ref + "-u3"}, {"type", "BIN"}, {"gross", 5}, {"tare", 1},
                                     {"iqc_result", "REJECT"}});
    post("lots/" + code + "/finish-unloading", {{"client_ref", ref + "-f"}, {"iqc_remarks", "Dry"}, {"kept_at", "bay-1"}});
    const json lot = setup()["lots"][0];
    EXPECT_EQ(lot["unloading_check_status"], c.status);
    // "bay-1" is matched to the storage entry's value, and that entry's warehouse, area and person
    // in charge are copied onto the lot. This happens whether or not the units are held.
    EXPECT_EQ((std::vector<json>{lot["kept_warehouse"], lot["kept_area"], lot["kept_in_charge"]}),
              (std::vector<json>{"Main store", "Bay 1", "Chen Wei"}));
    ASSERT_EQ(lot["units"].size(), 3u);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(lot["units"][i]["stage"], c.stage);
      EXPECT_EQ(lot["units"][i]["state"], c.state);
    }
    // A unit rejected at its weighing is in Quarantine already.
    EXPECT_EQ((std::vector<json>{lot["units"][2]["stage"], lot["units"][2]["state"]}),
              (std::vector<json>{"quarantine", "held"}));
  }
  // A place the setup does not list keeps nothing.
  post("lots", {{"client_ref", "lot-9"}, {"weighbridge_ids", {102}}, {"template_id", 7}});
  post("lots/ref:lot-9/finish-unloading", {{"client_ref", "f-9"}, {"iqc_remarks", "Dry"}, {"kept_at", "roof"}});
  // The fields are left out altogether, not set to null.
  EXPECT_FALSE(setup()["lots"][0].contains("kept_warehouse"));
}

TEST_F(UnitWallServer, AnActionOnALotItDoesNotHoldIsRefusedAndNotStored) {
  post("lots", {{"client_ref", "lot-1"}, {"weighbridge_ids", {101}}, {"template_id", 7}});
  // A lot whose creation the server refused is not held either.
  server.script("POST", "/api/v1/native/unit-wall/lots", test_server::Answer::refused(400, "That vehicle is taken."));
  // The scripted answer is used up by this one request: the last post to the same path in this
  // test gets the server's own answer.
  EXPECT_EQ(post("lots", {{"client_ref", "lot-2"}, {"weighbridge_ids", {102}}})["status"], 400);
  const json before = setup();
  const struct {
    const char* path;
    int status;
    const char* message;
  } cases[] = {
      {"lots/ref:lot-2/seal-opening", 400, "That lot is not in Dravenley."},
      {"lots/ref:nobody/units", 400, "That lot is not in Dravenley."},
      {"lots/LOT-9999/vehicles", 400, "That lot is not in Dravenley."},
      {"lots/LOT-9999/quality", 400, "That lot is not in Dravenley."},
      {"lots/LOT-9999/runs", 400, "That lot is not in Dravenley."},
      {"lots/lot-1/finish-unloading", 400, "That lot is not in Dravenley."},  // a client_ref without "ref:"
      {"lots/LOT-0001/unknown-step", 404, "Not found."},
      {"lots/LOT-0001", 404, "Not found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // One body carries the fields of several actions, so that a refusal comes from the lot or the
    // step in the path and not from a missing field.
    const json answer = post(c.path, {{"client_ref", "x-1"}, {"weighbridge_id", 102}, {"weighbridge_ids", {102}},
                                      {"gross", 5}, {"tare", 1}, {"operator_id", "op-1"}});
    EXPECT_EQ(answer["status"], c.status);
    EXPECT_EQ(answer["success"], false);
    EXPECT_EQ(answer["message"], c.message);
    EXPECT_FALSE(answer.contains("data"));
  }
  // The whole setup is compared, so a change to any lot, unit or queued vehicle would show.
  EXPECT_EQ(setup(), before);
  // The one upload kept is the creation of lot-1. Neither the scripted refusal nor the refused
  // actions above were added.
  server.with_organization([](test_server::Organization& org) { EXPECT_EQ(org.uploads.size(), 1u); });

  // The same action on the lot the server holds is taken: the seal opened by the person named.
  const json opened = post("lots/ref:lot-1/seal-opening", {{"client_ref", "x-1"}, {"weighbridge_id", 101},
                                                           {"operator_id", "op-1"}});
  // The client_ref x-1 was sent with every refused action above. A refusal does not use it up, so
  // it is taken here as new.
  EXPECT_EQ(opened["status"], 201);
  EXPECT_EQ(setup()["lots"][0]["vehicles"][0]["seal_opening"]["by"], "Ada");

  // A lot uploaded again (its answer was lost) is the same lot, made once.
  const json again = post("lots", {{"client_ref", "lot-1"}, {"weighbridge_ids", {101}}});
  // The answer is 200 and not 201 because nothing was created. Vehicle 101 has already left the
  // queue, yet the upload succeeds, since the known client_ref decides.
  EXPECT_EQ(again["status"], 200);
  EXPECT_EQ(setup()["lots"].size(), 1u);
}

}  // namespace
