// The Weighbridge screen's two lists: the merge of the server's setup with this console's entries,
// weighments and clears (pure), and the command over a real database and the test server, online
// and offline.
#include "weighbridge/setup.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/loopback_port.h"
#include "test_server.h"
#include "weighbridge/fixture.h"

namespace weighbridge {
namespace {

using nlohmann::json;

// Each merge below is given this save time. The default weighment is older (gross 09:00, tare
// 09:30), and cases move a time to 10:00 or later to make it as new as the setup or newer. The
// stamps share one fixed UTC form, so their text sorts in time order.
constexpr const char* kSavedAt = "2024-06-03T10:00:00Z";

// A weighment of this console: by default synced gross, waiting for its tare.
struct Made {
  // The case tables fill this struct with designated initializers, which C++20 requires in
  // declaration order, so moving a field here breaks their compilation. The ref also becomes part
  // of the vehicle number.
  std::string ref;
  std::optional<std::string> entry_id;
  std::optional<std::string> vehicle_ref;
  std::string gross_at = "2024-06-03T09:00:00Z";
  std::string gross_state = "synced";
  // Left empty, the weighment is still open, and the default tare time and state below are
  // ignored.
  std::optional<double> tare;
  std::string tare_at = "2024-06-03T09:30:00Z";
  std::string tare_state = "synced";
  std::optional<std::string> cleared_at;
  std::optional<std::string> clear_state;
  json details = json::object();
};

// Builds the stored form of a case. Unit and gross weight are fixed because the tests turn on
// state, times and vehicle, not on the weight itself.
Weighment weighment(const Made& m) {
  Weighment w;
  w.client_ref = m.ref;
  w.vehicle_entry_id = m.entry_id;
  w.vehicle_client_ref = m.vehicle_ref;
  // Makes the number predictable from the ref: "w3" gives "KA01w3", which the test of cleared
  // vehicles expects.
  w.vehicle_number = "KA01" + m.ref;
  w.details = m.details;
  w.weight_unit = "KG";
  w.gross = 15010.5;
  w.gross_at = m.gross_at;
  w.gross_state = m.gross_state;
  w.tare = m.tare;
  // The comma keeps both assignments under the one condition. Without a tare, its time and state
  // stay as Weighment itself leaves them, so an open weighment does not carry a tare time.
  if (m.tare) w.tare_at = m.tare_at, w.tare_state = m.tare_state;
  w.cleared_at = m.cleared_at;
  if (m.cleared_at) w.clear_reason = "wrong truck";
  w.clear_state = m.clear_state;
  return w;
}

// The fields are handed over as JSON text, so the merge has to parse them. That also lets a test
// pass something other than an object. The time given here comes back as the vehicle's entered_at.
LocalEntry entry(const std::string& ref, json fields, const std::string& at = "2024-06-03T08:00:00Z") {
  return {ref, at, fields.dump()};
}

// The smallest entry that gets listed: the direction must be exactly "in", and tests add or
// override fields on top of it.
json inbound(const std::string& number) { return {{"vehicle_direction", "in"}, {"vehicle_number", number}}; }

// The `client_ref`s of a list, in order ("null" for an object without one, the JSON text of any
// other element).
std::vector<std::string> refs(const json& list) {
  std::vector<std::string> out;
  for (const json& item : list) {
    // A string element keeps its quotes, so "odd" becomes "\"odd\"" and cannot be mistaken for a
    // ref. For objects, contains comes before the lookup because reading a missing key of a const
    // nlohmann object with [] is undefined.
    if (!item.is_object()) out.push_back(item.dump());
    else out.push_back(item.contains("client_ref") && item["client_ref"].is_string() ? item["client_ref"].get<std::string>()
                                                                                      : "null");
  }
  return out;
}

// The offline tests point the console here to make the request to the server fail.
std::string down_url() { return "http://127.0.0.1:" + std::to_string(core_test::closed_loopback_port()); }

// An open weighment hides its vehicle whatever its age. A tared one hides it only while its gross
// is not synced or is no older than the setup: a synced gross at 09:00 against a setup of 10:00
// does not hide, one at 10:00 does. A cleared one does not hide.
TEST(WeighbridgeMerge, WhenAWeighmentOfThisConsoleKeepsAVehicleOffTheList) {
  struct Case {
    const char* name;
    Made made;
    // The vehicle being asked about. A match on either value is enough, so "another vehicle" has
    // to differ in both to count as a different one.
    std::optional<std::string> id, ref;
    bool hidden;
  } cases[] = {
      {"open, by id", {.ref = "w", .entry_id = "41"}, "41", std::nullopt, true},
      {"open, by ref", {.ref = "w", .vehicle_ref = "v1"}, std::nullopt, "v1", true},
      {"another vehicle", {.ref = "w", .entry_id = "41", .vehicle_ref = "v1"}, "42", "v2", false},
      {"cleared", {.ref = "w", .entry_id = "41", .cleared_at = "2024-06-03T09:10:00Z"}, "41", std::nullopt, false},
      {"tared, synced, older than the setup", {.ref = "w", .entry_id = "41", .tare = 5000}, "41", std::nullopt, false},
      {"tared, gross not synced", {.ref = "w", .entry_id = "41", .gross_state = "pending", .tare = 5000}, "41",
       std::nullopt, true},
      {"tared, gross as new as the setup", {.ref = "w", .entry_id = "41", .gross_at = kSavedAt, .tare = 5000}, "41",
       std::nullopt, true},
      {"tared, gross newer than the setup",
       {.ref = "w", .entry_id = "41", .gross_at = "2024-06-03T11:00:00Z", .tare = 5000}, "41", std::nullopt, true},
      // Only the gross counts: the tare's upload state and time play no part.
      {"tared, tare not synced", {.ref = "w", .entry_id = "41", .tare = 5000, .tare_state = "pending"}, "41",
       std::nullopt, false},
      {"tared, tare refused", {.ref = "w", .entry_id = "41", .tare = 5000, .tare_state = "failed"}, "41", std::nullopt,
       false},
      {"tared, tare as new as the setup", {.ref = "w", .entry_id = "41", .tare = 5000, .tare_at = kSavedAt}, "41",
       std::nullopt, false},
      {"tared, by ref, tare not synced",
       {.ref = "w", .vehicle_ref = "v1", .tare = 5000, .tare_state = "pending"}, std::nullopt, "v1", false},
      {"an empty ref names no vehicle", {.ref = "w", .vehicle_ref = ""}, std::nullopt, "", false},
      {"neither id nor ref given", {.ref = "w", .entry_id = "41"}, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The list holds just the case's weighment, so the result depends on that one alone.
    EXPECT_EQ(has_local_weighment({weighment(c.made)}, kSavedAt, c.id, c.ref), c.hidden);
  }
}

// Where a vehicle the server lists for its gross (id 41, ref v41) shows while its weighment here
// moves on: the server still has it on its list to weigh and lists the weighment "w" for its tare
// once it has the gross.
TEST(WeighbridgeMerge, WhichListsAVehicleWeighedHereIsOn) {
  // The server's id is the number 41 while the weighment stores the text "41", so these cases also
  // need the two forms to match.
  const json document = {
      {"vehicles", json::array({{{"vehicle_entry_id", 41}, {"client_ref", "v41"}}})},
      {"waiting_for_tare", json::array({{{"client_ref", "w"}, {"vehicle_entry_id", 41}}})},
  };
  struct Case {
    const char* name;
    Made made;
    // Whether the server's vehicle v41 stays on the list of vehicles to weigh.
    bool to_weigh;
    bool waiting;  // for its tare, as this console's copy
  } cases[] = {
      {"gross only here", {.ref = "w", .entry_id = "41", .gross_state = "pending"}, false, true},
      {"gross uploaded, no tare", {.ref = "w", .entry_id = "41"}, false, true},
      {"gross and tare here, neither uploaded",
       {.ref = "w", .entry_id = "41", .gross_state = "pending", .tare = 5000, .tare_state = "pending"}, false,
       false},
      {"gross uploaded before the setup, tare not yet: the server's word stands",
       {.ref = "w", .entry_id = "41", .tare = 5000, .tare_state = "pending"}, true, false},
      {"both uploaded, tare newer than the setup",
       {.ref = "w", .entry_id = "41", .tare = 5000, .tare_at = "2024-06-03T10:30:00Z"}, true, false},
      {"gross newer than the setup, tared",
       {.ref = "w", .entry_id = "41", .gross_at = "2024-06-03T10:20:00Z", .tare = 5000}, false, false},
      {"both uploaded before the setup: the server's word stands", {.ref = "w", .entry_id = "41", .tare = 5000}, true,
       false},
      {"cleared, the clear not uploaded",
       {.ref = "w", .entry_id = "41", .cleared_at = "2024-06-03T09:20:00Z", .clear_state = "pending"}, true,
       false},
      {"cleared after the tare",
       {.ref = "w", .entry_id = "41", .tare = 5000, .cleared_at = "2024-06-03T09:40:00Z", .clear_state = "pending"},
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With no local entries and a single weighment, anything on either list comes from the
    // document or from that weighment.
    const WeighbridgeSetup setup = merge_setup(document, false, kSavedAt, {}, {weighment(c.made)});
    EXPECT_EQ(refs(setup.vehicles), c.to_weigh ? std::vector<std::string>{"v41"} : std::vector<std::string>{});
    // The server lists "w" as well, so a size of 1 shows that the two copies were not both kept. A
    // size of 0 shows that a weighment tared or cleared here also removes the server's copy.
    // ASSERT stops the test before the index below reads an empty list.
    ASSERT_EQ(setup.waiting_for_tare.size(), c.waiting ? 1u : 0u);
    if (c.waiting) {
      EXPECT_EQ(setup.waiting_for_tare[0]["recorded_here"], true);
    }
  }
}

// Vehicles come from three sources in a fixed order, and a vehicle found in an earlier source is
// not added again by a later one. An open weighment here takes its vehicle off, whichever source
// it came from.
TEST(WeighbridgeMerge, VehiclesTheServerListsThenTheConsolesEntriesThenItsUnsentClears) {
  // The id " 42 " has spaces on purpose: the cleared weighment w6 names "42", and the vehicle must
  // still be recognised as already listed.
  const json document = {
      {"vehicles", json::array({
                       {{"vehicle_entry_id", 41}, {"client_ref", "v41"}, {"vehicle_number", "KA41"}},  // weighed here
                       {{"vehicle_entry_id", " 42 "}, {"client_ref", "v42"}, {"vehicle_number", "KA42"}},
                       "odd",  // not an object: passes as it is
                       {{"vehicle_entry_id", 43}, {"client_ref", "mine-2"}},  // the server has this entry already
                   })},
      {"test_weights", json::array()}};
  // Of the six entries, just mine-1 is added from here. mine-2 does appear in the result, but as
  // the server's own item.
  const std::vector<LocalEntry> entries = {
      entry("mine-1", inbound("KA51")),
      entry("mine-2", inbound("KA52")),                                        // listed by the server
      entry("mine-3", {{"vehicle_direction", "out"}, {"vehicle_number", "KA53"}}),  // leaving
      entry("mine-4", inbound("KA54")),                                        // weighed here, waits for tare
      entry("mine-5", json::array({1})),                                       // not an object
      entry("mine-6", {{"vehicle_direction", "IN"}}),                           // not exactly "in"
  };
  // A cleared weighment brings its vehicle back when the clear has not been accepted by the
  // server, the server does not list the vehicle, and no open weighment here holds it. w3 and the
  // pair w4 and w4b pass; w5, w6 and w7 each fail one of these conditions.
  const std::vector<Weighment> weighments = {
      weighment({.ref = "w1", .entry_id = "41"}),
      weighment({.ref = "w2", .vehicle_ref = "mine-4", .gross_state = "pending"}),
      // Cleared here, the clear not yet accepted: the vehicle is weighed again.
      weighment({.ref = "w3",
                 .entry_id = "44",
                 .vehicle_ref = "v44",
                 .cleared_at = "2024-06-03T09:20:00Z",
                 .clear_state = "pending",
                 .details = {{"driver_name", "Ravi"}, {"formatted_vehicle_entry_id", "VE-44"}, {"invoice_weight", 12.5}}}),
      // Cleared with the clear kept local: also back, no more than once.
      weighment({.ref = "w4", .entry_id = "45", .cleared_at = "2024-06-03T09:21:00Z", .clear_state = "local"}),
      weighment({.ref = "w4b", .entry_id = "45", .cleared_at = "2024-06-03T09:22:00Z", .clear_state = "pending"}),
      // The server accepted this clear: the server's list has the vehicle if it waits.
      weighment({.ref = "w5", .entry_id = "46", .cleared_at = "2024-06-03T09:23:00Z", .clear_state = "synced"}),
      // The server lists this vehicle already.
      weighment({.ref = "w6", .entry_id = "42", .cleared_at = "2024-06-03T09:24:00Z", .clear_state = "pending"}),
      // Cleared, but the vehicle has another open weighment here.
      weighment({.ref = "w7", .vehicle_ref = "mine-4", .cleared_at = "2024-06-03T09:25:00Z", .clear_state = "pending"}),
  };

  const WeighbridgeSetup setup = merge_setup(document, false, kSavedAt, entries, weighments);

  // The first three are the server's in its own order, then the entry mine-1, then the vehicles of
  // cleared weighments. The last shows as "null" because w4 and w4b know vehicle 45 by id and have
  // no vehicle ref.
  EXPECT_EQ(refs(setup.vehicles), (std::vector<std::string>{"v42", "\"odd\"", "mine-2", "mine-1", "v44", "null"}));
  // Trimming is for comparison alone: the id in the answer still has its spaces.
  EXPECT_EQ(setup.vehicles[0], document["vehicles"][1]);  // the server's vehicle unchanged
  // Comparing the whole object fixes its set of twelve keys. Fields the entry lacks are present as
  // null rather than left out, and the entry id is null because the entry has no server id.
  EXPECT_EQ(setup.vehicles[3], (json{{"client_ref", "mine-1"},
                                     {"driver_name", nullptr},
                                     {"entered_at", "2024-06-03T08:00:00Z"},
                                     {"invoice_number", nullptr},
                                     {"invoice_weight", nullptr},
                                     {"invoice_weight_unit", nullptr},
                                     {"load_status", nullptr},
                                     {"po_reference", nullptr},
                                     {"seal_status", nullptr},
                                     {"vehicle_entry_id", nullptr},
                                     {"vehicle_number", "KA51"},
                                     {"vendor_name", nullptr}}));
  // A vehicle that returns after a clear is built from the weighment and its details, so its keys
  // differ: it has formatted_vehicle_entry_id but no entered_at, load_status or seal_status. The
  // numeric invoice weight in the details passes through, whereas in an entry's fields a number
  // there gives null.
  EXPECT_EQ(setup.vehicles[4], (json{{"client_ref", "v44"},
                                     {"driver_name", "Ravi"},
                                     {"formatted_vehicle_entry_id", "VE-44"},
                                     {"invoice_number", nullptr},
                                     {"invoice_weight", 12.5},
                                     {"invoice_weight_unit", nullptr},
                                     {"po_reference", nullptr},
                                     {"vehicle_entry_id", "44"},
                                     {"vehicle_number", "KA01w3"},
                                     {"vendor_name", nullptr}}));
  // Two cleared weighments of vehicle 45 produce this single item, and its id stays text as the
  // weighments hold it.
  EXPECT_EQ(setup.vehicles[5]["vehicle_entry_id"], "45");
  EXPECT_EQ(setup.offline, false);
  EXPECT_EQ(setup.saved_at, kSavedAt);
}

// Some fields change on the way: the empty vendor name and the numeric invoice number become null,
// the text "12.5" becomes the number 12.5, and expected_po is renamed po_reference.
TEST(WeighbridgeMerge, AnEntrysFieldsBecomeTheVehicle) {
  const json fields = {{"vehicle_direction", "in"},   {"vehicle_number", "KA51"}, {"driver_name", "Ravi"},
                       {"vendor_name", ""},           {"invoice_number", 7},      {"invoice_weight", "12.5"},
                       {"invoice_weight_unit", "MT"}, {"expected_po", "PO-9"},    {"load_status", "loaded"}};
  // The result of the merge is a temporary, so the vehicle is copied out of it rather than held by
  // reference.
  const auto vehicle = merge_setup(nullptr, true, kSavedAt, {entry("e", fields)}, {}).vehicles.at(0);
  // Comparing the dumped text pins the exact output, including 12.5 without quotes. nlohmann's
  // default object sorts its keys, so the order is stable.
  EXPECT_EQ(vehicle.dump(),
            R"({"client_ref":"e","driver_name":"Ravi","entered_at":"2024-06-03T08:00:00Z","invoice_number":null,)"
            R"("invoice_weight":12.5,"invoice_weight_unit":"MT","load_status":"loaded","po_reference":"PO-9",)"
            R"("seal_status":null,"vehicle_entry_id":null,"vehicle_number":"KA51","vendor_name":null})");
}

// Spaces on either side reject the text, and so does a value too large for a double, such as
// "1e999". One leading plus is allowed: "+12.5" gives 12.5, but "++12.5" and "+-3" give null. A
// JSON number instead of text also gives null.
TEST(WeighbridgeMerge, InvoiceWeightIsANumberOnlyWhenTheWholeTextIsAFiniteNumber) {
  struct Case {
    json text;
    json number;
  } cases[] = {{"12.5", 12.5}, {" 12.5", nullptr}, {"12.5 ", nullptr}, {"abc", nullptr},   {"inf", nullptr},
               {"1e999", nullptr}, {"", nullptr},  {12.5, nullptr},   {"-3", -3.0}, {"1e3", 1000.0},
               {"+12.5", 12.5}, {"++12.5", nullptr}, {"+-3", nullptr}, {"+", nullptr}, {"+ 12.5", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.dump());
    json fields = inbound("KA1");
    fields["invoice_weight"] = c.text;
    EXPECT_EQ(merge_setup(nullptr, false, kSavedAt, {entry("e", fields)}, {}).vehicles.at(0)["invoice_weight"], c.number);
  }
}

// Only the text "1" counts as sealed; anything else here gives null. A sealed vehicle is "ok" when
// the condition is intact and the two seal numbers do not disagree, ignoring case and outer
// spaces, so "  ab12 " equals "AB12". A missing number is not a disagreement, but a missing
// condition means "held".
TEST(WeighbridgeMerge, SealStatus) {
  struct Case {
    const char* name;
    json seal;
    json status;
  } cases[] = {
      {"intact and the same seal",
       {{"sealed", "1"}, {"seal_condition", "intact"}, {"seal_expected", "  ab12 "}, {"seal_found", "AB12"}}, "ok"},
      {"another seal",
       {{"sealed", "1"}, {"seal_condition", "intact"}, {"seal_expected", "ab12"}, {"seal_found", "AB13"}}, "held"},
      {"broken", {{"sealed", "1"}, {"seal_condition", "broken"}, {"seal_expected", "ab12"}, {"seal_found", "AB12"}},
       "held"},
      {"intact, no numbers", {{"sealed", "1"}, {"seal_condition", "intact"}}, "ok"},
      {"intact, only the expected one", {{"sealed", "1"}, {"seal_condition", "intact"}, {"seal_expected", "X"}}, "ok"},
      {"no condition", {{"sealed", "1"}}, "held"},
      {"not sealed", {{"sealed", "0"}, {"seal_condition", "intact"}}, nullptr},
      {"sealed as a number", {{"sealed", 1}, {"seal_condition", "intact"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json fields = inbound("KA1");
    // The case's keys are laid over the inbound fields. Keeping the direction matters, since
    // without it the entry would not be listed and at(0) would throw.
    fields.update(c.seal);
    EXPECT_EQ(merge_setup(nullptr, false, kSavedAt, {entry("e", fields)}, {}).vehicles.at(0)["seal_status"], c.status);
  }
}

TEST(WeighbridgeMerge, WaitingForTareHasThisConsolesCopyFirstThenTheServersOthers) {
  // The last three items have an empty ref, a numeric ref and no object at all. None of them can
  // be identified, so they are left out here, whereas an odd element on the vehicles list passes
  // through.
  const json document = {
      {"waiting_for_tare",
       json::array({
           {{"client_ref", "w1"}, {"gross_weight_kg", 1}},  // this console's copy stands
           {{"client_ref", "w2"}, {"gross_weight_kg", 2}},  // tared here: not waiting
           {{"client_ref", "w3"}, {"gross_weight_kg", 3}},  // cleared here: not waiting
           {{"client_ref", "s1"},
            {"vehicle_entry_id", 61},
            {"vehicle_number", "KA61"},
            {"driver_name", "Asha"},
            {"invoice_weight", "12.5"},
            {"waybill_number", "WB1"},
            {"gross_weight_kg", 14000.5},
            {"gross_weighed_at", "2024-06-03T07:00:00Z"},
            {"console_name", "Gate 2"},
            {"extra", true}},
           {{"client_ref", "s2"}, {"weight_unit", nullptr}},
           {{"client_ref", ""}},
           {{"client_ref", 5}},
           "odd",
       })}};
  // w1 and w4 are open and so wait for their tare. w2 and w3 are no longer waiting, yet they still
  // have to be matched so that the server's older copies of them do not come back.
  const std::vector<Weighment> weighments = {
      weighment({.ref = "w1", .entry_id = "51"}),
      weighment({.ref = "w2", .entry_id = "52", .tare = 5000}),
      weighment({.ref = "w3", .entry_id = "53", .cleared_at = "2024-06-03T09:20:00Z", .clear_state = "pending"}),
      weighment({.ref = "w4", .vehicle_ref = "v54", .gross_state = "pending"}),
  };
  const WeighbridgeSetup setup = merge_setup(document, false, kSavedAt, {}, weighments);

  // Own weighments keep their given order, followed by the server's. w4 is listed although the
  // server does not have it, because its gross is still pending.
  EXPECT_EQ(refs(setup.waiting_for_tare), (std::vector<std::string>{"w1", "w4", "s1", "s2"}));
  // The expected copy comes from the same to_json, so the comparison checks that the merge adds
  // recorded_here and changes nothing else. The server's gross of 1 for w1 must not show through.
  json own = json(to_json(weighments[0]));
  own["recorded_here"] = true;
  EXPECT_EQ(setup.waiting_for_tare[0], own);
  // The comparison above would follow any change to to_json. This count does not, so adding or
  // removing a field there fails here.
  EXPECT_EQ(setup.waiting_for_tare[0].size(), 18u);
  // The server's item is reshaped to look like a local one: gross_weight_kg becomes gross,
  // gross_weighed_at becomes gross_at, and the driver, invoice and waybill fields move under
  // details. The state is "synced" since the server has the gross. Unknown keys such as extra are
  // dropped, and the invoice weight stays text.
  EXPECT_EQ(setup.waiting_for_tare[2], (json{{"client_ref", "s1"},
                                             {"console_name", "Gate 2"},
                                             {"details",
                                              {{"driver_name", "Asha"},
                                               {"invoice_weight", "12.5"},
                                               {"invoice_weight_unit", nullptr},
                                               {"waybill_number", "WB1"}}},
                                             {"gross", 14000.5},
                                             {"gross_at", "2024-06-03T07:00:00Z"},
                                             {"gross_state", "synced"},
                                             {"recorded_here", false},
                                             {"vehicle_entry_id", 61},
                                             {"vehicle_number", "KA61"},
                                             {"weight_unit", "KG"}}));
  // A missing weight_unit falls back to "KG", as for s1, but an explicit null is kept.
  EXPECT_EQ(setup.waiting_for_tare[3]["weight_unit"], nullptr);  // present, as it is
}

// Null, an array and plain text all count as a setup without lists. The merge must neither throw
// nor lose what this console recorded.
TEST(WeighbridgeMerge, ADocumentThatIsNotAnObjectLeavesOnlyTheConsolesOwnItems) {
  for (const json& document : {json(nullptr), json::array({1}), json("text")}) {
    SCOPED_TRACE(document.dump());
    const auto setup = merge_setup(document, true, kSavedAt, {entry("e", inbound("KA1"))},
                                   {weighment({.ref = "w", .entry_id = "9"})});
    EXPECT_EQ(refs(setup.vehicles), std::vector<std::string>{"e"});
    EXPECT_EQ(refs(setup.waiting_for_tare), std::vector<std::string>{"w"});
  }
}

// The command over a real database and the test server.
class WeighbridgeSetupCommand : public weighbridge_test::WeighbridgeFixture {
 protected:
  // Each test starts online: a paired console, a server with two vehicles and one waiting
  // weighment, and the console pointed at it. Tests that need to be offline call point_at again.
  WeighbridgeSetupCommand() {
    server_.with_organization([](test_server::Organization& organization) {
      organization.add_paired_console("DEVICE-TOKEN");
      organization.setups["weighbridge"] = {
          {"vehicles", json::array({{{"vehicle_entry_id", 41}, {"client_ref", "v41"}, {"vehicle_number", "KA41"}},
                                    {{"vehicle_entry_id", 42}, {"client_ref", "v42"}, {"vehicle_number", "KA42"}}})},
          {"waiting_for_tare", json::array({{{"client_ref", "s1"}, {"gross_weight_kg", 14000}}})},
          {"test_weights", json::array({{{"id", 7}, {"name", "Block A"}, {"weight_kg", 1000}}})}};
    });
    // GoogleTest's ASSERT macros cannot be used in a constructor, so a failed start is recorded
    // and the constructor carries on.
    EXPECT_TRUE(server_.start());
    point_at(server_.url(), "DEVICE-TOKEN");
  }

  // Writes the row directly, without going through a command, so a test can choose its upload
  // state. A failed ASSERT leaves just this helper, not the calling test. The lock is released on
  // return.
  void add_entry(const std::string& ref, const json& fields, const std::string& state = "pending") {
    auto locked = store_->lock();
    ASSERT_TRUE(locked
                    ->execute("INSERT INTO vehicle_entries (client_ref, recorded_at, fields, photos, state) "
                              "VALUES (?1, '2024-06-03T08:00:00Z', ?2, '[]', ?3)",
                              ref, fields.dump(), state)
                    .has_value());
  }
  // Stores an open weighment, as no tare or clear is written. With an entry id it therefore hides
  // that vehicle at any gross time or state; with nullopt it names no vehicle.
  void add_weighment(const std::string& ref, std::optional<std::string> entry_id, const std::string& gross_at,
                     const std::string& gross_state = "pending") {
    auto locked = store_->lock();
    ASSERT_TRUE(locked
                    ->execute("INSERT INTO weighments (client_ref, vehicle_entry_id, vehicle_number, details, weight_unit, "
                              "gross, gross_at, gross_state) VALUES (?1, ?2, 'KA', '{}', 'KG', 15000, ?3, ?4)",
                              ref, entry_id, gross_at, gross_state)
                    .has_value());
  }
  // Runs the command and parses its answer. It returns a value, so it uses EXPECT rather than
  // ASSERT, and a failed call yields a null JSON instead of a parse error on its text.
  json setup() {
    const kernel::Answer answer = dispatcher_.call("weighbridge_setup", json::object());
    EXPECT_TRUE(answer.ok) << answer.sentence;
    return answer.ok ? json::parse(answer.json) : json();
  }
  // Returns the raw text, for checks on key order that parsing into a plain json would lose.
  std::string answer_text() { return dispatcher_.call("weighbridge_setup", json::object()).json; }

  test_server::TestServer server_;
};

// w1 takes v41 off the vehicles and heads the tare list. mine-0 is absent because a synced entry
// is left to the server's list, even though this server's document does not name it.
TEST_F(WeighbridgeSetupCommand, OnlineTheFreshSetupIsCachedAndMerged) {
  add_entry("mine-1", inbound("KA51"));
  add_entry("mine-0", inbound("KA50"), "synced");  // the server knows it
  add_weighment("w1", "41", "2024-06-03T09:00:00Z");

  const std::string text = answer_text();
  EXPECT_TRUE(text.starts_with(R"({"vehicles":[)")) << text;
  const json answer = json::parse(text);
  EXPECT_EQ(refs(answer["vehicles"]), (std::vector<std::string>{"v42", "mine-1"}));
  EXPECT_EQ(refs(answer["waiting_for_tare"]), (std::vector<std::string>{"w1", "s1"}));
  EXPECT_EQ(answer["offline"], false);
  std::vector<std::string> keys;
  // ordered_json keeps the keys as written, while plain json would sort them and put "offline"
  // first. The list also shows that test_weights is not part of the answer.
  const auto in_order = nlohmann::ordered_json::parse(text);
  for (const auto& [key, value] : in_order.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"vehicles", "waiting_for_tare", "offline", "saved_at"}));

  const auto request = server_.requests_to("/api/v1/native/weighbridge/setup").at(0);
  EXPECT_EQ(request.header("X-Device-Token"), "DEVICE-TOKEN");
  // No operator header is expected: the setup is requested with the device token alone.
  EXPECT_EQ(request.header("X-Operator-Id"), std::nullopt);
  auto locked = store_->lock();
  auto query = locked->prepare("SELECT value, saved_at FROM cache WHERE key = 'weighbridge-setup'");
  // A failed step counts as no row, and ASSERT stops the test before the column reads below.
  ASSERT_TRUE(query && query->step().value_or(false));
  // The cache holds the server's document rather than the merged answer: test_weights is in it
  // though the answer leaves it out. Later merges can then apply the console's current records to
  // it.
  EXPECT_EQ(json::parse(query->column_text(0))["test_weights"][0]["id"], 7);
  // The time in the answer and the time stored with the copy are the same value, so a later
  // offline merge compares weighments against the same moment.
  EXPECT_EQ(query->column_text(1), answer["saved_at"]);
}

TEST_F(WeighbridgeSetupCommand, OfflineTheCachedCopyIsMergedWithItsSavedAt) {
  {
    // The surrounding braces release the lock before add_entry asks for it again.
    auto locked = store_->lock();
    ASSERT_TRUE(locked
                    ->execute("INSERT INTO cache (key, value, saved_at) VALUES ('weighbridge-setup', ?1, "
                              "'2024-06-03T10:00:00Z')",
                              json{{"vehicles", json::array({{{"vehicle_entry_id", 41}, {"client_ref", "v41"}}})}}.dump())
                    .has_value());
  }
  add_entry("mine-1", inbound("KA51"));
  // The token stays, so what fails is the connection and not the pairing, and the command falls
  // back to the cached copy.
  point_at(down_url(), "DEVICE-TOKEN");
  const json offline = setup();
  EXPECT_EQ(offline["offline"], true);
  EXPECT_EQ(offline["saved_at"], "2024-06-03T10:00:00Z");
  EXPECT_EQ(refs(offline["vehicles"]), (std::vector<std::string>{"v41", "mine-1"}));

  // A gross weighed here while offline: off the vehicles, on the tare list.
  add_weighment("w1", "41", "2024-06-03T10:05:00Z");
  // Nothing was fetched in between: the same cached copy gives a different answer because the
  // local records are merged anew on each call.
  const json weighed = setup();
  EXPECT_EQ(refs(weighed["vehicles"]), (std::vector<std::string>{"mine-1"}));
  EXPECT_EQ(weighed["waiting_for_tare"][0]["recorded_here"], true);

  // Weighed before the copy was stored, its gross uploaded, its tare saved here and not uploaded:
  // not waiting for its tare; the copy, taken after the gross reached the server, decides.
  {
    // The update needs no WHERE, since w1 is the only weighment in this test. The gross at 09:50
    // is now synced and older than the 10:00 copy, so v41 returns to the list.
    auto locked = store_->lock();
    ASSERT_TRUE(locked
                    ->execute("UPDATE weighments SET gross_at = '2024-06-03T09:50:00Z', gross_state = 'synced', "
                              "tare = 5000, tare_at = '2024-06-03T09:55:00Z', tare_state = 'pending'")
                    .has_value());
  }
  const json tared = setup();
  EXPECT_EQ(refs(tared["vehicles"]), (std::vector<std::string>{"v41", "mine-1"}));
  // The cached document has no waiting_for_tare key, yet the answer holds an empty array rather
  // than null.
  EXPECT_EQ(tared["waiting_for_tare"], json::array());
}

// The address is down in both calls, so the first one shows that a missing token is reported ahead
// of a connection error. In the second there is a token but no cached copy to fall back on, so the
// connection error becomes the answer.
TEST_F(WeighbridgeSetupCommand, FailuresWithoutTokenOrCopy) {
  point_at(down_url(), std::nullopt);
  EXPECT_EQ(dispatcher_.call("weighbridge_setup", json::object()).sentence, "Connect this console to Dravenley first.");
  point_at(down_url(), "DEVICE-TOKEN");
  const std::string sentence = dispatcher_.call("weighbridge_setup", json::object()).sentence;
  EXPECT_TRUE(sentence.starts_with("Couldn't connect to 127.0.0.1")) << sentence;
}

TEST_F(WeighbridgeSetupCommand, OnlyTheNewest300WeighmentsTakePart) {
  // The oldest of 301 open weighments would hide v42; it is the 301st newest, so it does not.
  add_weighment("old", "42", "2024-06-01T00:00:00Z");
  // The minutes run from 00:00 to 04:59 (299 gives 4 and 59), all a day after "old". Having no
  // vehicle id, these weighments hide nothing, so v42 could be hidden by "old" alone.
  for (int i = 0; i < 300; ++i)
    add_weighment(fmt::format("w{:03}", i), std::nullopt, fmt::format("2024-06-02T{:02}:{:02}:00Z", i / 60, i % 60));
  const json answer = setup();
  EXPECT_EQ(refs(answer["vehicles"]), (std::vector<std::string>{"v41", "v42"}));
  // The limit applies to this list too: if "old" took part, there would be 302.
  EXPECT_EQ(answer["waiting_for_tare"].size(), 301u);  // 300 of this console and the server's one
}

}  // namespace
}  // namespace weighbridge
