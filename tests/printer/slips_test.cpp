// The papers of the console's records as Slips: the gate pass of a vehicle entry, the weighment
// slip before and after the tare, the unit label of a unit and of each output of a run, and the
// trace label; golden bytes of each paper; records that are not on this console.
#include "printer/slips.h"

#include <gtest/gtest.h>

#include "printer/escpos.h"
#include "printer/slips_fixture.h"
#include "printer/trace_label.h"

namespace printer::tickets {
namespace {

using escpos::Slip;
using escpos::SlipRow;
using nlohmann::json;
using scale::config::Paper;
using Rows = std::vector<SlipRow>;
using Table = std::vector<std::array<std::string, 3>>;

// On paper a ref shows as its first eight characters in capitals, here 3F2A9C1E, while the QR code
// carries it whole.
constexpr char kEntryRef[] = "3f2a9c1e-04b7-7c00-8000-00000000000a";
constexpr char kWeighRef[] = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
constexpr char kUnitRef[] = "0190ffee-0001-7000-8000-000000000001";

// The printing time is given as finished text, so the expected papers, golden bytes included, do
// not depend on the clock.
const PaperSource kSource{.company = "Acme Metals", .console = "Gate 1", .operator_name = "Asha",
                          .printed = "07 Mar 2026 11:05"};

// Tests store a record with the fixture's writers, build its paper through one() and compare the
// Slip's parts. The sections are addressed by position, so their order is part of what is tested.
class RecordSlips : public slips_test::SlipsFixture {
 protected:
  Slip one(SlipKind kind, const std::string& ref, const json& context = nullptr, bool reprint = false,
           const PaperSource& source = kSource) {
    auto slips = build_slips(*store_, source, kind, ref, reprint, context);
    // The error is read only when there is no value, since asking a successful result for its
    // error is not allowed.
    EXPECT_TRUE(slips.has_value()) << (slips ? "" : slips.error());
    // Exactly one slip is required. ASSERT macros cannot be used in a function that returns a
    // value, so the failure is recorded and an empty Slip handed back. Runs may give none or
    // several slips, so their test calls build_slips directly.
    if (!slips || slips->size() != 1) {
      ADD_FAILURE() << "expected one slip";
      return {};
    }
    return slips->front();
  }

  // No tare is stored, so the record prints as a GROSS WEIGHT paper. The checks text is where the
  // paper finds the name of the person who weighed it.
  void add_gross(const std::string& ref, double gross, const std::string& details = "{}") {
    add_weighment({.ref = ref, .details = details, .gross = gross,
                   .gross_checks = R"({"operator":{"name":"Asha"}})"});
  }

  // This is the stored form of one weighed unit: a unit action holds one as its whole payload, a
  // run holds a list of them under outputs.
  static json unit(double gross, double tare, json deductions = json::array(), std::string type = "bag") {
    return {{"type", std::move(type)}, {"gross", gross}, {"tare", tare}, {"deductions", std::move(deductions)}};
  }
};

TEST_F(RecordSlips, GatePassFromTheStoredEntry) {
  // The stored values differ from the printed ones on purpose of the checks below: the pass number
  // has blanks to trim, part_loaded becomes Part Loaded, and invoice_number is a number where text
  // is wanted.
  add_entry(kEntryRef, "2026-03-07T09:05:00Z",
            json({{"formatted_vehicle_entry_id", " VE-0042 "}, {"vehicle_number", "TN 01 AB 1234"},
                  {"vehicle_type", "Truck"}, {"transport_name", "Kaveri Logistics"}, {"vehicle_direction", "in"},
                  {"load_status", "part_loaded"}, {"driver_name", "Ravi"}, {"vendor_name", "Sri Metals"},
                  {"expected_po", "PO-7"}, {"invoice_number", 1234}})
                .dump());
  const Slip slip = one(SlipKind::vehicle, kEntryRef);
  EXPECT_EQ(slip.company, "Acme Metals");
  EXPECT_EQ(slip.title, "GATE PASS");
  EXPECT_TRUE(slip.banners.empty());
  ASSERT_EQ(slip.sections.size(), 3u);
  // Pass No. comes from the stored fields, Reference from the start of the ref, Entered from
  // recorded_at and Console from the source.
  EXPECT_EQ(slip.sections[0], (Rows{{"Pass No.", "VE-0042"}, {"Reference", "3F2A9C1E"},
                                    {"Entered", "07 Mar 2026 09:05"}, {"Console", "Gate 1"}}));
  EXPECT_EQ(slip.sections[1], (Rows{{"Vehicle No.", "TN 01 AB 1234"}, {"Vehicle Type", "Truck"},
                                    {"Transporter", "Kaveri Logistics"}, {"Direction", "In"},
                                    {"Load", "Part Loaded"}, {"Driver", "Ravi"}}));
  // A member of another type is blank, so its row is left out.
  EXPECT_EQ(slip.sections[2], (Rows{{"Supplier", "Sri Metals"}, {"Purchase Order", "PO-7"}}));
  EXPECT_TRUE(slip.table.empty());
  EXPECT_FALSE(slip.big.has_value());
  EXPECT_TRUE(slip.signature);
  EXPECT_EQ(slip.qr, kEntryRef);
  EXPECT_EQ(slip.notes, std::vector<std::string>{"SHOW THIS PASS AT THE WEIGHBRIDGE"});
  EXPECT_EQ(one(SlipKind::vehicle, kEntryRef, nullptr, true).banners, std::vector<std::string>{"REPRINT"});
}

TEST_F(RecordSlips, GatePassOfUnreadableFieldsKeepsItsFrame) {
  // With fields that do not parse, what remains comes from elsewhere: the ref, recorded_at and the
  // source. Pass No. was in the fields, so its row goes.
  add_entry(kEntryRef, "2026-03-07T09:05:00Z", "not json");
  const Slip slip = one(SlipKind::vehicle, kEntryRef);
  EXPECT_EQ(slip.sections[0], (Rows{{"Reference", "3F2A9C1E"}, {"Entered", "07 Mar 2026 09:05"}, {"Console", "Gate 1"}}));
  // Sections two and three stay in the slip though they hold no rows, so their positions do not
  // shift.
  EXPECT_TRUE(slip.sections[1].empty());
  EXPECT_TRUE(slip.sections[2].empty());
  EXPECT_EQ(slip.title, "GATE PASS");
  EXPECT_TRUE(slip.signature);
  EXPECT_EQ(slip.qr, kEntryRef);
}

TEST_F(RecordSlips, GrossWeightThenWeighmentTicket) {
  // The invoice unit has blanks and capitals; it is trimmed and lowered, so 40000 with " KG "
  // prints as 40,000 kg.
  add_gross(kWeighRef, 40230,
            json({{"formatted_vehicle_entry_id", "VE-0042"}, {"vendor_name", "Sri Metals"}, {"po_reference", "PO-7"},
                  {"invoice_number", "INV-9"}, {"invoice_weight", 40000}, {"invoice_weight_unit", " KG "},
                  {"waybill_number", "WB-1"}})
                .dump());
  const Slip gross = one(SlipKind::weighment, kWeighRef);
  EXPECT_EQ(gross.title, "GROSS WEIGHT");
  EXPECT_EQ(gross.sections[0], (Rows{{"Ticket No.", "0190A1B2"}, {"Vehicle Entry", "VE-0042"},
                                     {"Printed", "07 Mar 2026 11:05"}}));
  EXPECT_EQ(gross.sections[1], (Rows{{"Vehicle No.", "TN 01 AB 1234"}, {"Supplier", "Sri Metals"},
                                     {"Purchase Order", "PO-7"}, {"Invoice No.", "INV-9"},
                                     {"Invoice Weight", "40,000 kg"}, {"Waybill No.", "WB-1"}}));
  EXPECT_EQ(gross.sections[2], (Rows{{"Console", "Gate 1"}, {"Operator", "Asha"}}));
  // The first table row is the heading, with the weight unit in capitals in its last cell. A whole
  // weight such as 40230 prints without decimals.
  EXPECT_EQ(gross.table, (Table{{"WEIGHT", "DATE / TIME", "KG"}, {"Gross", "07 Mar 09:05", "40,230"}}));
  ASSERT_TRUE(gross.big.has_value());
  EXPECT_EQ(gross.big->caption, "GROSS WEIGHT");
  EXPECT_EQ(gross.big->value, "40,230 kg");
  EXPECT_EQ(gross.notes, std::vector<std::string>{"COME BACK EMPTY FOR THE TARE"});
  EXPECT_EQ(gross.qr, kWeighRef);
  EXPECT_TRUE(gross.signature);

  // The same record now has a tare and its time, which turns the next paper into the final ticket.
  // Because 18640.5 is not whole, both weights take two decimals, so the gross changes from 40,230
  // to 40,230.00.
  set_tare(kWeighRef, 18640.5, "2026-03-07T10:15:00Z");
  const Slip ticket = one(SlipKind::weighment, kWeighRef);
  EXPECT_EQ(ticket.title, "WEIGHMENT TICKET");
  EXPECT_EQ(ticket.table, (Table{{"WEIGHT", "DATE / TIME", "KG"},
                                 {"Gross", "07 Mar 09:05", "40,230.00"},
                                 {"Tare", "07 Mar 10:15", "18,640.50"}}));
  EXPECT_EQ(ticket.big->caption, "NET WEIGHT");
  // Net is gross less tare: 40230 - 18640.5 = 21589.5, printed with the same two decimals as the
  // table.
  EXPECT_EQ(ticket.big->value, "21,589.50 kg");
  // The note asking the driver to come back goes once the tare is stored.
  EXPECT_TRUE(ticket.notes.empty());
  // Tare weighed without a checks text: the two names differ, and the absent one is left out.
  EXPECT_EQ(ticket.sections[2], (Rows{{"Console", "Gate 1"}, {"Gross by", "Asha"}}));
}

TEST_F(RecordSlips, OperatorRowsOfOneOrTwoPeople) {
  struct Case {
    const char* ref;
    std::optional<std::string> gross_by;
    std::optional<std::string> tare_by;
    Rows rows;
  };
  // Builds the smallest checks text that names an operator, the same form that add_gross stores.
  auto checks = [](const char* name) { return json({{"operator", {{"name", name}}}}).dump(); };
  // Equal names merge into one Operator row and different names get a row for each weighing.
  // Absent checks, checks without an operator and checks that do not parse all leave the name out
  // without failing the paper.
  const Case cases[] = {
      {"same", checks("Asha"), checks("Asha"), {{"Console", "Gate 1"}, {"Operator", "Asha"}}},
      {"two", checks("Asha"), checks("Chen"), {{"Console", "Gate 1"}, {"Gross by", "Asha"}, {"Tare by", "Chen"}}},
      {"none", std::nullopt, "{}", {{"Console", "Gate 1"}}},
      {"unread", "not json", std::nullopt, {{"Console", "Gate 1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    // Both the tare and tare_at are set, so these are finished weighments; with either name rule
    // tested alone the gross paper would not show the tare side.
    add_weighment({.ref = c.ref, .gross = 100, .tare = 40, .tare_at = "2026-03-07T10:00:00Z",
                   .gross_checks = c.gross_by, .tare_checks = c.tare_by});
    EXPECT_EQ(one(SlipKind::weighment, c.ref).sections[2], c.rows);
  }
}

TEST_F(RecordSlips, TareWithoutItsTimeIsNotDone) {
  // A tare of 40 is stored without tare_at, so the weighment still prints as gross: 100.50 kg and
  // not the net of 60.50. The unit Kg becomes KG in the heading and kg beside the large figure.
  add_weighment({.ref = "half", .unit = "Kg", .gross = 100.5, .tare = 40, .gross_checks = "{}"});
  const Slip slip = one(SlipKind::weighment, "half");
  EXPECT_EQ(slip.title, "GROSS WEIGHT");
  EXPECT_EQ(slip.table.size(), 2u);
  EXPECT_EQ(slip.table[0][2], "KG");
  EXPECT_EQ(slip.big->value, "100.50 kg");
  EXPECT_TRUE(slip.notes.empty());  // a tare weight is stored
}

TEST_F(RecordSlips, NoInvoiceWeightRowWithoutOne) {
  add_gross(kWeighRef, 500, R"({"invoice_weight":"1,234.5"})");
  add_gross("plain", 500, R"({"vendor_name":"Sri Metals"})");
  // A weight stored as text with a thousands comma is read as 1234.5 and printed with two
  // decimals. No unit is stored, so the value ends with the blank that would stand before it.
  // Index 1 is the row right after Vehicle No.
  EXPECT_EQ(one(SlipKind::weighment, kWeighRef).sections[1][1], (SlipRow{"Invoice Weight", "1,234.50 "}));
  const Slip plain = one(SlipKind::weighment, "plain");
  for (const auto& row : plain.sections[1]) EXPECT_NE(row.label, "Invoice Weight");
}

// The screen's context never supplies a weight: a weighment missing here, or cleared, is refused
// whatever figures come with it.
TEST_F(RecordSlips, WeighmentNotStoredHereIsRefusedWhateverTheContext) {
  // The first ref below has a stored gross of 40,230 but is cleared; the second was not stored at
  // all. Both must give the same refusal with each of the four contexts.
  add_gross(kWeighRef, 40230);
  clear_weighment(kWeighRef);
  // The contexts run from nothing, through a bare text and figures as text, to a complete set of
  // numbers that could pass for a weighment.
  const json contexts[] = {
      nullptr,
      "12500",
      json({{"gross", "12,500"}, {"vehicle_number", "TN 01"}}),
      json({{"gross", 12500}, {"weight_unit", "kg"}, {"gross_at", "2026-03-07T09:05:00Z"}}),
  };
  for (const char* ref : {kWeighRef, "elsewhere"}) {
    for (const json& context : contexts) {
      SCOPED_TRACE(context.dump());
      auto slips = build_slips(*store_, kSource, SlipKind::weighment, ref, false, context);
      ASSERT_FALSE(slips.has_value());
      EXPECT_EQ(slips.error(), "This weighment is not on this console.");
    }
  }
}

// A weighment weighed on another console prints its gross as the server's stored weighbridge
// setup lists it waiting for its tare; the screen's figures play no part.
TEST_F(RecordSlips, AWeighmentListedByTheServerPrintsFromTheListing) {
  // srv-88 has a usable gross. srv-89 is listed too, but its gross is text that is not a number,
  // so it cannot be printed.
  const json waiting = json::array({
      {{"client_ref", "srv-88"}, {"vehicle_number", "KA05CD5678"}, {"weight_unit", "KG"},
       {"gross_weight_kg", 28450}, {"gross_weighed_at", "2026-01-05T07:40:00Z"}, {"invoice_weight", 14.2},
       {"invoice_weight_unit", "MT"}, {"waybill_number", "WB-3301"}},
      {{"client_ref", "srv-89"}, {"gross_weight_kg", "heavy"}},
  });
  {
    // The block ends the lock before build_slips is handed the same store. saved_at is just x, so
    // the listing has to work without a readable time of saving.
    auto locked = store_->lock();
    ASSERT_TRUE(locked
                    ->execute("INSERT INTO cache (key, value, saved_at) VALUES ('weighbridge-setup', ?1, 'x')",
                              json{{"waiting_for_tare", waiting}}.dump())
                    .has_value());
  }
  // The second context brings a false weight and vehicle number; the expectations are the same for
  // both, which shows that the paper takes neither from it.
  for (const json& context : {json(nullptr), json({{"gross", 999999}, {"vehicle_number", "GHOST-1"}})}) {
    SCOPED_TRACE(context.dump());
    const Slip slip = one(SlipKind::weighment, "srv-88", context);
    EXPECT_EQ(slip.title, "GROSS WEIGHT");
    ASSERT_EQ(slip.table.size(), 2u);
    EXPECT_EQ(slip.table[0][2], "KG");
    EXPECT_EQ(slip.table[1][2], "28,450");
    EXPECT_EQ(slip.big->value, "28,450 kg");
    EXPECT_EQ(slip.sections[1][0], (SlipRow{"Vehicle No.", "KA05CD5678"}));
    EXPECT_EQ(slip.qr, "srv-88");
    EXPECT_EQ(slip.notes, std::vector<std::string>{"COME BACK EMPTY FOR THE TARE"});
  }
  // A listed weighment without a numeric gross and one that is not listed are refused alike, and
  // the 12500 in the context does not stand in for the weight.
  for (const char* ref : {"srv-89", "srv-90"}) {
    auto slips = build_slips(*store_, kSource, SlipKind::weighment, ref, false, json({{"gross", 12500}}));
    ASSERT_FALSE(slips.has_value());
    EXPECT_EQ(slips.error(), "This weighment is not on this console.");
  }
}

TEST_F(RecordSlips, MissingRecordsAnswerTheirSentences) {
  // A unit and a run share one sentence; the other two kinds have their own. The exact text is
  // compared, so rewording a sentence means changing it here too.
  const std::pair<SlipKind, const char*> cases[] = {
      {SlipKind::vehicle, "This vehicle entry was made on another console or in Dravenley; print its pass there."},
      {SlipKind::weighment, "This weighment is not on this console."},
      {SlipKind::unit, "This unit was weighed on another console; print its label there."},
      {SlipKind::run, "This unit was weighed on another console; print its label there."},
  };
  for (const auto& [kind, sentence] : cases) {
    auto slips = build_slips(*store_, kSource, kind, "nowhere", false, nullptr);
    ASSERT_FALSE(slips.has_value());
    EXPECT_EQ(slips.error(), sentence);
  }
  // A stored column of another type counts as a missing record.
  {
    // X'35' is a blob literal. SQLite may convert a plain number to text to suit the column, but
    // it leaves a blob as it is, so recorded_at comes back as something other than text.
    auto locked = store_->lock();
    ASSERT_TRUE(locked->execute("INSERT INTO vehicle_entries (client_ref, recorded_at, fields, photos) "
                                "VALUES ('odd', X'35', '{}', '[]')")
                    .has_value());
  }
  EXPECT_FALSE(build_slips(*store_, kSource, SlipKind::vehicle, "odd", false, nullptr).has_value());
}

TEST_F(RecordSlips, UnitLabelWithADeduction) {
  // The net takes off the tare and the deduction: 25.5 - 0.25 - 0.125 = 25.125. The type big_bag
  // prints as Big Bag.
  add_unit_action(kUnitRef, "unit", unit(25.5, 0.25, json::array({{{"what", "Moisture"}, {"kg", 0.125}}}), "big_bag"));
  // The unit's payload holds no lot, material or stage, so these rows come from the context. The
  // weights still come from the stored payload.
  const json context = {{"lot_code", "LOT-7"}, {"material", "Copper"}, {"stage", "Sorted"}};
  const Slip slip = one(SlipKind::unit, kUnitRef, context);
  EXPECT_EQ(slip.title, "UNIT LABEL");
  EXPECT_EQ(slip.sections[0], (Rows{{"Lot", "LOT-7"}, {"Material", "Copper"}, {"Stage", "Sorted"},
                                    {"Unit", "Big Bag"}, {"Reference", "0190FFEE"}}));
  // The operator here is the one in the source, since the payload names nobody; a weighment takes
  // its names from its stored checks instead.
  EXPECT_EQ(slip.sections[1], (Rows{{"Weighed", "07 Mar 2026 09:05"}, {"Console", "Gate 1"}, {"Operator", "Asha"}}));
  EXPECT_EQ(slip.table, (Table{{"WEIGHT", "", "KG"}, {"Gross", "", "25.500"}, {"Tare", "", "0.250"},
                               {"Moisture", "Deduction", "0.125"}}));
  EXPECT_EQ(slip.big->caption, "NET WEIGHT");
  EXPECT_EQ(slip.big->value, "25.125 kg");
  EXPECT_FALSE(slip.signature);
  EXPECT_EQ(slip.qr, kUnitRef);
  EXPECT_TRUE(slip.notes.empty());
}

TEST_F(RecordSlips, UnitDecimalsFollowTheFinestWeight) {
  struct Case {
    json deductions;
    const char* gross;
    const char* net;
  };
  // Decimals start at three and grow with the finest weight, up to six. A deduction of 0.0001
  // gives four: 10 - 0.0001 = 9.9999. With 0.0000001, seven would be needed, so six are used and
  // the net of 9.9999999 rounds to 10.000000.
  const Case cases[] = {
      {json::array({{{"what", "Dust"}, {"kg", 0.0001}}}), "10.0000", "9.9999 kg"},
      {json::array({{{"what", "Dust"}, {"kg", 0.00001}}}), "10.00000", "9.99999 kg"},
      {json::array({{{"what", "Dust"}, {"kg", 0.0000001}}}), "10.000000", "10.000000 kg"},
      // Skipped deductions are neither printed nor taken off.
      {json::array({{{"what", "Zero"}, {"kg", 0}}, {{"what", "Less"}, {"kg", -1}}, {{"what", "Text"}, {"kg", "1"}},
                    {{"kg", 1}}}),
       "10.000", "10.000 kg"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deductions.dump());
    // Each case stores under its own ref, from unit-1 on, so a lookup finds the unit of that case
    // and not an earlier one.
    const std::string ref = "unit-" + std::to_string(++n);
    add_unit_action(ref, "unit", unit(10, 0, c.deductions));
    const Slip slip = one(SlipKind::unit, ref);
    EXPECT_EQ(slip.table[1][2], c.gross);
    EXPECT_EQ(slip.big->value, c.net);
    // The three fixed rows are the heading, gross and tare, and a tare of 0 still has its row.
    // Cases with a single deduction add one; the last case has four deductions, all skipped, and
    // adds none.
    EXPECT_EQ(slip.table.size(), 3u + (c.deductions.size() == 1 ? 1u : 0u));
  }
}

TEST_F(RecordSlips, RunGivesOneLabelPerOutput) {
  // The three outputs find their unit name in three ways: OTHER takes its own typeName, trimmed to
  // Crate; the second, a bag, takes Drum from the second place in the context's list; the third
  // lies beyond that list and prints its type as Crate.
  json outputs = json::array({unit(10, 1, json::array(), "OTHER"), unit(20, 2), unit(30, 3, json::array(), "crate")});
  outputs[0]["typeName"] = "  Crate ";
  add_unit_action(kUnitRef, "run", {{"outputs", outputs}});
  const json context = json::array({"LOT-7", "Copper", "Sorted", {"", "Drum"}});
  auto slips = build_slips(*store_, kSource, SlipKind::run, kUnitRef, true, context);
  ASSERT_TRUE(slips.has_value()) << slips.error();
  ASSERT_EQ(slips->size(), 3u);
  const char* units[] = {"Crate", "Drum", "Crate"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Slip& slip = (*slips)[i];
    // The QR code adds the output's number, counted from 1, to the whole ref, so labels of one run
    // can be told apart when scanned. The printed Reference is the same on all three.
    EXPECT_EQ(slip.qr, std::string(kUnitRef) + "/" + std::to_string(i + 1));
    EXPECT_EQ(slip.notes, std::vector<std::string>{"Unit " + std::to_string(i + 1) + " of 3"});
    EXPECT_EQ(slip.sections[0][3], (SlipRow{"Unit", units[i]}));
    EXPECT_EQ(slip.sections[0][4], (SlipRow{"Reference", "0190FFEE"}));
    EXPECT_EQ(slip.banners, std::vector<std::string>{"REPRINT"});
  }
  // Each label has its own net; for the second output that is 20 - 2 = 18.
  EXPECT_EQ((*slips)[1].big->value, "18.000 kg");

  // A run with one output leaves out the Unit 1 of 1 note, but its QR code still ends in /1.
  add_unit_action("single", "run", {{"outputs", json::array({unit(5, 1)})}});
  auto single = build_slips(*store_, kSource, SlipKind::run, "single", false, nullptr);
  ASSERT_EQ(single->size(), 1u);
  EXPECT_TRUE(single->front().notes.empty());
  EXPECT_EQ(single->front().qr, "single/1");

  // A stored run without a usable list of outputs succeeds with no slips, unlike a missing record,
  // which is an error. Callers must therefore be ready for an empty list.
  for (const json& payload : {json::object(), json({{"outputs", "none"}}), json::array()}) {
    add_unit_action("empty" + payload.dump(), "run", payload);
    auto none = build_slips(*store_, kSource, SlipKind::run, "empty" + payload.dump(), false, nullptr);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
  }
}

TEST_F(RecordSlips, UnitContextForms) {
  const UnitContext full{"LOT-7", "Copper", "Sorted", {"Bag"}};
  // In the object form members are found by name, and an unknown one such as other is ignored.
  EXPECT_EQ(unit_context_of({{"lot_code", "LOT-7"}, {"material", "Copper"}, {"stage", "Sorted"},
                             {"unit_types", {"Bag"}}, {"other", 1}}),
            full);
  // In the array form the place decides: lot, material, stage, unit types. Places left off the end
  // stay blank, as the next check shows.
  EXPECT_EQ(unit_context_of(json::array({"LOT-7", "Copper", "Sorted", {"Bag"}})), full);
  EXPECT_EQ(unit_context_of(json::array({"LOT-7"})), (UnitContext{"LOT-7", "", "", {}}));
  EXPECT_EQ(unit_context_of({{"material", "Copper"}}), (UnitContext{"", "Copper", "", {}}));
  // One wrong part spoils the whole context instead of leaving a partly filled one: a lot code
  // that is a number, an array with a fifth element, or unit types given as text all give the
  // default context.
  for (const json& unreadable : {json(nullptr), json("LOT-7"), json(5), json({{"lot_code", 7}}),
                                 json::array({"a", "b", "c", json::array(), "e"}), json({{"unit_types", "Bag"}})}) {
    EXPECT_EQ(unit_context_of(unreadable), UnitContext{}) << unreadable.dump();
  }
}

TEST_F(RecordSlips, ConsoleNameRowFollowsTheIdentity) {
  add_entry(kEntryRef, "2026-03-07T09:05:00Z", "{}");
  // The shared source is constant, so the test changes a copy. Without a console name the row is
  // left out, not printed blank.
  PaperSource nameless = kSource;
  nameless.console = "";
  EXPECT_EQ(one(SlipKind::vehicle, kEntryRef, nullptr, false, nameless).sections[0],
            (Rows{{"Reference", "3F2A9C1E"}, {"Entered", "07 Mar 2026 09:05"}}));
}

// A trace label is built from its arguments alone, so this test needs no fixture or store.
TEST(TraceLabel, RowsQrAndNote) {
  // The code is trimmed and put in capitals, the lot is trimmed, and batch is a number instead of
  // text, so it gets no row. The url holds nothing but blanks, so the QR code falls back to the
  // code.
  const TraceLabel label = trace_label_of({{"code", "  tr-9x1 "}, {"lot", " LOT-7 "}, {"batch", 4},
                                           {"at", "2026-03-07T09:05:00Z"}, {"url", "   "}});
  EXPECT_EQ(label.code, "TR-9X1");
  const Slip slip = trace_label("Acme Metals", "Gate 1", label, "", true);
  EXPECT_EQ(slip.title, "QR LABEL");
  EXPECT_EQ(slip.banners, std::vector<std::string>{"REPRINT"});
  ASSERT_EQ(slip.sections.size(), 2u);
  EXPECT_EQ(slip.sections[0], (Rows{{"Trace Code", "TR-9X1"}, {"Lot", "LOT-7"}}));
  EXPECT_EQ(slip.sections[1][1], (SlipRow{"Console", "Gate 1"}));
  EXPECT_EQ(slip.sections[1].size(), 2u);  // no operator
  EXPECT_EQ(slip.qr, "TR-9X1");
  EXPECT_EQ(slip.notes, std::vector<std::string>{"Scan to see where it came from."});
  EXPECT_TRUE(slip.table.empty());
  EXPECT_FALSE(slip.big.has_value());
  EXPECT_FALSE(slip.signature);

  // With a url present the QR code carries that, trimmed, instead of the code. A start time that
  // does not parse is printed as it was given.
  const Slip addressed = trace_label("", "", trace_label_of({{"code", "x"}, {"url", " https://t.example/x "},
                                                             {"at", "yesterday"}}), "Asha", false);
  EXPECT_EQ(addressed.qr, "https://t.example/x");
  EXPECT_EQ(addressed.sections[0], (Rows{{"Trace Code", "X"}}));
  EXPECT_EQ(addressed.sections[1], (Rows{{"Started", "yesterday"}, {"Operator", "Asha"}}));
  EXPECT_TRUE(addressed.banners.empty());
  // A bare text is not an object with members, so it gives a label with no code.
  EXPECT_EQ(trace_label_of("code").code, "");
}

TEST_F(RecordSlips, GoldenPapers) {
  add_entry(kEntryRef, "2026-03-07T09:05:00Z",
            json({{"formatted_vehicle_entry_id", "VE-0042"}, {"vehicle_number", "TN 01 AB 1234"},
                  {"vehicle_direction", "in"}, {"load_status", "loaded"}, {"vendor_name", "Sri Metals"}})
                .dump());
  add_gross(kWeighRef, 40230, R"({"formatted_vehicle_entry_id":"VE-0042","invoice_weight":40000,"invoice_weight_unit":"kg"})");
  // This ref starts with the same eight characters as kWeighRef, so both papers print the same
  // Ticket No.; the records are still told apart by the whole ref. It is the one that gets a tare.
  add_gross("0190a1b2-0000-7000-8000-000000000002", 40230);
  set_tare("0190a1b2-0000-7000-8000-000000000002", 18640.5, "2026-03-07T10:15:00Z");
  add_unit_action(kUnitRef, "unit", unit(25.5, 0.25, json::array({{{"what", "Moisture"}, {"kg", 0.125}}})));
  const json context = {{"lot_code", "LOT-7"}, {"material", "Copper"}, {"stage", "Sorted"}};
  const TraceLabel label = trace_label_of({{"code", "tr-9x1"}, {"lot", "LOT-7"}, {"batch", "B-2"},
                                           {"at", "2026-03-07T09:05:00Z"}, {"url", "https://t.example/TR-9X1"}});
  struct Case {
    std::string file;
    std::string bytes;
  };
  // The papers are rendered while this list is built, so the records above must be stored first.
  // Among them are both paper widths and a reprint.
  const Case cases[] = {
      {"gate_pass_80.bin", escpos::render_slip(one(SlipKind::vehicle, kEntryRef), Paper::mm80, true)},
      {"gross_weight_80.bin", escpos::render_slip(one(SlipKind::weighment, kWeighRef), Paper::mm80, true)},
      {"weighment_ticket_58.bin",
       escpos::render_slip(one(SlipKind::weighment, "0190a1b2-0000-7000-8000-000000000002", nullptr, true),
                           Paper::mm58, false)},
      {"unit_label_80.bin", escpos::render_slip(one(SlipKind::unit, kUnitRef, context), Paper::mm80, true)},
      {"trace_label_80.bin",
       escpos::render_slip(trace_label("Acme Metals", "Gate 1", label, "Asha", false), Paper::mm80, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The bytes are compared inside EXPECT_TRUE so that a mismatch does not print raw printer
    // data; the trace names the file. EXPECT also lets the loop go on, so golden() can write out
    // all five papers even when an early one differs.
    EXPECT_TRUE(c.bytes == slips_test::golden(c.file, c.bytes));
  }
}

}  // namespace
}  // namespace printer::tickets
