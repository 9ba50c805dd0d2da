// The ESC/POS renderer: golden bytes of a title-only slip, the test page and the sample ticket on
// both paper widths; the layout rules of every line helper; printable-ASCII replacement; QR
// commands.
#include "printer/escpos.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace printer::escpos {
namespace {

using scale::config::Paper;

// Pins down the bytes the renderer sends to paper. Whole jobs are compared with stored pages or
// with sequences spelled out here, while single lines and QR codes go straight through a
// SlipWriter whose bytes() is read back. Text checks first split a job at its line feeds; many
// byte checks compare a hexadecimal form. The tests share no state, so their order does not
// matter.
std::string golden(const std::string& name) {
  std::ifstream in(std::string(CONSOLE_SOURCE_DIR) + "/tests/printer/golden/" + name, std::ios::binary);
  // EXPECT and not ASSERT, because ASSERT_* needs a function returning void. A missing file then
  // reads as an empty string and the caller goes on.
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bytes as hexadecimal pairs, so a failure shows where they part.
std::string hex(const std::string& bytes) {
  std::string out;
  // Unsigned matters: where char is signed, a byte from 0x80 up would be negative and b >> 4 would
  // index before the table.
  for (unsigned char b : bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
    out += ' ';
  }
  return out;
}

// The text lines of a job (what ends in LF), commands left in place.
std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // What follows the last LF is dropped, so the feed and cut commands that end a job do not appear
  // as a line.
  for (std::size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(bytes.substr(start, end - start));
  }
  return lines;
}

// Date and time are passed in as text, so the pages come out the same on each run.
TEST(Escpos, GoldenPagesAtBothWidths) {
  struct Case {
    std::string file;
    std::string bytes;
  };
  const Case cases[] = {
      {"title_only_58.bin", render_slip(Slip{.title = "WEIGHMENT SLIP"}, Paper::mm58, true)},
      {"title_only_80.bin", render_slip(Slip{.title = "WEIGHMENT SLIP"}, Paper::mm80, true)},
      {"test_page_58.bin", test_page(Paper::mm58, true, "Gate 1", "Gate printer", "07 Mar 2026 11:05")},
      {"test_page_80.bin", test_page(Paper::mm80, true, "Gate 1", "Gate printer", "07 Mar 2026 11:05")},
      {"sample_ticket_58.bin", sample_ticket(Paper::mm58, true, "Gate 1", "07 Mar 2026 11:05")},
      {"sample_ticket_80.bin", sample_ticket(Paper::mm80, true, "Gate 1", "07 Mar 2026 11:05")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(hex(c.bytes), hex(golden(c.file)));
  }
}

TEST(Escpos, TitleOnlySlipSpelledOutAndTheCutOnlyWithTheCutter) {
  const std::string rule(32, '=');
  // The strings carry explicit lengths because they contain zero bytes, where the constructor
  // would otherwise stop; a length must change with its literal. With no notes, the slip still
  // switches to centre and back between the two rules.
  const std::string expected = std::string("\x1B\x40\x1B\x61\x01\x1D\x21\x11", 8) + "GATE PASS\n" +
                               std::string("\x1D\x21\x00\x1B\x61\x00", 6) + rule + "\n" +
                               std::string("\x1B\x61\x01\x1B\x61\x00", 6) + rule + "\n" +
                               std::string("\x1B\x61\x01", 3) + std::string(kFooterAddress) + "\n" +
                               std::string("\x1B\x61\x00\x1B\x64\x04", 6);
  EXPECT_EQ(hex(render_slip(Slip{.title = "GATE PASS"}, Paper::mm58, false)), hex(expected));
  EXPECT_EQ(hex(render_slip(Slip{.title = "GATE PASS"}, Paper::mm58, true)),
            hex(expected + std::string("\x1D\x56\x42\x00", 4)));
}

// Capitals are made before the ASCII mapping: ß becomes SS, where mapping first would have left a
// question mark.
TEST(Escpos, CompanyPrintsInCapitalsBeforeAFeedAndTheTitle) {
  const std::string bytes = render_slip(Slip{.company = "Dravenley straße co", .title = "T"}, Paper::mm58, false);
  const std::string expected_head = std::string("\x1B\x40\x1B\x61\x01\x1B\x45\x01", 8) + "DRAVENLEY STRASSE CO\n" +
                                    std::string("\x1B\x45\x00\x1B\x64\x01\x1D\x21\x11", 9) + "T\n";
  EXPECT_EQ(hex(bytes.substr(0, expected_head.size())), hex(expected_head));
}

TEST(Escpos, EmptySectionsPrintNothingAndOneRuleSeparatesTheOthers) {
  Slip slip{.title = "T"};
  // Empty sections stand first and in the middle, where a rule printed per section would give a
  // leading or a doubled line.
  slip.sections = {{}, {{"Lot", "L-1"}}, {}, {{"Batch", "B-2"}}};
  const auto lines = lines_of(render_slip(slip, Paper::mm58, false));
  const std::string dash(32, '-');
  std::vector<std::string> body;
  for (const auto& line : lines) {
    if (line == dash || line.starts_with("Lot") || line.starts_with("Batch")) body.push_back(line);
  }
  ASSERT_EQ(body.size(), 3u);
  EXPECT_TRUE(body[0].starts_with("Lot"));
  EXPECT_EQ(body[1], dash);
  EXPECT_TRUE(body[2].starts_with("Batch"));
}

// The value ends at the right edge and the label gets what is left after one blank: 32 - 25 - 1 =
// 6, hence "Suppli". push_pair leaves the value whole, so a value of 32 leaves no label and the
// line is 33 long.
TEST(Escpos, LabelValueLines) {
  struct Case {
    const char* name;
    Paper paper;
    std::string label, value, line;
  };
  const Case cases[] = {
      {"fits", Paper::mm58, "Vehicle No.", "TN 01 AB 1234", "Vehicle No.        TN 01 AB 1234"},
      {"label cut for the value", Paper::mm58, "Supplier name", std::string(25, 'v'), "Suppli " + std::string(25, 'v')},
      {"value as wide as the line", Paper::mm58, "Lot", std::string(32, 'v'), " " + std::string(32, 'v')},
      {"80 mm", Paper::mm80, "A", "B", "A" + std::string(46, ' ') + "B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlipWriter out(c.paper);
    out.push_pair(c.label, c.value);
    EXPECT_EQ(out.bytes(), c.line + "\n");
  }
}

// Unlike push_pair alone, render_slip limits the value to the width less 2, so one label character
// and a blank still fit: 1 + 1 + 30 = 32.
TEST(Escpos, SectionValuesAreCutToLeaveOneLabelCharacter) {
  Slip slip{.title = "T"};
  slip.sections = {{{"Material", std::string(40, 'm')}}};
  const auto lines = lines_of(render_slip(slip, Paper::mm58, false));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "M " + std::string(30, 'm')), lines.end());
}

// The second cell starts at column 9 on 58 mm and 14 on 80 mm, counted from 0; a long first cell
// is cut to 8 on 58 mm to keep a blank. The third ends at the right edge and the second gives way
// to it: 32 - 9 - 3 - 1 = 19.
TEST(Escpos, ThreeColumnLines) {
  struct Case {
    const char* name;
    Paper paper;
    std::string first, second, third, line;
  };
  const Case cases[] = {
      {"gross row", Paper::mm58, "Gross", "10:12", "58,870", "Gross    10:12" + std::string(12, ' ') + "58,870"},
      {"long first cell", Paper::mm58, "Certificates", "x", "1", "Certific x" + std::string(21, ' ') + "1"},
      {"second cut before the third", Paper::mm58, "A", std::string(30, 's'), "123",
       "A        " + std::string(19, 's') + " 123"},
      {"80 mm field of 14", Paper::mm80, "Tare", "11:40", "18,640", "Tare" + std::string(10, ' ') + "11:40" + std::string(23, ' ') + "18,640"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlipWriter out(c.paper);
    out.push_columns(c.first, c.second, c.third);
    EXPECT_EQ(out.bytes(), c.line + "\n");
    EXPECT_EQ(c.line.size(), static_cast<std::size_t>(columns(c.paper)));
  }
}

// One mark stands for a whole character, not a byte. Line feeds and control bytes are replaced
// too, so a text cannot end its line early or start a printer command.
TEST(Escpos, EverythingOutsidePrintableAsciiIsOneQuestionMark) {
  struct Case {
    const char* name;
    std::string text, printed;
  };
  const Case cases[] = {
      {"accented letter", "Caf\u00e9", "Caf?"},
      {"numero sign", "\u2116 12", "? 12"},
      {"tab and line feed", "a\tb\nc", "a?b?c"},
      {"delete and a control byte", std::string("\x7F\x01", 2), "??"},
      {"four-byte character", "\U0001F69A!", "?!"},
      {"invalid byte", std::string("a\xFF" "b", 3), "a?b"},
      {"all printable", " ~09AZaz", " ~09AZaz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printable_ascii(c.text), c.printed);
  }
}

TEST(Escpos, CuttingCountsCharactersBeforeTheMapping) {
  // A title of 16 characters fills a double-size line on 58 mm; 18 loses the last two.
  const auto title_line = [](std::string title) { return lines_of(render_slip(Slip{.title = title}, Paper::mm58, false))[0]; };
  // É is two bytes, so this title has 17 bytes but 16 characters; counting bytes would lose the
  // last x.
  EXPECT_TRUE(title_line("\u00c9" + std::string(15, 'x')).ends_with("?" + std::string(15, 'x')));
  EXPECT_TRUE(title_line(std::string(18, 't')).ends_with("\x11" + std::string(16, 't')));
  // A banner too long for the line loses its closing stars.
  Slip slip{.title = "T", .banners = {std::string(30, 'b')}};
  const auto lines = lines_of(render_slip(slip, Paper::mm58, false));
  // Commands end in no LF, so those after the title belong to the banner's line. The opening stars
  // and blank take 4 of 32 columns, leaving 28 letters.
  EXPECT_EQ(lines[1], std::string("\x1D\x21\x00\x1B\x45\x01", 6) + "*** " + std::string(28, 'b'));
}

// The store command's length counts three bytes besides the payload: 20 + 3 = 23, or 0x17.
TEST(Escpos, QrCommands) {
  SlipWriter out(Paper::mm58);
  out.push_qr(std::string(20, 'q'), 4);
  const std::string expected = std::string("\x1D\x28\x6B\x04\x00\x31\x41\x32\x00", 9) +
                               std::string("\x1D\x28\x6B\x03\x00\x31\x43\x04", 8) +
                               std::string("\x1D\x28\x6B\x03\x00\x31\x45\x31", 8) +
                               std::string("\x1D\x28\x6B\x17\x00\x31\x50\x30", 8) + std::string(20, 'q') +
                               std::string("\x1D\x28\x6B\x03\x00\x31\x51\x30", 8);
  EXPECT_EQ(hex(out.bytes()), hex(expected));

  // The length takes two bytes, low first; the payload is mapped to ASCII first.
  SlipWriter wide(Paper::mm80);
  wide.push_qr(std::string(300, 'w') + "\u00e9", 5);
  // The three commands before this one take 9 + 8 + 8 = 25 bytes. The payload is 301 characters
  // once mapped, so the length is 304 = 0x130, sent as 30 01.
  EXPECT_EQ(hex(wide.bytes().substr(25, 8)), hex(std::string("\x1D\x28\x6B\x30\x01\x31\x50\x30", 8)));
  EXPECT_EQ(wide.bytes().substr(33 + 300, 1), "?");

  // A slip's QR code is centred after a feed, module size 4 on 58 mm and 5 on 80 mm.
  for (auto [paper, size] : {std::pair{Paper::mm58, '\x04'}, std::pair{Paper::mm80, '\x05'}}) {
    const std::string bytes = render_slip(Slip{.title = "T", .qr = "CODE"}, paper, false);
    const std::string before = std::string("\x1B\x61\x01\x1B\x64\x01\x1D\x28\x6B\x04\x00\x31\x41\x32\x00", 15) +
                               std::string("\x1D\x28\x6B\x03\x00\x31\x43", 7) + size;
    EXPECT_NE(bytes.find(before), std::string::npos);
  }
}

TEST(Escpos, TableBigValueSignatureAndNotes) {
  Slip slip{.title = "T"};
  slip.table = {{"WEIGHT", "TIME", "KG"}, {"Gross", "10:12", "58,870"}};
  slip.big = BigValue{"NET WEIGHT", "40,230 kg"};
  slip.signature = true;
  slip.notes = {"Thank you"};
  const std::string bytes = render_slip(slip, Paper::mm58, false);
  const std::string dash = std::string(32, '-') + "\n";
  // Bold is switched on for the header row and off after both rows, so the off command appears
  // twice.
  const std::string table = dash + std::string("\x1B\x45\x01", 3) + "WEIGHT   TIME" + std::string(17, ' ') + "KG\n" +
                            std::string("\x1B\x45\x00", 3) + "Gross    10:12" + std::string(12, ' ') + "58,870\n" +
                            std::string("\x1B\x45\x00", 3);
  const std::string big = dash + std::string("\x1B\x61\x01", 3) + "NET WEIGHT\n" +
                          std::string("\x1B\x45\x01\x1D\x21\x11", 6) + "40,230 kg\n" +
                          std::string("\x1D\x21\x00\x1B\x45\x00\x1B\x61\x00", 9);
  const std::string signature = dash + std::string("\x1B\x64\x03\x1B\x61\x01", 6) + std::string(21, '_') + "\n" +
                                "Signature\n" + std::string("\x1B\x61\x00", 3);
  const std::string notes = std::string("\x1B\x61\x01", 3) + "Thank you\n" + std::string("\x1B\x61\x00", 3);
  // One search for the joined parts proves their order and also that no byte stands between them.
  EXPECT_NE(bytes.find(table + big + signature + notes), std::string::npos) << hex(bytes);
}

TEST(Escpos, TestPageRulerAndPaper) {
  const auto lines80 = lines_of(test_page(Paper::mm80, false, "C", "P", "now"));
  // The ruler shows the last digit of a column number counted from 0, so 48 columns end in 7 and
  // 32 columns in 1.
  const std::string ruler80 = std::string("0123456789") + "0123456789" + "0123456789" + "0123456789" + "01234567";
  EXPECT_NE(std::find(lines80.begin(), lines80.end(), ruler80), lines80.end());
  EXPECT_NE(std::find(lines80.begin(), lines80.end(), "Paper" + std::string(23, ' ') + "80 mm, 48 characters"),
            lines80.end());
  const auto lines58 = lines_of(test_page(Paper::mm58, false, "C", "P", "now"));
  EXPECT_NE(std::find(lines58.begin(), lines58.end(), "012345678901234567890123456789" "01"), lines58.end());
}

}  // namespace
}  // namespace printer::escpos
