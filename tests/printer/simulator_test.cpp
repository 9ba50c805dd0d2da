// The on-screen printer simulator: how job bytes read into tickets (the parse table), the paper
// of the last 20 tickets, held and released tickets, the bound on held tickets, and the switches'
// JSON form.
#include "printer/simulator.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "json/read.h"
#include "printer/escpos.h"

namespace printer::simulator {
namespace {

using scale::config::Paper;

// Builds job bytes from numbers, so a zero byte stays in the string: b({0x1D, 'V', 0}) is three
// bytes long. Keeping commands out of string literals also matters because a hex escape takes in
// each hex digit after it, so ESC followed by 'a' could not be written as one literal.
std::string b(std::initializer_list<int> bytes) {
  std::string out;
  for (int v : bytes) out.push_back(static_cast<char>(v));
  return out;
}

// The QR fields stay at their defaults here, and rows are compared whole with ==, so an expected
// text row also demands that the reader left data and size alone.
SimRow text_row(Align align, std::vector<SimRun> runs) { return SimRow{.kind = SimRow::Kind::text, .align = align, .runs = std::move(runs)}; }
SimRow qr_row(Align align, std::string data, std::uint8_t size) {
  return SimRow{.kind = SimRow::Kind::qr, .align = align, .data = std::move(data), .size = size};
}
// The two flags are bold, then large, the order the braced runs below rely on: {"c", true, false}
// is bold and {"ab", false, true} is large.
SimRun plain(std::string text) { return {std::move(text), false, false}; }

// Each case is a job without a cut that must read into exactly one ticket. Bytes the reader has no
// use for do not stop it: they are noted in unknown, in job order, and reading goes on with the
// next byte.
TEST(SimulatorRead, ParseTable) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<SimRow> rows;
    std::vector<std::string> unknown;
  };
  // What a line feed leaves when no text came before it: a row that keeps the current alignment
  // and has no runs. ESC d 3 after "t" gives the row of "t" and two of these, so ending the line
  // counts as the first of the three feeds.
  const SimRow empty_row = text_row(Align::left, {});
  // Runs split on a change of style, not on a command: GS ! 11 then GS ! 01 are both large, so "a"
  // and "b" join as "ab". In the reset case bold is on and off again before "c", so one plain run
  // "abc" remains. The length in GS ( k is low byte first and counts what follows it: 5, 0 covers
  // 31 50 30 and "hi". After an unknown command its parameters are read as ordinary bytes, which
  // is why GS k followed by 'A' notes the command and still prints "A".
  const Case cases[] = {
      {"text and line feed; CR ignored", "ab\r\n", {text_row(Align::left, {plain("ab")})}, {}},
      {"ESC a 49 centres, ESC a 3 gives left", b({0x1B, 'a', 49}) + "c\n" + b({0x1B, 'a', 3}) + "l\n",
       {text_row(Align::center, {plain("c")}), text_row(Align::left, {plain("l")})}, {}},
      {"ESC a 2 right", b({0x1B, 'a', 2}) + "r\n", {text_row(Align::right, {plain("r")})}, {}},
      {"GS ! 11 and GS ! 01 are large, GS ! 22 is not",
       b({0x1D, '!', 0x11}) + "a" + b({0x1D, '!', 0x01}) + "b" + b({0x1D, '!', 0x22}) + "c\n",
       {text_row(Align::left, {{"ab", false, true}, plain("c")})}, {}},
      {"ESC d 3 after text: the row and two empty rows", "t" + b({0x1B, 'd', 3}),
       {text_row(Align::left, {plain("t")}), empty_row, empty_row}, {}},
      {"bold runs", "ab" + b({0x1B, 'E', 1}) + "c" + b({0x1B, 'E', 0}) + "d\n",
       {text_row(Align::left, {plain("ab"), {"c", true, false}, plain("d")})}, {}},
      {"reset keeps the line", "ab" + b({0x1B, 'E', 1, 0x1B, '@'}) + "c\n", {text_row(Align::left, {plain("abc")})}, {}},
      {"QR store, size and print", b({0x1D, '(', 'k', 5, 0, 0x31, 0x50, 0x30, 'h', 'i'}) +
                                       b({0x1B, 'a', 1, 0x1D, '(', 'k', 3, 0, 0x31, 0x43, 5}) +
                                       b({0x1D, '(', 'k', 3, 0, 0x31, 0x51, 0x30}),
       {qr_row(Align::center, "hi", 5)}, {}},
      {"QR print before any store", b({0x1D, '(', 'k', 3, 0, 0x31, 0x51, 0x30}), {qr_row(Align::left, "", 6)}, {}},
      {"QR print ends the line first", "x" + b({0x1D, '(', 'k', 3, 0, 0x31, 0x51, 0x30}),
       {text_row(Align::left, {plain("x")}), qr_row(Align::left, "", 6)}, {}},
      {"ESC R 0: the command, then the parameter byte", "x" + b({0x1B, 'R', 0}) + "\n",
       {text_row(Align::left, {plain("x")})}, {"<ESC 52>", "<00>"}},
      {"tab, byte 80, GS k", "\t" + b({0x80, 0x1D, 'k', 'A'}) + "\n", {text_row(Align::left, {plain("A")})},
       {"<09>", "<80>", "<GS 6B>"}},
      {"status request prints nothing", "a" + b({0x10, 0x04, 1}) + "b\n", {text_row(Align::left, {plain("ab")})}, {}},
      {"DLE not followed by EOT", "a" + b({0x10, 'x'}) + "\n", {text_row(Align::left, {plain("ax")})}, {"<10>"}},
      {"ignored commands with a parameter", "a" + b({0x1B, '!', 8, 0x1B, 't', 0, 0x1D, 'h', 50, 0x1D, 'w', 2}) + "\n",
       {text_row(Align::left, {plain("a")})}, {}},
      {"ESC at the very end", "a\n" + b({0x1B}), {text_row(Align::left, {plain("a")})}, {"<1B>"}},
      {"ESC E at the very end", "a\n" + b({0x1B, 'E'}), {text_row(Align::left, {plain("a")})}, {"<ESC 45>"}},
      {"GS at the very end", "a\n" + b({0x1D}), {text_row(Align::left, {plain("a")})}, {"<1D>"}},
      {"GS with one byte after it", "a\n" + b({0x1D, 0x00}), {text_row(Align::left, {plain("a")})}, {"<1D>", "<00>"}},
      {"GS ( not followed by k", "a\n" + b({0x1D, '(', 0x01, 0, 0}), {text_row(Align::left, {plain("a")})},
       {"<GS 28>", "<01>", "<00>", "<00>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole job is read in one call, so a command broken off at the end of the bytes is noted
    // in unknown and not kept for a later job.
    const auto tickets = read_job(c.bytes);
    // ASSERT and not EXPECT, because the checks below index tickets[0], which must exist.
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0].rows, c.rows);
    EXPECT_EQ(tickets[0].unknown, c.unknown);
    // No case holds a GS V, so the one ticket comes from the rows left at the end of the job, and
    // such a ticket is not marked as cut.
    EXPECT_FALSE(tickets[0].cut);
  }
}

// A cut closes the current ticket, even one without rows. What is left at the end of the job
// becomes a last, uncut ticket only if it has rows.
TEST(SimulatorRead, TicketsPerCut) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::pair<std::size_t, bool>> tickets;  // rows, cut
  };
  // The same slip is rendered with and without the cutter. Both must give 8 rows, so the flag may
  // change how the ticket ends but not how many rows the paper shows.
  const std::string slip_cut = escpos::render_slip(escpos::Slip{.title = "T"}, Paper::mm58, true);
  const std::string slip_plain = escpos::render_slip(escpos::Slip{.title = "T"}, Paper::mm58, false);
  // A job of notes alone gives no ticket, while a cut alone gives one with 0 rows. The cut forms
  // 0x41 and 0x42 carry one more byte, and that byte adds no rows: "a", a cut with 3, then "b" is
  // one cut ticket of 1 row and one uncut ticket of 1 row.
  const Case cases[] = {
      {"empty job", "", {}},
      {"only notes", b({0x09}), {}},
      {"only a cut", b({0x1D, 'V', 0}), {{0, true}}},
      {"slip with the cutter", slip_cut, {{8, true}}},
      {"slip without the cutter", slip_plain, {{8, false}}},
      {"two cuts after a slip", slip_cut + b({0x1D, 'V', 0x42, 0}), {{8, true}, {0, true}}},
      {"rows after the last cut", "a\n" + b({0x1D, 'V', 0x41, 3}) + "b\n", {{1, true}, {1, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tickets = read_job(c.bytes);
    // The sizes must match before the loop, which indexes both lists by k. For the jobs without
    // tickets this is the whole check, as the loop then has no turns.
    ASSERT_EQ(tickets.size(), c.tickets.size());
    for (std::size_t k = 0; k < tickets.size(); ++k) {
      EXPECT_EQ(tickets[k].rows.size(), c.tickets[k].first);
      EXPECT_EQ(tickets[k].cut, c.tickets[k].second);
    }
  }
}

// Runs the slip renderer and the reader against each other, so a command added to one and not
// known to the other shows up here.
TEST(SimulatorRead, RenderedSlipReadsBackAsStyledRows) {
  // The company is given in mixed case because the renderer prints it in capitals. The title and
  // the banner text come out as given, the banner with stars around it.
  escpos::Slip slip{.company = "Acme", .title = "GATE PASS", .banners = {"REPRINT"}, .qr = "CODE-1"};
  const auto tickets = read_job(escpos::render_slip(slip, Paper::mm80, true));
  ASSERT_EQ(tickets.size(), 1u);
  const auto& rows = tickets[0].rows;
  // Guards the fixed indexes 0 to 3 below.
  ASSERT_GE(rows.size(), 6u);
  EXPECT_EQ(rows[0], text_row(Align::center, {{"ACME", true, false}}));
  EXPECT_EQ(rows[1], text_row(Align::center, {}));  // the feed after the company
  // The title is large without being bold, while the company and the banner are bold without being
  // large, so mixing up the two flags fails here.
  EXPECT_EQ(rows[2], text_row(Align::center, {{"GATE PASS", false, true}}));
  EXPECT_EQ(rows[3], text_row(Align::center, {{"*** REPRINT ***", true, false}}));
  // The QR row is looked up by kind, since its position depends on how many rows the renderer puts
  // before it.
  const auto qr = std::find_if(rows.begin(), rows.end(), [](const SimRow& row) { return row.kind == SimRow::Kind::qr; });
  ASSERT_NE(qr, rows.end());
  // Size 5 differs from the 6 a QR gets when no size was sent, so this also shows that the
  // renderer's size command was read.
  EXPECT_EQ(*qr, qr_row(Align::center, "CODE-1", 5));
  // An empty list means that the reader knew each command the renderer used for this slip.
  EXPECT_TRUE(tickets[0].unknown.empty());
}

// The length in a QR command comes from the job and may be larger than the bytes that are left.
// The reader has to stop at the end of the job and still return the rows it already has.
TEST(SimulatorRead, QrLengthPastTheEndIsClamped) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<SimRow> rows;
  };
  // In the first case the print comes before the long store, so its row shows the state at that
  // moment: no data and size 6. In the second, 9 bytes are declared and two are there, so the size
  // value itself is absent and only the row of "a" is left. In the third, 40 declared bytes take
  // in "ab" and its line feed as QR data, so no text row is made.
  const Case cases[] = {
      // A store declaring 0xFFFF bytes with two there: the two are the data, nothing past them.
      {"store runs past the end", b({0x1D, '(', 'k', 3, 0, 0x31, 0x51, 0x30}) + b({0x1D, '(', 'k', 0xFF, 0xFF, 0x31, 0x50, 0x30, 'o', 'k'}),
       {qr_row(Align::left, "", 6)}},
      {"size with only the header", "a\n" + b({0x1D, '(', 'k', 9, 0, 0x31, 0x43}), {text_row(Align::left, {plain("a")})}},
      {"declared length swallows the rest", b({0x1D, '(', 'k', 40, 0, 0x31, 0x50, 0x30}) + "ab\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tickets = read_job(c.bytes);
    // An empty list in the table stands for no ticket at all, not for a ticket without rows, so
    // there is nothing to index and the loop moves on.
    if (c.rows.empty()) {
      EXPECT_TRUE(tickets.empty());
      continue;
    }
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0].rows, c.rows);
  }
  // A store declaring more than the job holds takes what is there and ends the job.
  const auto stored = read_job(b({0x1D, '(', 'k', 0x10, 0, 0x31, 0x50, 0x30, 'x', 'y'}));
  // 0x10 declares 16 bytes and 5 are there. Storing QR data puts nothing on the paper by itself,
  // so the job ends without a ticket.
  EXPECT_TRUE(stored.empty());
}

TEST(Printers, KeepsTheLastTwentyTicketsAndCountsOn) {
  Printers printers;
  // One job more than the paper keeps. Ids start at 1, so job k gets id k + 1 and the last one
  // gets 21.
  for (int k = 0; k < 21; ++k) {
    const auto outcome = printers.receive("p1", "Gate", Paper::mm58, "t" + std::to_string(k) + "\n", "now");
    ASSERT_EQ(outcome->printed.size(), 1u);
    EXPECT_EQ(outcome->printed[0].id, static_cast<std::uint64_t>(k + 1));
  }
  const auto view = printers.view("p1");
  ASSERT_EQ(view.printed.size(), 20u);
  // The oldest ticket, id 1, has left the paper. The rest run from oldest to newest, 2 to 21.
  EXPECT_EQ(view.printed.front().id, 2u);
  EXPECT_EQ(view.printed.back().id, 21u);
  // The counter is shared by every printer.
  EXPECT_EQ(printers.receive("p2", "Yard", Paper::mm80, "x\n", "now")->printed[0].id, 22u);
}

// Walks one printer from two faults to one to none. Tickets may come out only at the last step,
// and in the order they were received.
TEST(Printers, HeldTicketsAreReleasedInOrderWhenNoFaultIsLeft) {
  Printers printers;
  // Switches can be set for an id that has had no job yet. The call returns what it released, here
  // nothing.
  EXPECT_TRUE(printers.set_switches("p1", {.offline = true, .cover_open = true}).printed.empty());
  auto first = printers.receive("p1", "Gate", Paper::mm58, "one\n", "t1");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(first->printed.empty());
  EXPECT_EQ(first->waiting, 1u);
  // Both faults are on, and only one is named: an open cover goes before being offline.
  EXPECT_EQ(first->problem, "the cover is open");
  EXPECT_EQ(printers.receive("p1", "Gate", Paper::mm58, "two\n", "t2")->waiting, 2u);

  // The call replaces the whole set of switches. Leaving cover_open out turns it off, so the fault
  // that is left is the offline one and both tickets stay held.
  const auto cover_shut = printers.set_switches("p1", {.offline = true});
  EXPECT_TRUE(cover_shut.printed.empty());
  EXPECT_EQ(cover_shut.waiting, 2u);
  EXPECT_EQ(cover_shut.problem, "it is offline");

  const auto released = printers.set_switches("p1", {});
  ASSERT_EQ(released.printed.size(), 2u);
  EXPECT_EQ(released.printed[0].rows[0].runs[0].text, "one");
  EXPECT_EQ(released.printed[1].rows[0].runs[0].text, "two");
  EXPECT_EQ(released.waiting, 0u);
  EXPECT_EQ(released.problem, std::nullopt);
  // Released tickets are handed back to the caller and also put on the paper, so a later view
  // shows them and none is waiting.
  EXPECT_EQ(printers.view("p1").printed.size(), 2u);
  EXPECT_EQ(printers.view("p1").waiting, 0u);
}

TEST(Printers, FaultOrderAndPaperLowAlone) {
  struct Case {
    Switches switches;
    std::optional<std::string_view> problem;
    bool online;
  };
  // When several faults are on, an open cover is named before missing paper, and missing paper
  // before offline. Low paper is no fault: alone it gives no problem and the printer stays online.
  const Case cases[] = {
      {{}, std::nullopt, true},
      {{.paper_low = true}, std::nullopt, true},
      {{.offline = true}, "it is offline", false},
      {{.offline = true, .paper_out = true}, "it is out of paper", false},
      {{.offline = true, .cover_open = true, .paper_out = true}, "the cover is open", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.switches.problem(), c.problem);
    const auto status = status_of(c.switches);
    // The simulator answers a status request even while its offline switch is on. The switch shows
    // in online, not in answered.
    EXPECT_TRUE(status.answered);
    // Online is false in each row that has a problem, so it follows the faults as a whole.
    EXPECT_EQ(status.online, c.online);
    EXPECT_EQ(status.paper_low, c.switches.paper_low);
    EXPECT_EQ(status.cover_open, c.switches.cover_open);
    EXPECT_FALSE(status.error);
  }
}

// The paper keeps 20 tickets, but that limit must not apply to the held ones. 22 are held here,
// two more than the paper would keep.
TEST(Printers, NoHeldTicketIsLost) {
  Printers printers;
  (void)printers.set_switches("p1", {.cover_open = true});
  for (std::size_t k = 0; k < 22; ++k) {
    const auto outcome = printers.receive("p1", "Gate", Paper::mm58, "t" + std::to_string(k) + "\n", "now");
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(outcome->waiting, k + 1);
  }
  EXPECT_EQ(printers.view("p1").waiting, 22u);
  const auto released = printers.set_switches("p1", {});
  // The outcome of the release carries the full 22, though the paper checked below keeps only the
  // newest of them.
  ASSERT_EQ(released.printed.size(), 22u);
  for (std::size_t k = 0; k < 22; ++k) EXPECT_EQ(released.printed[k].rows[0].runs[0].text, "t" + std::to_string(k));
  EXPECT_EQ(printers.view("p1").printed.size(), kKeptTickets);  // the paper shows the last twenty
}

TEST(Printers, PastTheHeldBoundANewJobIsRefusedAndNoOldOneDropped) {
  Printers printers;
  (void)printers.set_switches("p1", {.paper_out = true});
  // Stops one short of the bound. With k + 1 in the condition the loop runs kHeldLimit - 1 times,
  // leaving room for exactly one ticket.
  for (std::size_t k = 0; k + 1 < kHeldLimit; ++k) ASSERT_TRUE(printers.receive("p1", "Gate", Paper::mm58, "t\n", "now"));
  // A job of two tickets would pass the bound; one of one fills it.
  const std::string two = "a\n" + b({0x1D, 'V', 0}) + "b\n";
  // The count in the sentence is what is held now, without the refused job, and the reason is the
  // same text as the outcome's problem.
  const std::string refused =
      fmt::format("Gate is holding {} tickets because it is out of paper. Put that right before printing more.",
                  kHeldLimit - 1);
  // A job is taken whole or not at all. Its first ticket would still fit, but holding it alone
  // would split the job.
  EXPECT_EQ(printers.receive("p1", "Gate", Paper::mm58, two, "now").error(), refused);
  const auto last = printers.receive("p1", "Gate", Paper::mm58, "last\n", "now");
  ASSERT_TRUE(last.has_value()) << last.error();
  // Reaching the bound is allowed, passing it is not. This also shows that the refused job left
  // nothing behind, since one more ticket still fits.
  EXPECT_EQ(last->waiting, kHeldLimit);
  EXPECT_FALSE(printers.receive("p1", "Gate", Paper::mm58, "more\n", "now").has_value());
  // Refused jobs used no ticket number, and every held ticket comes out.
  const auto released = printers.set_switches("p1", {});
  ASSERT_EQ(released.printed.size(), kHeldLimit);
  EXPECT_EQ(released.printed.front().id, 1u);
  // Ids run from 1 to kHeldLimit without a gap. Had the refused job of two tickets used numbers,
  // the last id would be higher.
  EXPECT_EQ(released.printed.back().id, kHeldLimit);
  EXPECT_EQ(released.printed.back().rows[0].runs[0].text, "last");
}

// A printer id has two separate states, one for simulated jobs and one for copies. The steps leave
// the simulated side with two printed tickets and one held, so a mix-up with the copies would show
// in either list.
TEST(Printers, ARealPrintersCopiesAreItsOwnPaperAndNeverHeld) {
  Printers printers;
  (void)printers.set_switches("p1", {.cover_open = true, .paper_low = true});
  ASSERT_TRUE(printers.receive("p1", "Gate", Paper::mm58, "held\n", "now"));
  (void)printers.set_switches("p1", {.paper_low = true});
  // Turning the cover switch off has just released "held". Paper low stays on and is no fault, so
  // this job prints at once.
  ASSERT_TRUE(printers.receive("p1", "Gate", Paper::mm58, "simulated\n", "now"));
  (void)printers.set_switches("p1", {.cover_open = true});
  ASSERT_TRUE(printers.receive("p1", "Gate", Paper::mm58, "held again\n", "now"));

  // The same id as a real printer: its copies print at once whatever the simulator's switches.
  const auto copy = printers.receive("p1", "Gate", Paper::mm58, "copy\n", "now", Source::copy);
  ASSERT_TRUE(copy.has_value()) << copy.error();
  ASSERT_EQ(copy->printed.size(), 1u);
  // The simulator side has one ticket waiting under the same id, and the copy's outcome must not
  // count it.
  EXPECT_EQ(copy->waiting, 0u);
  EXPECT_EQ(copy->problem, std::nullopt);
  const auto copies = printers.view("p1", Source::copy);
  ASSERT_EQ(copies.printed.size(), 1u);
  EXPECT_EQ(copies.printed[0].rows[0].runs[0].text, "copy");
  EXPECT_EQ(copies.waiting, 0u);
  // The view of the copies shows default switches although the cover switch of this id is on.
  EXPECT_EQ(copies.switches, Switches{});
  EXPECT_TRUE(copies.status.online);

  // The simulator's own paper and held ticket are untouched by the copies.
  const auto own = printers.view("p1");
  EXPECT_EQ(own.waiting, 1u);
  ASSERT_EQ(own.printed.size(), 2u);
  EXPECT_EQ(own.printed[0].rows[0].runs[0].text, "held");
  EXPECT_EQ(own.printed[1].rows[0].runs[0].text, "simulated");
  EXPECT_TRUE(own.switches.cover_open);
  const auto released = printers.set_switches("p1", {});
  // Only "held again" comes out. "held" was released earlier and must not be printed a second
  // time.
  ASSERT_EQ(released.printed.size(), 1u);
  EXPECT_EQ(released.printed[0].rows[0].runs[0].text, "held again");
}

TEST(Printers, ViewOfAnUnknownIdIsEmptyAndJsonKeepsItsKeyOrder) {
  Printers printers;
  // Compares the dumped text and not parsed JSON, so the order of the keys is part of the check.
  // An id without a state reads as a ready printer with nothing on its paper.
  EXPECT_EQ(printers.view("nobody").to_json().dump(),
            R"({"switches":{"offline":false,"cover_open":false,"paper_out":false,"paper_low":false},)"
            R"("status":{"answered":true,"online":true,"cover_open":false,"paper_out":false,"paper_low":false,"error":false},)"
            R"("waiting":0,"printed":[]})");
  // "B" has no line feed, so the QR print ends its row. The tab after the QR is only noted, and
  // the cut closes the ticket, giving two rows, one unknown entry and cut set.
  const auto outcome = *printers.receive("p1", "Gate", Paper::mm58,
                                        b({0x1B, 'E', 1}) + "B" + b({0x1D, '(', 'k', 3, 0, 0x31, 0x51, 0x30, 0x09}) +
                                            b({0x1D, 'V', 0}),
                                        "07 Mar 2026 11:05");
  // With no fault the problem key is still there, as null, and 58 mm paper is reported with its 32
  // columns.
  EXPECT_EQ(outcome.to_json().dump(),
            R"({"printed":[{"id":1,"printer":"Gate","paper":"58","columns":32,"rows":[)"
            R"({"kind":"text","align":"left","runs":[{"text":"B","bold":true,"large":false}]},)"
            R"({"kind":"qr","align":"left","data":"","size":6}],)"
            R"("cut":true,"received_at":"07 Mar 2026 11:05","unknown":["<09>"]}],"waiting":0,"problem":null})");
}

TEST(Switches, ReadFromObjectOrArray) {
  struct Case {
    const char* name;
    std::string text;
    // No value here means that the text must be refused, and then fault holds a piece of the
    // expected error.
    std::optional<Switches> read;
    std::string fault = "";
  };
  // Array elements stand for offline, cover_open, paper_out and paper_low in that order, and a
  // shorter array leaves the rest off: [true,false,true] is offline and out of paper. In an object
  // an unknown key is ignored, but a known key with a number is refused and not read as true or
  // false.
  const Case cases[] = {
      {"object", R"({"cover_open":true,"other":1})", Switches{.cover_open = true}},
      {"empty object", "{}", Switches{}},
      {"array", "[true,false,true]", Switches{.offline = true, .paper_out = true}},
      {"array of four", "[false,false,false,true]", Switches{.paper_low = true}},
      {"array of five", "[false,false,false,false,false]", std::nullopt, "fewer elements in array"},
      {"string", R"("on")", std::nullopt, "expected struct Switches"},
      {"number in a key", R"({"offline":1})", std::nullopt, "expected a boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = json::read_text<Switches>(c.text);
    if (c.read) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, *c.read);
    } else {
      ASSERT_FALSE(read);
      // Looks for a piece of the message only, so the reader may add details around it without
      // breaking this test.
      EXPECT_NE(read.error().find(c.fault), std::string::npos) << read.error();
    }
  }
}

}  // namespace
}  // namespace printer::simulator
