// The four spreadsheets of the export, byte for byte: the quoting rules, the field rule, the
// photo cell, the weighment numbers and the limits of the two newest-first lists.
#include "databackup/spreadsheets.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "databackup/csv.h"
#include "databackup/fixture.h"

namespace databackup {
namespace {

using namespace databackup_test;

// Compares the export's CSV text with literal expectations, from single cells up to whole files.
// The plain tests run csv_cell, weight_cell and net_cell over tables of inputs. The fixture tests
// insert rows into store_, run spreadsheets on it and compare the result, so column order, row
// order, quoting and line ends are pinned together. The sheets come back in a fixed order:
// entries, movements, weighments, preparation. Expected files are a header constant plus literal
// rows, so a new column needs a matching cell in the rows below.
constexpr const char* kEntriesHeader =
    "Console Reference,Recorded At (UTC),Upload State,Gate Pass,Vehicle Number,Transport Name,Vehicle Type,"
    "Direction,Load Status,Purchase Order,Vendor,Invoice Number,Invoice Weight,Invoice Weight Unit,Waybill Number,"
    "Driver Name,Driver Phone,Delay Reason,Entry Type,Photos\n";
constexpr const char* kMovementsHeader =
    "Console Reference,Vehicle Entry Reference,Vehicle Number,Recorded At (UTC),Upload State,Direction,Purpose,"
    "Load Status,Driver Name,Driver Phone,Invoice Number,Invoice Weight,Invoice Weight Unit,Vendor,Reason,Photos\n";
constexpr const char* kWeighmentsHeader =
    "Console Reference,Vehicle Number,Vehicle Entry,Unit,Gross,Gross Weighed At (UTC),Gross Upload,Tare,"
    "Tare Weighed At (UTC),Tare Upload,Net,Dravenley ID,Cleared At (UTC),Clear Reason,Message\n";
constexpr const char* kPreparationHeader = "Console Reference,Action,Lot,Details,Upload State,Recorded At (UTC),Message\n";

// A quoted cell also has its inner quotes doubled, so a cell of one quote becomes four characters.
// Outer spaces, a tab in the middle, a semicolon and UTF-8 letters pass through unchanged.
TEST(Csv, ACellIsQuotedOnlyForALineBreakAQuoteOrAComma) {
  const struct {
    std::string cell, written;
  } cases[] = {
      {"", ""},
      {"  spaced  ", "  spaced  "},
      {"a,b", "\"a,b\""},
      {"Ravi \"Chotu\", driver", "\"Ravi \"\"Chotu\"\", driver\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"carriage\rreturn", "\"carriage\rreturn\""},
      {"\"", "\"\"\"\""},
      {"tab\tand;semicolon", "tab\tand;semicolon"},
      {"naïve", "naïve"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    EXPECT_EQ(csv_cell(c.cell), c.written);
  }
}

// A text a spreadsheet program would run as a formula is shown as text; a number the console wrote
// in a number column stays a number, a negative one too.
TEST(Csv, FormulaLikeTextIsWrittenAsTextButNumbersStayNumbers) {
  // Text starting with =, +, -, @, a tab or a carriage return gets an apostrophe in front and is
  // quoted even without a comma. The sign matters at the start alone, so a=b-c stays bare. The
  // kind decides between the two -5 rows: text gets the apostrophe, a number does not.
  const struct {
    const char* name;
    std::string cell;
    CellKind kind;
    std::string written;
  } cases[] = {
      {"equals", "=HYPERLINK(\"http://x\")", CellKind::text, "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"plus", "+1+1", CellKind::text, "\"'+1+1\""},
      {"minus", "-2+3", CellKind::text, "\"'-2+3\""},
      {"a negative number typed as text", "-5", CellKind::text, "\"'-5\""},
      {"at", "@SUM(A1:A9)", CellKind::text, "\"'@SUM(A1:A9)\""},
      {"tab", "\t=1", CellKind::text, "\"'\t=1\""},
      {"carriage return", "\r=1", CellKind::text, "\"'\r=1\""},
      {"a formula sign later on", "a=b-c", CellKind::text, "a=b-c"},
      {"a negative net weight", "-5", CellKind::number, "-5"},
      {"a negative decimal", "-1000.25", CellKind::number, "-1000.25"},
      {"an empty number", "", CellKind::number, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(csv_cell(c.cell, c.kind), c.written);
  }
}

// Net is the difference of the decimals as written, not of the doubles: 0.3 - 0.1 in floating
// point gives 0.19999999999999998, yet the cell must read 0.2. The 1e20 row rules out both double
// subtraction, where taking away 1 changes nothing, and 64-bit integers, which cannot hold it.
TEST(WeighmentNumbers, FewestDigitsAndTheExactDecimalNet) {
  const struct {
    double gross, tare;
    const char* gross_cell;
    const char* tare_cell;
    const char* net;
  } cases[] = {
      {1500.3, 500.1, "1500.3", "500.1", "1000.2"},
      {25480, 11260, "25480", "11260", "14220"},
      {1500.5, 0.25, "1500.5", "0.25", "1500.25"},
      {0.3, 0.1, "0.3", "0.1", "0.2"},
      {-3, 2, "-3", "2", "-5"},
      {5, 5, "5", "5", "0"},
      {1e20, 1, "100000000000000000000", "1", "99999999999999999999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gross_cell);
    EXPECT_EQ(weight_cell(c.gross), c.gross_cell);
    EXPECT_EQ(weight_cell(c.tare), c.tare_cell);
    EXPECT_EQ(net_cell(c.gross, c.tare), c.net);
  }
}

class Spreadsheets : public DataFixture {
 protected:
  // Puts the file name in front of the bytes, so one string comparison covers both. The name adds
  // a line, which is why the test of the limits calls spreadsheets directly.
  std::vector<std::string> files() {
    std::vector<std::string> texts;
    for (const auto& sheet : spreadsheets(*store_)) texts.push_back(sheet.name + "\n" + sheet.bytes);
    return texts;
  }
};

TEST_F(Spreadsheets, NoRecordsGiveTheFourHeaders) {
  EXPECT_EQ(files(), (std::vector<std::string>{std::string("vehicle-entries.csv\n") + kEntriesHeader,
                                               std::string("vehicle-movements.csv\n") + kMovementsHeader,
                                               std::string("weighments.csv\n") + kWeighmentsHeader,
                                               std::string("material-preparation.csv\n") + kPreparationHeader}));
}

TEST_F(Spreadsheets, RecordsAreWrittenByTheFieldPhotoAndNumberRules) {
  // Mixes JSON types: null becomes an empty cell, true the word true, and the array its compact
  // JSON [1,2], quoted for the comma. Photos become photos/ plus the file name, joined by a space
  // in list order; the slot is not written.
  Json later = entry_row("e-2", "2024-06-03T10:00:00Z",
                         {{"vehicle_number", "KA01"}, {"driver_name", "Ravi \"Chotu\", driver"}, {"invoice_weight", 12.5},
                          {"load_status", true}, {"vendor_name", nullptr}, {"vehicle_type", Json::array({1, 2})}},
                         Json::array({{{"slot", "front"}, {"file", "a.jpg"}}, {{"slot", "back"}, {"file", "b.jpg"}}}));
  later["gate_pass"] = "GP-9";
  later["state"] = "synced";
  insert("vehicle_entries", later);
  // Inserted second but recorded an hour earlier, so it must come first in the sheet. The row
  // keeps its 20 cells, with those taken from the fields left empty.
  insert("vehicle_entries", entry_row("e-1", "2024-06-03T09:00:00Z", Json::array()));  // fields not an object
  // The vehicle number comes from the entry that entry_ref points to, so KA01 is expected and
  // OTHER in the fields is passed over. With no state given the sheet shows pending. The \n in the
  // raw string is a JSON escape; once parsed it is a real line break, and the cell is quoted.
  insert("vehicle_movements", {{"client_ref", "m-2"}, {"entry_ref", "e-2"}, {"recorded_at", "2024-06-03T12:00:00Z"},
                               {"fields", R"({"direction":"out","vehicle_number":"OTHER","reason":"line1\nline2"})"},
                               {"photos", "[]"}});
  insert("vehicle_movements", {{"client_ref", "m-1"}, {"entry_ref", "e-2"}, {"recorded_at", "2024-06-03T11:00:00Z"},
                               {"fields", R"({"direction":"in"})"}, {"photos", R"([{"slot":"s","file":"m.jpg"}])"},
                               {"state", "failed"}});
  Json tared = weighment_row("w-1", "2024-06-03T09:00:00Z", 1500.3, 500.1);
  tared["details"] = R"({"formatted_vehicle_entry_id":"VE-0001"})";
  tared["server_id"] = "88";
  tared["message"] = "Done, checked";
  insert("weighments", tared);
  // A null tare leaves the tare, its time, its upload state and the net empty. It is not counted
  // as zero, which would give a net of 25480.
  Json open = weighment_row("w-2", "2024-06-03T10:00:00Z", 25480, nullptr);
  // The vehicle entry cell accepts a string, as VE-0001 above; the number 17 gives an empty cell.
  open["details"] = R"({"formatted_vehicle_entry_id":17})";
  open["cleared_at"] = "2024-06-03T10:30:00Z";
  open["clear_reason"] = "wrong vehicle";
  insert("weighments", open);
  // The payload is parsed and written again, not copied: the space goes and the keys come out
  // sorted, a before b. The cell rule then doubles its quotes.
  insert("unit_wall_ops", {{"client_ref", "u-1"}, {"kind", "lot"}, {"lot", ""}, {"payload", R"({"b":2, "a":"x,y"})"},
                           {"created_at", "2024-06-03T09:00:00Z"}});
  insert("unit_wall_ops", {{"client_ref", "u-2"}, {"kind", "unit"}, {"lot", "L-1"}, {"payload", "not json"},
                           {"created_at", "2024-06-03T09:00:00Z"}, {"message", "refused"}, {"state", "failed"}});

  const auto sheets = files();
  ASSERT_EQ(sheets.size(), 4u);
  EXPECT_EQ(sheets[0], std::string("vehicle-entries.csv\n") + kEntriesHeader +
                           "e-1,2024-06-03T09:00:00Z,pending,,,,,,,,,,,,,,,,,\n"
                           "e-2,2024-06-03T10:00:00Z,synced,GP-9,KA01,,\"[1,2]\",,true,,,,12.5,,,"
                           "\"Ravi \"\"Chotu\"\", driver\",,,,photos/a.jpg photos/b.jpg\n");
  EXPECT_EQ(sheets[1], std::string("vehicle-movements.csv\n") + kMovementsHeader +
                           "m-1,e-2,KA01,2024-06-03T11:00:00Z,failed,in,,,,,,,,,,photos/m.jpg\n"
                           "m-2,e-2,KA01,2024-06-03T12:00:00Z,pending,out,,,,,,,,,\"line1\nline2\",\n");
  EXPECT_EQ(sheets[2], std::string("weighments.csv\n") + kWeighmentsHeader +
                           "w-2,KA01AB1234,,kg,25480,2024-06-03T10:00:00Z,synced,,,,,,2024-06-03T10:30:00Z,wrong vehicle,\n"
                           "w-1,KA01AB1234,VE-0001,kg,1500.3,2024-06-03T09:00:00Z,synced,500.1,2024-06-03T09:00:00Z,"
                           "pending,1000.2,88,,,\"Done, checked\"\n");
  // Equal times: the later-inserted row first; a payload that is not JSON is null.
  EXPECT_EQ(sheets[3], std::string("material-preparation.csv\n") + kPreparationHeader +
                           "u-2,unit,L-1,null,failed,2024-06-03T09:00:00Z,refused\n"
                           "u-1,lot,,\"{\"\"a\"\":\"\"x,y\"\",\"\"b\"\":2}\",pending,2024-06-03T09:00:00Z,\n");
}

TEST_F(Spreadsheets, FormulasInRecordsAreShownAsTextAndNegativeWeightsStayNumbers) {
  insert("vehicle_entries", entry_row("e-1", "2024-06-03T09:00:00Z",
                                      {{"vehicle_number", "=1+1"}, {"invoice_weight", -5}, {"driver_phone", "+911234"}},
                                      Json::array()));
  // The JSON type of the field picks the cell kind: the number -5 in e-1 is written bare, while
  // this string "-5" gets the apostrophe.
  insert("vehicle_entries", entry_row("e-2", "2024-06-03T10:00:00Z",
                                      {{"vehicle_number", "KA02"}, {"invoice_weight", "-5"}}, Json::array()));
  // The j delimiter is needed because the text holds a closing bracket followed by a quote, which
  // would end a plain raw string early.
  insert("vehicle_movements", {{"client_ref", "m-1"}, {"entry_ref", "e-2"}, {"recorded_at", "2024-06-03T11:00:00Z"},
                               {"fields", R"j({"reason":"=HYPERLINK(\"http://x\")"})j"}, {"photos", "[]"}});
  Json negative = weighment_row("w-1", "2024-06-03T09:00:00Z", 10, 15);
  negative["clear_reason"] = "@cmd";
  insert("weighments", negative);

  const auto sheets = files();
  ASSERT_EQ(sheets.size(), 4u);
  EXPECT_EQ(sheets[0], std::string("vehicle-entries.csv\n") + kEntriesHeader +
                           "e-1,2024-06-03T09:00:00Z,pending,,\"'=1+1\",,,,,,,,-5,,,,\"'+911234\",,,\n"
                           "e-2,2024-06-03T10:00:00Z,pending,,KA02,,,,,,,,\"'-5\",,,,,,,\n");
  EXPECT_EQ(sheets[1], std::string("vehicle-movements.csv\n") + kMovementsHeader +
                           "m-1,e-2,KA02,2024-06-03T11:00:00Z,pending,,,,,,,,,,\"'=HYPERLINK(\"\"http://x\"\")\",\n");
  EXPECT_EQ(sheets[2], std::string("weighments.csv\n") + kWeighmentsHeader +
                           "w-1,KA01AB1234,,kg,10,2024-06-03T09:00:00Z,synced,15,2024-06-03T09:00:00Z,pending,-5,,,"
                           "\"'@cmd\",\n");
}

TEST_F(Spreadsheets, OnlyTheNewestWeighmentsAndActionsButEveryEntry) {
  // Goes one past each limit: 301 weighments against 300 and 501 actions against 500, so exactly
  // the oldest of each, w-000 and u-000, has to drop out. The 501 entries must all remain.
  for (int i = 0; i < 501; ++i) {
    // Turns i into seconds after midnight, so 500 becomes 00:08:20. Zero padding makes the texts
    // sort in time order, and distinct times leave no ties.
    const std::string at = fmt::format("2024-06-03T{:02}:{:02}:{:02}Z", i / 3600, (i / 60) % 60, i % 60);
    if (i < 301) insert("weighments", weighment_row(fmt::format("w-{:03}", i), at, 1000 + i, nullptr));
    insert("unit_wall_ops", {{"client_ref", fmt::format("u-{:03}", i)}, {"kind", "lot"}, {"lot", "L"}, {"payload", "{}"},
                             {"created_at", at}});
    insert("vehicle_entries", entry_row(fmt::format("e-{:03}", i), at, Json::object()));
  }
  const auto sheets = spreadsheets(*store_);
  // Counts line breaks less the header's, which equals the number of records because no cell here
  // holds a line break.
  const auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n') - 1; };
  EXPECT_EQ(lines(sheets[0].bytes), 501) << "entries are paged, never cut";
  EXPECT_EQ(lines(sheets[2].bytes), 300);
  EXPECT_TRUE(sheets[2].bytes.starts_with(std::string(kWeighmentsHeader) + "w-300,")) << "newest first";
  EXPECT_EQ(sheets[2].bytes.find("w-000,"), std::string::npos);
  EXPECT_EQ(lines(sheets[3].bytes), 500);
  EXPECT_TRUE(sheets[3].bytes.starts_with(std::string(kPreparationHeader) + "u-500,"));
  EXPECT_TRUE(sheets[0].bytes.starts_with(std::string(kEntriesHeader) + "e-000,")) << "oldest first";
  EXPECT_NE(sheets[0].bytes.find("e-500,"), std::string::npos);
}

}  // namespace
}  // namespace databackup
