/*
 * Builds a sheet line by line: both line() overloads pass each cell through csv_cell, which
 * returns it bare or quoted, and append the result to text_.
 */
#include "databackup/csv.h"

namespace databackup {
namespace {

// Text a spreadsheet program would read as a formula or a command.
bool reads_as_formula(std::string_view cell) {
  return !cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos;
}

std::string quoted(std::string_view prefix, std::string_view cell) {
  std::string out = "\"";
  out += prefix;
  for (const char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::string csv_cell(std::string_view cell, CellKind kind) {
  // This test comes first because =A1 holds no character the next one looks for and would go out
  // bare; here it becomes "'=A1". A number cell such as -5 skips it.
  if (kind == CellKind::text && reads_as_formula(cell)) return quoted("'", cell);
  if (cell.find_first_of("\n\r\",") == std::string_view::npos) return std::string(cell);
  return quoted("", cell);
}

void CsvText::line(const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) text_ += ',';
    text_ += csv_cell(cells[i]);
  }
  text_ += '\n';
}

void CsvText::line(const std::vector<Cell>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) text_ += ',';
    text_ += csv_cell(cells[i].value, cells[i].kind);
  }
  text_ += '\n';
}

}  // namespace databackup
