// print_slip and print_trace_label through the dispatcher: the sign-in and printer checks, printing
// by itself only while automatic printing is on, the papers of the console's records on the
// simulator with their rows, the REPRINT banner, and `ticket.printed` recorded only once a printer
// took the job (never for a failed job or one the simulator holds back).
#include "printer/slips_commands.h"

#include <gtest/gtest.h>

#include "printer/slips_fixture.h"

namespace printer::tickets {
namespace {

using nlohmann::json;
using slips_test::has_line;
using slips_test::kAdmin;
using slips_test::kOperator;
using slips_test::kQueuePrinter;
using slips_test::kTicketPrinter;
using slips_test::lines_of;

// Refs of the records that the tests store. They show up again on paper: whole in the QR, and for
// a unit label as the first eight characters in capitals.
constexpr char kEntryRef[] = "3f2a9c1e-04b7-7c00-8000-00000000000a";
constexpr char kWeighRef[] = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
constexpr char kRunRef[] = "0190ffee-0001-7000-8000-000000000001";
constexpr std::string_view kNoPrinter =
    "No ticket printer is set. A Console Admin chooses one in Settings \u2192 Hardware & Legal (row menu \u2192 Use "
    "for Tickets).";

// Each test starts with one gate entry stored and nobody signed in, so a test that wants a print
// has to sign in first.
class PrintSlips : public slips_test::SlipsFixture {
 protected:
  PrintSlips() {
    add_entry(kEntryRef, "2026-03-07T09:05:00Z",
              json({{"formatted_vehicle_entry_id", "VE-0042"}, {"vehicle_number", "TN 01 AB 1234"}}).dump());
  }

  // Sends the command as the screen would. The context key is left out when there is none, so the
  // usual call also shows that the command works without it.
  kernel::Answer print(const char* kind, const std::string& ref, bool by_itself = false, json context = nullptr) {
    json args = {{"kind", kind}, {"clientRef", ref}, {"auto", by_itself}};
    if (!context.is_null()) args["context"] = std::move(context);
    return call("print_slip", std::move(args));
  }

  // The units differ only in their gross weight.
  static json unit(double gross) { return {{"type", "bag"}, {"gross", gross}, {"tare", 1}}; }
};

TEST_F(PrintSlips, GatePassPrintedThenReprinted) {
  sign_in(kOperator);
  const auto first = print("vehicle", kEntryRef);
  ASSERT_TRUE(first.ok) << first.sentence;
  EXPECT_EQ(first.json, "\"Gate printer\"");
  ASSERT_EQ(paper().size(), 1u);
  const auto lines = lines_of(paper()[0]);
  const std::vector<std::string> head(lines.begin(), lines.begin() + 3);
  EXPECT_EQ(head, (std::vector<std::string>{"ACME METALS", "", "GATE PASS"}));
  // A line on 80 mm paper has 48 columns: 8 for "Pass No.", 33 spaces and 7 for "VE-0042". The
  // spaces are written out, so a change of the width breaks these lines.
  EXPECT_TRUE(has_line(lines, "Pass No." + std::string(33, ' ') + "VE-0042"));
  EXPECT_TRUE(has_line(lines, "Console" + std::string(35, ' ') + "Gate 1"));
  EXPECT_TRUE(has_line(lines, std::string("[QR ") + kEntryRef + "]"));
  EXPECT_FALSE(has_line(lines, "*** REPRINT ***"));
  EXPECT_EQ(paper()[0].paper, scale::config::Paper::mm80);  // no printer settings: 80 mm and cut
  EXPECT_TRUE(paper()[0].cut);

  // The same record a second time. The reprint is found from the entry that the first print
  // recorded.
  ASSERT_TRUE(print("vehicle", kEntryRef).ok);
  ASSERT_EQ(paper().size(), 2u);
  EXPECT_EQ(lines_of(paper()[1])[3], "*** REPRINT ***");

  const auto entries = printed_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].target, kEntryRef);
  EXPECT_EQ(entries[0].actor_id, kOperator);
  EXPECT_EQ(entries[0].actor_role, "operator");
  EXPECT_EQ(entries[0].approver_id, std::nullopt);
  EXPECT_EQ(entries[0].old_value, std::nullopt);
  // nlohmann's json sorts object keys by name, so the dumped text is stable and can be compared
  // whole.
  EXPECT_EQ(entries[0].new_value->dump(),
            R"({"auto":false,"printer":"Gate printer","reprint":false,"slip":"vehicle","title":"GATE PASS"})");
  EXPECT_EQ((*entries[1].new_value)["reprint"], true);
}

TEST_F(PrintSlips, PrintingByItselfOnlyWhileAutomaticPrintingIsOn) {
  // Signing in is checked before the automatic printing setting. A signed-out call gets this
  // sentence even where a signed-in one would quietly do nothing.
  EXPECT_EQ(print("vehicle", kEntryRef, true).sentence, "Sign in first.");
  sign_in(kOperator);
  // The cast is needed because the elements of a braced list in a range-for must share one type,
  // and a bare nullptr would not match const char*.
  for (const char* chosen : {kTicketPrinter, static_cast<const char*>(nullptr), "gone"}) {
    choose_printers(false, chosen);
    // With automatic printing off, the unknown ref gives the same quiet null as the real one, so
    // the setting is checked before the record is looked up.
    for (const char* ref : {kEntryRef, "nowhere"}) {
      const auto answer = print("vehicle", ref, true);
      ASSERT_TRUE(answer.ok) << answer.sentence;
      EXPECT_EQ(answer.json, "null");
    }
  }
  // Automatic printing is on but there is no usable printer. A print by itself then answers null,
  // where a print asked for by hand gets the sentence about setting a printer.
  choose_printers(true, nullptr);
  EXPECT_EQ(print("vehicle", kEntryRef, true).json, "null");
  choose_printers(true, "gone");
  EXPECT_EQ(print("vehicle", kEntryRef, true).json, "null");
  EXPECT_TRUE(paper().empty());
  EXPECT_TRUE(printed_entries().empty());

  // Now the setting and the printer are both there, and the same call prints. The entry marks it
  // as auto.
  choose_printers(true);
  const auto printed = print("vehicle", kEntryRef, true);
  ASSERT_TRUE(printed.ok) << printed.sentence;
  EXPECT_EQ(printed.json, "\"Gate printer\"");
  EXPECT_EQ(paper().size(), 1u);
  ASSERT_EQ(printed_entries().size(), 1u);
  EXPECT_EQ((*printed_entries()[0].new_value)["auto"], true);
}

TEST_F(PrintSlips, RefusalsComeBeforeAnyRecordIsRead) {
  EXPECT_EQ(print("vehicle", kEntryRef).sentence, "Sign in first.");
  sign_in(kOperator);
  choose_printers(false, nullptr);
  // Neither a printer nor the record is there, and the printer is what the answer names. The next
  // check adds the printer back, and only then is the missing record reported.
  EXPECT_EQ(print("vehicle", "nowhere").sentence, kNoPrinter);
  choose_printers(false);
  EXPECT_EQ(print("weighment", "nowhere").sentence, "This weighment is not on this console.");
  // An unknown kind, a ref that is a number, a missing auto flag and an auto flag given as text.
  // Each has to be refused as a bad request, with nothing printed and nothing recorded.
  for (const json& bad : {json({{"kind", "ticket"}, {"clientRef", kEntryRef}, {"auto", false}}),
                          json({{"kind", "vehicle"}, {"clientRef", 5}, {"auto", false}}),
                          json({{"kind", "vehicle"}, {"clientRef", kEntryRef}}),
                          json({{"kind", "vehicle"}, {"clientRef", kEntryRef}, {"auto", "no"}})}) {
    const auto refused = call("print_slip", bad);
    EXPECT_FALSE(refused.ok) << bad.dump();
    EXPECT_TRUE(refused.sentence.starts_with("The console ")) << refused.sentence;
  }
  EXPECT_TRUE(paper().empty());
  EXPECT_TRUE(printed_entries().empty());
}

// One weighment gives two different papers, by whether its tare is stored yet. Reprints are told
// apart by title as well as ref, so the first ticket after a gross slip is not a reprint.
TEST_F(PrintSlips, GrossSlipAndWeighmentTicketAreFirstPrintsEach) {
  sign_in(kAdmin);
  // Stored with a gross and no tare, which is what makes the first print a gross slip.
  add_weighment({.ref = kWeighRef, .gross = 40230, .gross_checks = R"({"operator":{"name":"Asha"}})"});
  // The screen's figures are never printed: only the stored gross shows.
  ASSERT_TRUE(print("weighment", kWeighRef, false, {{"gross", 99999}}).ok);
  auto lines = lines_of(paper().back());
  EXPECT_EQ(lines[2], "GROSS WEIGHT");
  EXPECT_TRUE(has_line(lines, "40,230 kg"));
  EXPECT_TRUE(has_line(lines, "COME BACK EMPTY FOR THE TARE"));
  // Searches each line, since the figure sent in the context could otherwise turn up in a row that
  // the checks above do not look at.
  for (const auto& line : lines) EXPECT_EQ(line.find("99,999"), std::string::npos) << line;

  // The net is 40230 - 18640.5 = 21589.5, printed as 21,589.50. Decimals appear once a weight has
  // a fraction; the whole gross above printed as 40,230.
  set_tare(kWeighRef, 18640.5, "2026-03-07T10:15:00Z");
  ASSERT_TRUE(print("weighment", kWeighRef).ok);
  lines = lines_of(paper().back());
  EXPECT_EQ(lines[2], "WEIGHMENT TICKET");
  EXPECT_FALSE(has_line(lines, "*** REPRINT ***"));
  EXPECT_TRUE(has_line(lines, "21,589.50 kg"));

  ASSERT_TRUE(print("weighment", kWeighRef).ok);
  EXPECT_EQ(lines_of(paper().back())[3], "*** REPRINT ***");
  const auto entries = printed_entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ((*entries[0].new_value)["title"], "GROSS WEIGHT");
  EXPECT_EQ((*entries[1].new_value)["title"], "WEIGHMENT TICKET");
  EXPECT_EQ((*entries[1].new_value)["reprint"], false);
  // Only the third print repeats a title for this ref: the entries are gross slip, ticket, ticket
  // again.
  EXPECT_EQ((*entries[2].new_value)["reprint"], true);
  EXPECT_EQ((*entries[2].new_value)["slip"], "weighment");
}

TEST_F(PrintSlips, RunPrintsItsLabelsAsOneJob) {
  sign_in(kOperator);
  // Three outputs have to give three labels, each with its own cut, in the order of the array.
  add_unit_action(kRunRef, "run", {{"outputs", json::array({unit(10), unit(20), unit(30)})}});
  const auto answer = print("run", kRunRef, false, {{"lot_code", "LOT-7"}});
  ASSERT_TRUE(answer.ok) << answer.sentence;
  const auto tickets = paper();
  ASSERT_EQ(tickets.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto lines = lines_of(tickets[i]);
    EXPECT_TRUE(tickets[i].cut);
    EXPECT_TRUE(has_line(lines, "UNIT LABEL"));
    EXPECT_TRUE(has_line(lines, "Unit " + std::to_string(i + 1) + " of 3"));
    // The QR adds the unit's number to the run's ref, counted from 1, so the labels of one run can
    // be told apart when scanned.
    EXPECT_TRUE(has_line(lines, "[QR " + std::string(kRunRef) + "/" + std::to_string(i + 1) + "]"));
    EXPECT_TRUE(has_line(lines, "Operator" + std::string(36, ' ') + "Chen"));
  }
  const auto entries = printed_entries();
  // One entry for the job, not one for each label. The reprint check works on the run as a whole.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].new_value->dump(),
            R"({"auto":false,"printer":"Gate printer","reprint":false,"slip":"run","title":"UNIT LABEL"})");

  // A run without outputs is not an error: the command succeeds, the paper gains nothing, and an
  // entry is still recorded. Its title is empty because there is no label to take one from.
  add_unit_action("empty-run", "run", json::object());
  const auto empty = print("run", "empty-run");
  ASSERT_TRUE(empty.ok) << empty.sentence;
  EXPECT_EQ(paper().size(), 3u);  // an empty job prints nothing
  ASSERT_EQ(printed_entries().size(), 2u);
  EXPECT_EQ((*printed_entries()[1].new_value)["title"], "");
}

// Whether a print is a first one depends on the recorded entries, so this walks the cases that
// decide it: a failed job adds none, and a held job adds one when it is taken, not when it comes
// out.
TEST_F(PrintSlips, FailedJobsAreNotRecordedAHeldOneCountsAsPrintedOnce) {
  sign_in(kOperator);
  // This printer goes through the spooler. Its queue is not in the list yet, so opening it fails
  // and the answer carries the spooler's reason.
  choose_printers(false, kQueuePrinter);
  const auto failed = print("vehicle", kEntryRef);
  EXPECT_EQ(failed.sentence, "The printer \"TM-T20\" could not be opened. Check it is installed.");
  EXPECT_TRUE(printed_entries().empty());

  spooler_->queues = {"TM-T20"};
  const auto printed = print("vehicle", kEntryRef);
  ASSERT_TRUE(printed.ok) << printed.sentence;
  EXPECT_EQ(printed.json, "\"Back office\"");
  // The fake spooler also keeps the failed attempt, so the job that was printed is at index 1.
  ASSERT_EQ(spooler_->jobs.size(), 2u);
  EXPECT_EQ(spooler_->jobs[1].bytes.find("*** REPRINT ***"), std::string::npos);  // still a first print
  EXPECT_NE(spooler_->jobs[1].bytes.find(std::string(32, '=')), std::string::npos);  // 58 mm settings
  // 1D 56 is GS V, the cut command, which must be absent for a printer set up without a cutter.
  EXPECT_EQ(spooler_->jobs[1].bytes.find("\x1D\x56"), std::string::npos);             // no cutter
  ASSERT_EQ(printed_entries().size(), 1u);
  EXPECT_EQ((*printed_entries()[0].new_value)["printer"], "Back office");

  // The simulator holds the job back while its paper is out: it counts as printed once, so after
  // the paper came back and the held ticket came out, the next print is a reprint.
  choose_printers(false);
  (void)printers_->set_switches(kTicketPrinter, {.paper_out = true});
  add_weighment({.ref = kWeighRef, .gross = 100});
  const auto held = print("weighment", kWeighRef);
  // Being held is a success for the caller: the answer names the printer as usual, and only the
  // simulator's view shows that the ticket is waiting.
  ASSERT_TRUE(held.ok) << held.sentence;
  EXPECT_EQ(held.json, "\"Gate printer\"");
  EXPECT_EQ(printers_->view(kTicketPrinter).waiting, 1u);
  ASSERT_EQ(printed_entries().size(), 2u);
  // Recorded as a first print while the paper is still out. If recording waited for the release, a
  // second request in the meantime would be taken for a first print too.
  EXPECT_EQ((*printed_entries()[1].new_value)["reprint"], false);
  EXPECT_EQ((*printed_entries()[1].new_value)["title"], "GROSS WEIGHT");
  (void)printers_->set_switches(kTicketPrinter, {});
  EXPECT_EQ(printers_->view(kTicketPrinter).waiting, 0u);
  EXPECT_FALSE(has_line(lines_of(paper().back()), "*** REPRINT ***"));  // the held original came out
  // Releasing the held ticket adds no entry, so one print is not counted twice.
  EXPECT_EQ(printed_entries().size(), 2u);
  ASSERT_TRUE(print("weighment", kWeighRef).ok);
  EXPECT_TRUE(has_line(lines_of(paper().back()), "*** REPRINT ***"));
  ASSERT_EQ(printed_entries().size(), 3u);
  EXPECT_EQ((*printed_entries()[2].new_value)["reprint"], true);
}

// A trace label has no stored record behind it. Its code, trimmed and in capitals, is what the
// entries are kept under, so differences in case or spaces must not make a reprint look like a
// first print.
TEST_F(PrintSlips, TraceLabelKeyedByItsUpperCasedCode) {
  const json label = {{"code", "  tr-9x1 "}, {"lot", "LOT-7"}};
  EXPECT_EQ(call("print_trace_label", {{"label", label}}).sentence, "Sign in first.");
  sign_in(kOperator);
  // No code, a null, a number, spaces only, and a label that is no object. They get one and the
  // same sentence, as each leaves the label without a code to print.
  for (const json& blank : {json({{"lot", "LOT-7"}}), json({{"code", nullptr}}), json({{"code", 42}}),
                            json({{"code", "   "}}), json("TR-9X1")}) {
    EXPECT_EQ(call("print_trace_label", {{"label", blank}}).sentence,
              "This batch has no QR yet; it gets one once its first process reaches Dravenley.")
        << blank.dump();
  }
  // With a good code and no printer the answer is the printer sentence, and the refusal leaves no
  // entry that would turn the next print into a reprint.
  choose_printers(false, nullptr);
  EXPECT_EQ(call("print_trace_label", {{"label", label}}).sentence, kNoPrinter);
  EXPECT_TRUE(printed_entries().empty());

  choose_printers(false);
  const auto first = call("print_trace_label", {{"label", label}});
  ASSERT_TRUE(first.ok) << first.sentence;
  EXPECT_EQ(first.json, "\"Gate printer\"");
  auto lines = lines_of(paper().back());
  EXPECT_EQ(lines[2], "QR LABEL");
  EXPECT_TRUE(has_line(lines, "Trace Code" + std::string(32, ' ') + "TR-9X1"));
  // Without a url the QR holds the cleaned code, not the text as it was sent.
  EXPECT_TRUE(has_line(lines, "[QR TR-9X1]"));
  EXPECT_TRUE(has_line(lines, "Operator" + std::string(36, ' ') + "Chen"));
  EXPECT_FALSE(has_line(lines, "*** REPRINT ***"));

  // The code now comes in lower case without spaces, and it still counts as the same label. When a
  // url is given the QR holds the url instead, and the reprint check does not depend on it.
  ASSERT_TRUE(call("print_trace_label", {{"label", {{"code", "tr-9x1"}, {"url", "https://t.example/a"}}}}).ok);
  lines = lines_of(paper().back());
  EXPECT_EQ(lines[3], "*** REPRINT ***");
  EXPECT_TRUE(has_line(lines, "[QR https://t.example/a]"));

  const auto entries = printed_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].target, "TR-9X1");
  EXPECT_EQ(entries[0].new_value->dump(),
            R"({"auto":false,"printer":"Gate printer","reprint":false,"slip":"trace","title":"QR LABEL"})");
  EXPECT_EQ((*entries[1].new_value)["reprint"], true);
  // A gate pass is not a trace label: its reprint check has its own title.
  EXPECT_FALSE(ticket_printed_before(*store_, "TR-9X1", "GATE PASS"));
  // The title is part of the question asked of the store: the same target answers false for a gate
  // pass and true for a QR label.
  EXPECT_TRUE(ticket_printed_before(*store_, "TR-9X1", "QR LABEL"));
}

// The rule shown above for slips holds for trace labels too: an entry is made only after the
// printer has taken the job.
TEST_F(PrintSlips, FailedTraceLabelLeavesTheNextAFirstPrint) {
  sign_in(kOperator);
  choose_printers(false, kQueuePrinter);
  EXPECT_EQ(call("print_trace_label", {{"label", {{"code", "TR-1"}}}}).sentence,
            "The printer \"TM-T20\" could not be opened. Check it is installed.");
  EXPECT_TRUE(printed_entries().empty());
  spooler_->queues = {"TM-T20"};
  ASSERT_TRUE(call("print_trace_label", {{"label", {{"code", "TR-1"}}}}).ok);
  // The first entry in the list belongs to the second attempt, since the failed one left none.
  EXPECT_EQ((*printed_entries()[0].new_value)["reprint"], false);
}

}  // namespace
}  // namespace printer::tickets

namespace printer::tickets {
namespace {

// "label ... value" across an 80 mm line.
std::string pair80(const std::string& label, const std::string& value) {
  // Label and value together may take at most 48 bytes. Beyond that the unsigned subtraction wraps
  // to a huge count and the string cannot be built. "Lot" and "LOT-7" take 3 + 5, so 40 spaces go
  // between them.
  return label + std::string(48 - label.size() - value.size(), ' ') + value;
}

// Compares the whole label, so a row that is added, lost or moved fails here even where the
// searches for single lines in the other tests would still pass.
TEST_F(PrintSlips, UnitLabelOnTheSimulatorRowByRow) {
  sign_in(kOperator);
  // The net weight is gross less tare less deductions: 25.5 - 0.25 - 0.125 = 25.125. These
  // fractions are exact in binary, so rounding cannot blur the three decimals.
  add_unit_action(kRunRef, "unit",
                  {{"type", "bag"}, {"gross", 25.5}, {"tare", 0.25},
                   {"deductions", json::array({{{"what", "Moisture"}, {"kg", 0.125}}})}});
  // Lot, material and stage come from the context sent with the command, while type and weights
  // come from the stored action.
  ASSERT_TRUE(print("unit", kRunRef, false, {{"lot_code", "LOT-7"}, {"material", "Copper"}, {"stage", "Sorted"}}).ok);
  ASSERT_EQ(paper().size(), 1u);
  const std::string equals(48, '='), dashes(48, '-');
  // Empty strings are rows without text, so the feeds count as well, including the four after the
  // footer. "Unit" shows the stored type "bag" with a capital, and "Reference" is the first eight
  // characters of the ref in capitals.
  const std::vector<std::string> expected = {
      "ACME METALS", "", "UNIT LABEL", equals,
      pair80("Lot", "LOT-7"), pair80("Material", "Copper"), pair80("Stage", "Sorted"), pair80("Unit", "Bag"),
      pair80("Reference", "0190FFEE"), dashes,
      pair80("Weighed", "07 Mar 2026 09:05"), pair80("Console", "Gate 1"), pair80("Operator", "Chen"), dashes,
      "WEIGHT                                        KG",
      "Gross                                     25.500",
      "Tare                                       0.250",
      "Moisture      Deduction                    0.125",
      dashes, "NET WEIGHT", "25.125 kg", "",
      "[QR " + std::string(kRunRef) + "]", equals, "dravenley.com", "", "", "", ""};
  EXPECT_EQ(lines_of(paper()[0]), expected);
}

}  // namespace
}  // namespace printer::tickets
