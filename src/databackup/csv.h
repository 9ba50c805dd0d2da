// File: databackup/csv.h
//
// The text form of the export's spreadsheets: UTF-8 without a byte-order mark, one line per record
// ending in a single line feed, cells joined by commas. A cell holding a line feed, a carriage
// return, a double quote or a comma goes between double quotes with each double quote doubled;
// every other cell (also an empty one, or one with spaces at its ends) is written as it is.
//
// A text cell that a spreadsheet program would take as a formula (it begins with "=", "+", "-",
// "@", a tab or a carriage return) is written with a single quote before it, between double
// quotes, so the program shows it as text. A number the console itself wrote in a number column
// (a weight, a JSON number of a form) is a number cell and is never changed: a net weight of -5
// stays the number -5.
//
// Thread-safety: a CsvText is used by one thread at a time.
//
//   databackup::CsvText sheet("Console Reference,Action");   // the header, never quoted
//   sheet.line({ref, "lot"});
//   std::string bytes = std::move(sheet).bytes();
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace databackup {

enum class CellKind { text, number };

struct Cell {
  Cell(std::string value, CellKind kind = CellKind::text) : value(std::move(value)), kind(kind) {}  // NOLINT: a text
  Cell(const char* value) : value(value) {}                                                          // NOLINT: a text
  std::string value;
  CellKind kind = CellKind::text;
};

inline Cell number_cell(std::string value) { return Cell(std::move(value), CellKind::number); }

// `cell` as the spreadsheets write it.
std::string csv_cell(std::string_view cell, CellKind kind = CellKind::text);

class CsvText {
 public:
  explicit CsvText(std::string_view header) : text_(header) { text_ += '\n'; }

  void line(const std::vector<std::string>& cells);  // every cell a text
  void line(const std::vector<Cell>& cells);
  std::string bytes() && { return std::move(text_); }

 private:
  std::string text_;
};

}  // namespace databackup
