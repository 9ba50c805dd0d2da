// File: printer/escpos.h
//
// Every paper the console prints as one ESC/POS byte job built in memory: the `Slip` record (what
// a slip, ticket or label says, whatever the printer), `render_slip` laying it out for 58 mm or
// 80 mm paper, the line helpers it shares with the two fixed pages (the printer test page and the
// sample weighbridge ticket), and `printable_ascii`. The on-screen printer simulator reads these
// very bytes back, so every byte written here is part of the contract: tests keep golden files.
//
// Text on paper is printable ASCII only (no code page is chosen): every other character prints
// as one "?". Cutting and padding count Unicode scalar values of the text before that mapping
// (an invalid UTF-8 byte counts as one), so a line of n characters is n bytes. Texts are cut to
// the line, never wrapped.
//
// Thread-safety: pure functions over their arguments; a SlipWriter is used by one thread.
//
//   printer::escpos::Slip slip{.title = "GATE PASS"};
//   slip.sections.push_back({{"Vehicle No.", "TN 01 AB 1234"}});
//   std::string bytes = printer::escpos::render_slip(slip, Paper::mm58, /*cutter=*/true);
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scale/printer_settings.h"

namespace printer::escpos {

using scale::config::Paper;

// The fixed host name of the service printed in every footer line.
inline constexpr std::string_view kFooterAddress = "dravenley.com";

// The longest QR payload the store command can carry (its length field holds payload + 3).
inline constexpr std::size_t kLargestQrPayload = 65'532;

// 0 for 58 mm, 1 for 80 mm.
int paper_code(Paper paper);
// Characters a line: 32 on 58 mm paper, 48 on 80 mm.
int columns(Paper paper);

struct SlipRow {
  std::string label;
  std::string value;
  friend bool operator==(const SlipRow&, const SlipRow&) = default;
};

struct BigValue {
  std::string caption;
  std::string value;
};

// One slip, ticket or label; the fields in the order they print.
struct Slip {
  std::string company;                                 // bold upper-case header; none when empty
  std::string title;                                   // double size, always printed
  std::vector<std::string> banners;                    // "*** {} ***" lines, bold
  std::vector<std::vector<SlipRow>> sections;          // label ... value lines, "-" rules between
  std::vector<std::array<std::string, 3>> table;       // three columns, the first row bold
  std::optional<BigValue> big;                         // caption and a double-size bold value
  bool signature = false;                              // a signature line
  std::optional<std::string> qr;                       // a centred QR code of this payload
  std::vector<std::string> notes;                      // centred lines after the QR code
};

// Each character from 32 to 126 as it is, every other one (control characters, anything above
// 126, an invalid UTF-8 byte) as one "?".
std::string printable_ascii(std::string_view text);

// The bytes of one job under construction on paper of one width. Starts empty; callers write
// ESC @ first.
class SlipWriter {
 public:
  explicit SlipWriter(Paper paper) : paper_(paper) {}

  int columns() const { return escpos::columns(paper_); }
  int paper_code() const { return escpos::paper_code(paper_); }

  // Appends raw command bytes.
  void command(std::initializer_list<std::uint8_t> bytes);
  // The text mapped by printable_ascii, then LF. Never cuts.
  void push_line(std::string_view text);
  // Label on the left, value ending at the right edge, at least one space between; the value is
  // never cut, the label is cut to make room.
  void push_pair(std::string_view label, std::string_view value);
  // A first column of columns × 3 / 10 characters, the second text after it, the third ending at
  // the right edge and never cut.
  void push_columns(std::string_view first, std::string_view second, std::string_view third);
  // The five QR commands (model 2, module size, level M, store, print); no LF after.
  // REQUIRES: the mapped payload is at most kLargestQrPayload bytes (longer ones are cut there).
  void push_qr(std::string_view payload, std::uint8_t module_size);
  // ESC a 01, the footer address line, ESC a 00.
  void push_footer();
  // A line of `columns` copies of `mark`.
  void push_rule(char mark);

  const std::string& bytes() const { return bytes_; }
  std::string take() && { return std::move(bytes_); }

 private:
  Paper paper_;
  std::string bytes_;
};

// The bytes of `slip` for `paper`, ending with a partial cut only when `cutter` is on.
std::string render_slip(const Slip& slip, Paper paper, bool cutter);

// The printer test page: `console` and `printer` names, `printed` the time text of
// printed_at_text. Its values are not cut.
std::string test_page(Paper paper, bool cutter, std::string_view console, std::string_view printer,
                      std::string_view printed);

// The fixed sample weighbridge ticket.
std::string sample_ticket(Paper paper, bool cutter, std::string_view console, std::string_view printed);

}  // namespace printer::escpos
