// File: databackup/csv.h
//
// The text form of the export's spreadsheets: UTF-8 without a byte-order mark, one line per record
// ending in a single line feed, cells joined by commas. A cell holding a line feed, a carriage
// return, a double quote or a comma goes between double quotes with each double quote doubled;
// every other cell (also an empty one, or one with spaces at its ends) is written as it is.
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
#include <vector>

namespace databackup {

// `cell` as the spreadsheets write it.
std::string csv_cell(std::string_view cell);

class CsvText {
 public:
  explicit CsvText(std::string_view header) : text_(header) { text_ += '\n'; }

  void line(const std::vector<std::string>& cells);
  std::string bytes() && { return std::move(text_); }

 private:
  std::string text_;
};

}  // namespace databackup
