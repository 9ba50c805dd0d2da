/*
 * Builds whole ESC/POS jobs as byte strings. Each page builder makes one SlipWriter, resets the
 * printer with ESC @, appends commands and text in print order and moves the finished bytes out.
 * Text is decoded to scalar values before it is cut or padded, then mapped to one ASCII byte each,
 * so the counts match printed columns. Bold, size and alignment are printer modes that hold until
 * another command changes them, so a mode left on reaches the lines after it.
 */
#include "printer/escpos.h"

#include <algorithm>

#include <fmt/format.h>

#include "util/text.h"

namespace printer::escpos {
namespace {

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t GS = 0x1D;
constexpr char32_t kInvalid = 0xFFFD;

// The Unicode scalar values of `text`; an invalid UTF-8 byte becomes one U+FFFD.
std::u32string chars_of(std::string_view text) {
  std::u32string out;
  // An upper bound: each pass consumes at least one byte and appends one character.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    // The high bits of the lead byte give the sequence length. A stray continuation byte (0x80 to
    // 0xBF) or a lead from 0xF8 up gives 0, which marks it invalid.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    char32_t value = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    // A sequence running past the end of the text is invalid, which also keeps the loop below from
    // reading beyond it.
    bool valid = length != 0 && pos + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[pos + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes (0x03 << 6) | 0x29
      // = 0xE9.
      value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are invalid too.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // The least value is indexed by sequence length, so C0 80, two bytes decoding to 0, fails
    // against 0x80.
    if (valid && (value < kLeast[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)) valid = false;
    if (!valid) {
      out.push_back(kInvalid);
      // Step over one byte only, so the bytes after a bad lead are tried again as leads: E2 82 41
      // gives two U+FFFD and then "A".
      ++pos;
      continue;
    }
    out.push_back(value);
    pos += length;
  }
  return out;
}

std::string ascii_of(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  // Line feeds and ESC inside a text also become "?", so a value cannot end its line early or
  // start a printer command.
  for (char32_t c : chars) out.push_back(c >= 32 && c <= 126 ? static_cast<char>(c) : '?');
  return out;
}

// The first `count` characters (all of them when fewer); a negative count gives none.
std::u32string_view cut(std::u32string_view chars, int count) {
  // Without the clamp a negative count would turn into a huge size and keep the whole text. The
  // result is a view, so the string behind `chars` must outlive it.
  return chars.substr(0, static_cast<std::size_t>(std::max(count, 0)));
}

std::string cut_text(std::string_view text, int count) { return ascii_of(cut(chars_of(text), count)); }

int length_of(std::u32string_view chars) { return static_cast<int>(chars.size()); }

}  // namespace

int paper_code(Paper paper) { return paper == Paper::mm58 ? 0 : 1; }

int columns(Paper paper) { return paper_code(paper) * 16 + 32; }

std::string printable_ascii(std::string_view text) { return ascii_of(chars_of(text)); }

// Bytes go in unmapped, unlike text, which passes through the ASCII mapping first.
void SlipWriter::command(std::initializer_list<std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) bytes_.push_back(static_cast<char>(b));
}

void SlipWriter::push_line(std::string_view text) {
  bytes_ += printable_ascii(text);
  bytes_.push_back('\n');
}

void SlipWriter::push_pair(std::string_view label, std::string_view value) {
  const std::u32string label_chars = chars_of(label);
  const std::u32string value_chars = chars_of(value);
  // One column is held back for the space. On 32 columns an 11-character value leaves room for 20
  // label characters; a 10-character label is kept whole and the gap becomes 32 - 21 = 11.
  const auto kept = cut(label_chars, columns() - length_of(value_chars) - 1);
  // A value of 32 or more characters on 32-column paper leaves no label, but the minimum of one
  // space still applies, so the line overruns the paper width. Callers that need one line must cut
  // the value first.
  const int gap = std::max(columns() - (length_of(kept) + length_of(value_chars)), 1);
  bytes_ += ascii_of(kept);
  bytes_.append(static_cast<std::size_t>(gap), ' ');
  bytes_ += ascii_of(value_chars);
  bytes_.push_back('\n');
}

void SlipWriter::push_columns(std::string_view first, std::string_view second, std::string_view third) {
  // Integer division gives 9 characters on 32 columns and 14 on 48.
  const int field = columns() * 3 / 10;
  const std::u32string third_chars = chars_of(third);
  const std::u32string first_chars = chars_of(first);
  // Keeping at most field - 1 characters leaves at least one space before the second column.
  const auto first_kept = cut(first_chars, field - 1);
  const std::u32string second_chars = chars_of(second);
  // What remains after the first field, the third text and one space. With a third text of 6
  // characters on 32 columns that is 32 - 9 - 6 - 1 = 16.
  const auto second_kept = cut(second_chars, columns() - field - length_of(third_chars) - 1);
  std::string line = ascii_of(first_kept);
  line.append(static_cast<std::size_t>(field - length_of(first_kept)), ' ');
  line += ascii_of(second_kept);
  const int written = field + length_of(second_kept);
  // For "Gross", "10:12", "58,870" on 32 columns, 9 + 5 = 14 are written, so 12 spaces put the
  // last digit in column 32. The minimum of 1 matters once the third text has squeezed out the
  // second.
  line.append(static_cast<std::size_t>(std::max(columns() - (written + length_of(third_chars)), 1)), ' ');
  line += ascii_of(third_chars);
  bytes_ += line;
  bytes_.push_back('\n');
}

void SlipWriter::push_qr(std::string_view payload, std::uint8_t module_size) {
  std::string data = printable_ascii(payload);
  if (data.size() > kLargestQrPayload) data.resize(kLargestQrPayload);
  // The length field also counts the three bytes 31 50 30 that stand before the data.
  const std::size_t stored = data.size() + 3;
  // The two bytes after "k" give the number of bytes that follow, low byte first, so they must
  // change with the argument list. The settings and the data go out before the print command,
  // which prints what has been stored.
  command({GS, '(', 'k', 0x04, 0x00, 0x31, 0x41, 0x32, 0x00});
  command({GS, '(', 'k', 0x03, 0x00, 0x31, 0x43, module_size});
  command({GS, '(', 'k', 0x03, 0x00, 0x31, 0x45, 0x31});
  // An 11-character payload stores 14, sent as 0E 00. The largest allowed payload gives 65,535,
  // sent as FF FF, the most two bytes can hold.
  command({GS, '(', 'k', static_cast<std::uint8_t>(stored & 0xFF), static_cast<std::uint8_t>(stored >> 8), 0x31, 0x50,
           0x30});
  bytes_ += data;
  command({GS, '(', 'k', 0x03, 0x00, 0x31, 0x51, 0x30});
}

void SlipWriter::push_footer() {
  command({ESC, 'a', 0x01});
  push_line(kFooterAddress);
  command({ESC, 'a', 0x00});
}

void SlipWriter::push_rule(char mark) { push_line(std::string(static_cast<std::size_t>(columns()), mark)); }

namespace {

void init(SlipWriter& out) { out.command({ESC, '@'}); }
void align(SlipWriter& out, bool centre) { out.command({ESC, 'a', static_cast<std::uint8_t>(centre ? 0x01 : 0x00)}); }
void bold(SlipWriter& out, bool on) { out.command({ESC, 'E', static_cast<std::uint8_t>(on ? 0x01 : 0x00)}); }
// 0x11 doubles both width and height, so large text fits only half the usual characters on a line.
void large(SlipWriter& out, bool on) { out.command({GS, '!', static_cast<std::uint8_t>(on ? 0x11 : 0x00)}); }
void feed(SlipWriter& out, std::uint8_t lines) { out.command({ESC, 'd', lines}); }

// ESC d 04, then the partial cut when the printer has a cutter.
void finish(SlipWriter& out, bool cutter) {
  feed(out, 4);
  if (cutter) out.command({GS, 'V', 0x42, 0x00});
}

// Leaves centring on; the caller must set the alignment it needs next. The line is 21 underscores
// on 32 columns and 32 on 48.
void signature_block(SlipWriter& out) {
  feed(out, 3);
  align(out, true);
  out.push_line(std::string(static_cast<std::size_t>(out.columns() * 2 / 3), '_'));
  out.push_line("Signature");
}

}  // namespace

std::string render_slip(const Slip& slip, Paper paper, bool cutter) {
  SlipWriter out(paper);
  const int width = out.columns();
  init(out);
  align(out, true);
  if (!slip.company.empty()) {
    bold(out, true);
    out.push_line(cut_text(util::to_upper(slip.company), width));
    bold(out, false);
    feed(out, 1);
  }
  large(out, true);
  // Half the columns, 16 or 24 characters, because each one prints double width.
  out.push_line(cut_text(slip.title, width / 2));
  large(out, false);
  for (const std::string& banner : slip.banners) {
    bold(out, true);
    // The cut counts the asterisks too. They and their spaces take 8 characters, so on 32 columns
    // a banner over 24 characters starts to lose its closing marks.
    out.push_line(cut_text(fmt::format("*** {} ***", banner), width));
    bold(out, false);
  }
  align(out, false);
  out.push_rule('=');

  bool first_section = true;
  for (const auto& section : slip.sections) {
    // Skipped before the flag is touched, so an empty section adds no rule and does not count as
    // the first.
    if (section.empty()) continue;
    if (!first_section) out.push_rule('-');
    first_section = false;
    // Cutting the value to width - 2 always leaves room for one label character and one space, so
    // the pair stays within the line.
    for (const SlipRow& row : section) out.push_pair(row.label, cut_text(row.value, width - 2));
  }
  if (!slip.table.empty()) {
    out.push_rule('-');
    for (std::size_t k = 0; k < slip.table.size(); ++k) {
      bold(out, k == 0);
      out.push_columns(slip.table[k][0], slip.table[k][1], slip.table[k][2]);
    }
    // Needed for a table with only its heading row, where no later row has switched bold off.
    bold(out, false);
  }
  if (slip.big) {
    out.push_rule('-');
    align(out, true);
    out.push_line(cut_text(slip.big->caption, width));
    bold(out, true);
    large(out, true);
    out.push_line(cut_text(slip.big->value, width / 2));
    large(out, false);
    bold(out, false);
    align(out, false);
  }
  if (slip.signature) {
    out.push_rule('-');
    signature_block(out);
    align(out, false);
  }
  if (slip.qr) {
    align(out, true);
    feed(out, 1);
    // Module size 4 on 58 mm paper and 5 on 80 mm.
    out.push_qr(*slip.qr, static_cast<std::uint8_t>(out.paper_code() + 4));
  }
  // Set again because alignment is still left when the slip has no QR code.
  align(out, true);
  for (const std::string& note : slip.notes) out.push_line(cut_text(note, width));
  align(out, false);
  out.push_rule('=');
  out.push_footer();
  finish(out, cutter);
  return std::move(out).take();
}

std::string test_page(Paper paper, bool cutter, std::string_view console, std::string_view printer,
                      std::string_view printed) {
  SlipWriter out(paper);
  const int width = out.columns();
  init(out);
  align(out, true);
  bold(out, true);
  out.push_line("DRAVENLEY CONTROL CONSOLE");
  bold(out, false);
  out.push_line("Printer check");
  feed(out, 1);
  large(out, true);
  out.push_line("TEST PRINT");
  large(out, false);
  align(out, false);
  out.push_rule('=');

  out.push_pair("Console", console);
  out.push_pair("Printer", printer);
  out.push_pair("Paper", fmt::format("{} mm, {} characters", scale::config::name(paper), width));
  out.push_pair("Printed", printed);
  out.push_rule('-');
  out.push_line("Characters per line");
  std::string ruler;
  // One repeat more than the whole tens, then cut to the width: 4 repeats make 40 digits cut to
  // 32, and 5 make 50 cut to 48.
  for (int k = 0; k < width / 10 + 1; ++k) ruler += "0123456789";
  ruler.resize(static_cast<std::size_t>(width));
  out.push_line(ruler);
  out.push_rule('-');

  out.push_columns("STYLE", "SAMPLE", "OK");
  out.push_columns("Normal", "Text", "[ ]");
  bold(out, true);
  out.push_columns("Bold", "Text", "[ ]");
  bold(out, false);
  // The large sample gets its own line, since column padding counts single-width characters: its 9
  // characters take up 18 columns.
  out.push_columns("Large", "below", "[ ]");
  align(out, true);
  large(out, true);
  out.push_line("12,540 kg");
  large(out, false);
  out.push_rule('-');

  out.push_qr("DRAVENLEY TEST PRINT", 6);
  out.push_line("If the QR code scans,");
  out.push_line("the printer is ready.");
  align(out, false);
  out.push_rule('=');
  align(out, true);
  out.push_line("*** END OF TEST ***");
  finish(out, cutter);
  return std::move(out).take();
}

// Written out line by line instead of going through render_slip, so a layout change there does not
// reach this ticket.
std::string sample_ticket(Paper paper, bool cutter, std::string_view console, std::string_view printed) {
  SlipWriter out(paper);
  init(out);
  align(out, true);
  large(out, true);
  // Two lines, because the 18 characters of the full title exceed the 16 double-size ones that fit
  // on 58 mm paper.
  out.push_line("WEIGHBRIDGE");
  out.push_line("TICKET");
  large(out, false);
  bold(out, true);
  out.push_line("SAMPLE - NOT A RECORD");
  bold(out, false);
  out.push_line("NOT FOR TRADE");
  align(out, false);
  out.push_rule('=');

  out.push_pair("Ticket No.", "SAMPLE-0001");
  out.push_pair("Sequence", "1");
  out.push_pair("Date / Time", printed);
  out.push_pair("Console", console);
  out.push_rule('-');
  out.push_pair("Vehicle No.", "TN 01 AB 1234");
  out.push_pair("Supplier", "Sample supplier");
  out.push_pair("Material", "Sample material");
  out.push_rule('-');

  bold(out, true);
  out.push_columns("WEIGHT", "TIME", "KG");
  bold(out, false);
  out.push_columns("Gross", "10:12", "58,870");
  out.push_columns("Tare", "11:40", "18,640");
  out.push_rule('-');

  align(out, true);
  out.push_line("NET WEIGHT");
  bold(out, true);
  large(out, true);
  // Fixed text that has to agree with the rows above: 58,870 - 18,640 = 40,230.
  out.push_line("40,230 kg");
  large(out, false);
  bold(out, false);
  align(out, false);
  out.push_rule('-');

  out.push_pair("Operator", "Sample operator");
  signature_block(out);

  align(out, true);
  feed(out, 1);
  out.push_qr("SAMPLE-0001", 5);
  out.push_line("Integrity code: SAMPLE");
  align(out, false);
  out.push_rule('=');
  out.push_footer();
  finish(out, cutter);
  return std::move(out).take();
}

}  // namespace printer::escpos
