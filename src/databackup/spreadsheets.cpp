/*
 * Builds four CSV texts from the console's record tables. Entries and their movements are loaded
 * together under one lock and shared by the first two sheets, which therefore agree with each
 * other; weighments and unit wall actions are each read under a later lock and may be slightly
 * newer. Each listing is collected in memory first and becomes CSV text only after its lock is
 * gone. Headings and cells are matched by position alone, so a column added to one must be added
 * at the same place in the other. A failed read simply ends or shortens a listing.
 */
#include "databackup/spreadsheets.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "json/bounded.h"
#include "brv_weigh/decimal.h"
#include "databackup/csv.h"
#include "json/write.h"
#include "util/number_text.h"

namespace databackup {
namespace {

constexpr std::int64_t kNewestWeighments = 300;
constexpr std::int64_t kNewestUnitWallActions = 500;

// Twenty headings: four columns of the entry row itself, the fifteen form fields of kEntryFields,
// then the photos, in the order entry_of fills them.
constexpr std::string_view kEntriesHeader =
    "Console Reference,Recorded At (UTC),Upload State,Gate Pass,Vehicle Number,Transport Name,Vehicle Type,"
    "Direction,Load Status,Purchase Order,Vendor,Invoice Number,Invoice Weight,Invoice Weight Unit,Waybill Number,"
    "Driver Name,Driver Phone,Delay Reason,Entry Type,Photos";
// Keys of the stored form, in heading order. A key that differs from the form's spelling raises no
// error; its column just stays empty.
constexpr std::array<std::string_view, 15> kEntryFields = {
    "vehicle_number", "transport_name", "vehicle_type", "vehicle_direction", "load_status",
    "expected_po",    "vendor_name",    "invoice_number", "invoice_weight", "invoice_weight_unit",
    "vendor_gate_pass_referance", "driver_name", "driver_phone", "delay_reason", "entry_type"};

// Sixteen headings: five that movements_sheet puts in front, the ten fields of kMovementFields,
// then the photos.
constexpr std::string_view kMovementsHeader =
    "Console Reference,Vehicle Entry Reference,Vehicle Number,Recorded At (UTC),Upload State,Direction,Purpose,"
    "Load Status,Driver Name,Driver Phone,Invoice Number,Invoice Weight,Invoice Weight Unit,Vendor,Reason,Photos";
constexpr std::array<std::string_view, 10> kMovementFields = {
    "direction",      "purpose",        "load_status",         "driver_name", "driver_phone",
    "invoice_number", "invoice_weight", "invoice_weight_unit", "vendor_name", "reason"};

// Fifteen headings for fourteen selected columns, because the net is worked out from gross and
// tare and not stored.
constexpr std::string_view kWeighmentsHeader =
    "Console Reference,Vehicle Number,Vehicle Entry,Unit,Gross,Gross Weighed At (UTC),Gross Upload,Tare,"
    "Tare Weighed At (UTC),Tare Upload,Net,Dravenley ID,Cleared At (UTC),Clear Reason,Message";

constexpr std::string_view kPreparationHeader =
    "Console Reference,Action,Lot,Details,Upload State,Recorded At (UTC),Message";

// Turns an unreadable text into JSON null, so callers need only their usual is_object or is_array
// test and never meet a discarded value.
nlohmann::json parsed(std::string_view text) {
  nlohmann::json value = json::read_stored(text);
  return value.is_discarded() ? nlohmann::json() : value;
}

// SQL NULL becomes an empty cell.
std::string text_at(const core::Statement& row, int column) { return row.column_optional_text(column).value_or(""); }

// "photos/{file}" of each saved photo, in the record's order, joined by single spaces.
std::string photo_cell(std::string_view photos_text) {
  const nlohmann::json photos = parsed(photos_text);
  std::string cell;
  if (!photos.is_array()) return cell;
  for (const auto& photo : photos) {
    // Entries without a text `file` are skipped before the separator is added, so they leave no
    // double space: a.jpg, an entry without a file, then b.jpg gives "photos/a.jpg photos/b.jpg".
    if (!photo.is_object()) continue;
    const auto file = photo.find("file");
    if (file == photo.end() || !file->is_string()) continue;
    if (!cell.empty()) cell += ' ';
    cell += "photos/" + file->get<std::string>();
  }
  return cell;
}

// A field of a form: a JSON number is a number cell, anything else a text.
Cell form_cell(const nlohmann::json& fields, std::string_view key) {
  std::string value = field_cell(fields, key);
  const auto found = fields.is_object() ? fields.find(key) : fields.end();
  // The kind follows the JSON type, not the look of the text: 12.5 is a number cell, while "12.5"
  // typed into a form stays text. A phone number stored as text is thus not marked as a number.
  const bool number = fields.is_object() && found != fields.end() && found->is_number();
  return Cell(std::move(value), number ? CellKind::number : CellKind::text);
}

// Reference, time and state stay outside `cells` because the sheet mixes them with the parent's
// values: the entry's reference and vehicle number stand between the movement's reference and its
// time.
struct Movement {
  std::vector<Cell> cells;  // after the entry's own columns
  std::string client_ref, recorded_at, state;
};

// The reference and vehicle number are also in `cells`; they are kept here as plain text for the
// lines of the entry's movements.
struct Entry {
  std::vector<Cell> cells;  // the entry's line
  std::string client_ref, vehicle_number;
  std::vector<Movement> movements;
};

// Every entry's reference, oldest first, fetched 500 at a time; a failing page ends the list.
std::vector<std::string> entry_references(core::Connection& db) {
  std::vector<std::string> references;
  // The offset advances by the rows really read, and an empty page is the normal end: 1200 entries
  // are read at offsets 0, 500 and 1000, and offset 1200 finds nothing. The caller keeps the store
  // locked throughout, as a row added between pages would shift the offsets.
  for (std::int64_t offset = 0;;) {
    auto page = db.prepare("SELECT client_ref FROM vehicle_entries ORDER BY recorded_at LIMIT 500 OFFSET ?1", offset);
    if (!page) return references;
    std::int64_t rows = 0;
    for (;;) {
      auto more = page->step();
      if (!more) return references;
      if (!*more) break;
      references.push_back(text_at(*page, 0));
      ++rows;
    }
    if (rows == 0) return references;
    offset += rows;
  }
}

std::vector<Movement> movements_of(core::Connection& db, const std::string& entry_ref) {
  std::vector<Movement> movements;
  auto query = db.prepare(
      "SELECT client_ref, recorded_at, fields, photos, state, message FROM vehicle_movements WHERE entry_ref = ?1 "
      "ORDER BY recorded_at",
      entry_ref);
  if (!query) return movements;
  // A failed step counts as the end of the rows, so the movements read so far are kept.
  while (query->step().value_or(false)) {
    Movement movement{{}, text_at(*query, 0), text_at(*query, 1), text_at(*query, 4)};
    const nlohmann::json fields = parsed(text_at(*query, 2));
    for (const std::string_view key : kMovementFields) movement.cells.push_back(form_cell(fields, key));
    movement.cells.push_back(photo_cell(text_at(*query, 3)));
    movements.push_back(std::move(movement));
  }
  return movements;
}

// None when the row is missing or can't be read; entries() then leaves that entry out and goes on
// with the next.
std::optional<Entry> entry_of(core::Connection& db, const std::string& client_ref) {
  auto query = db.prepare(
      "SELECT client_ref, recorded_at, fields, photos, state, gate_pass FROM vehicle_entries WHERE client_ref = ?1",
      client_ref);
  if (!query || !query->step().value_or(false)) return std::nullopt;
  Entry entry;
  entry.client_ref = text_at(*query, 0);
  const nlohmann::json fields = parsed(text_at(*query, 2));
  entry.vehicle_number = field_cell(fields, "vehicle_number");
  // The four leading cells must be set before the form fields and photos are appended, since
  // position is all that ties a cell to its heading.
  entry.cells = {entry.client_ref, text_at(*query, 1), text_at(*query, 4), text_at(*query, 5)};
  for (const std::string_view key : kEntryFields) entry.cells.push_back(form_cell(fields, key));
  entry.cells.push_back(photo_cell(text_at(*query, 3)));
  entry.movements = movements_of(db, entry.client_ref);
  return entry;
}

std::vector<Entry> entries(vehicle::Store& store) {
  // One lock covers the list of references and every lookup after it, so an entry can't change or
  // vanish between the two.
  auto locked = store.lock();
  std::vector<Entry> found;
  for (const std::string& reference : entry_references(locked.connection()))
    if (auto entry = entry_of(locked.connection(), reference)) found.push_back(*std::move(entry));
  return found;
}

std::string entries_sheet(const std::vector<Entry>& list) {
  CsvText sheet(kEntriesHeader);
  for (const Entry& entry : list) sheet.line(entry.cells);
  return std::move(sheet).bytes();
}

std::string movements_sheet(const std::vector<Entry>& list) {
  CsvText sheet(kMovementsHeader);
  // Movements are reached through their entry: an entry without movements adds no line, and a
  // movement whose entry_ref matches no entry is not listed.
  for (const Entry& entry : list) {
    for (const Movement& movement : entry.movements) {
      std::vector<Cell> cells = {movement.client_ref, entry.client_ref, entry.vehicle_number, movement.recorded_at,
                                 movement.state};
      cells.insert(cells.end(), movement.cells.begin(), movement.cells.end());
      sheet.line(cells);
    }
  }
  return std::move(sheet).bytes();
}

// The member `formatted_vehicle_entry_id` of a weighment's details when it is text.
std::string vehicle_entry_cell(std::string_view details_text) {
  const nlohmann::json details = parsed(details_text);
  if (!details.is_object()) return {};
  const auto found = details.find("formatted_vehicle_entry_id");
  return found != details.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string weighments_sheet(vehicle::Store& store) {
  std::vector<std::vector<Cell>> lines;
  {
    auto locked = store.lock();
    // The rowid settles the order of weighments with the same gross time, so which ones fall
    // inside the limit does not vary between runs.
    auto query = locked->prepare(
        "SELECT client_ref, vehicle_number, details, weight_unit, gross, gross_at, gross_state, tare, tare_at, "
        "tare_state, server_id, cleared_at, clear_reason, message FROM weighments "
        "ORDER BY gross_at DESC, rowid DESC LIMIT ?1",
        kNewestWeighments);
    while (query && query->step().value_or(false)) {
      const double gross = query->column_double(4);
      // A missing tare is not a tare of zero: with gross 1500 and no tare, the tare and net cells
      // are empty, while a tare of 0 gives "0" and a net of 1500.
      const std::optional<double> tare = query->column_optional_double(7);
      lines.push_back({text_at(*query, 0), text_at(*query, 1), vehicle_entry_cell(text_at(*query, 2)),
                       text_at(*query, 3), number_cell(weight_cell(gross)), text_at(*query, 5), text_at(*query, 6),
                       number_cell(tare ? weight_cell(*tare) : ""), text_at(*query, 8), text_at(*query, 9),
                       number_cell(tare ? net_cell(gross, *tare) : ""), text_at(*query, 10), text_at(*query, 11),
                       text_at(*query, 12), text_at(*query, 13)});
    }
  }
  CsvText sheet(kWeighmentsHeader);
  for (const auto& line : lines) sheet.line(line);
  return std::move(sheet).bytes();
}

std::string preparation_sheet(vehicle::Store& store) {
  std::vector<std::vector<std::string>> lines;
  {
    auto locked = store.lock();
    auto query = locked->prepare(
        "SELECT client_ref, kind, lot, payload, state, message, created_at FROM unit_wall_ops "
        "ORDER BY created_at DESC, rowid DESC LIMIT ?1",
        kNewestUnitWallActions);
    // Column 6, the time, goes before column 5, the message, to follow the headings. The payload
    // is parsed and written again in compact form; one that can't be read appears as the word
    // null.
    while (query && query->step().value_or(false))
      lines.push_back({text_at(*query, 0), text_at(*query, 1), text_at(*query, 2),
                       json::canonical(parsed(text_at(*query, 3))), text_at(*query, 4), text_at(*query, 6),
                       text_at(*query, 5)});
  }
  CsvText sheet(kPreparationHeader);
  for (const auto& line : lines) sheet.line(line);
  return std::move(sheet).bytes();
}

}  // namespace

std::string field_cell(const nlohmann::json& fields, std::string_view key) {
  if (!fields.is_object()) return {};
  const auto found = fields.find(key);
  if (found == fields.end() || found->is_null()) return {};
  if (found->is_string()) return found->get<std::string>();
  return json::canonical(*found);
}

std::string weight_cell(double value) { return util::shortest_decimal(value); }

std::string net_cell(double gross, double tare) {
  using brv_weigh::decimal::Decimal;
  // Both weights go through their shortest text first, because subtracting the doubles directly
  // would bring their binary error into the result.
  const auto gross_decimal = Decimal::parse(weight_cell(gross));
  const auto tare_decimal = Decimal::parse(weight_cell(tare));
  // Either parse or the subtraction can give none, which leads to the fallback below. Normalizing
  // drops trailing zeros, so 1500.5 less 500.5 reads 1000 and not 1000.0, in line with
  // weight_cell.
  if (gross_decimal && tare_decimal)
    if (const auto net = gross_decimal->checked_sub(*tare_decimal)) return net->normalized().to_string();
  // Beyond a decimal's 28 places or 96 bits: the double difference, still without exponent.
  return weight_cell(gross - tare);
}

std::vector<Spreadsheet> spreadsheets(vehicle::Store& store) {
  // Loaded once and passed to both sheets, so every entry reference in the movements sheet also
  // has its line in the entries sheet.
  const std::vector<Entry> listed = entries(store);
  std::vector<Spreadsheet> sheets;
  sheets.push_back({"vehicle-entries.csv", entries_sheet(listed)});
  sheets.push_back({"vehicle-movements.csv", movements_sheet(listed)});
  sheets.push_back({"weighments.csv", weighments_sheet(store)});
  sheets.push_back({"material-preparation.csv", preparation_sheet(store)});
  return sheets;
}

}  // namespace databackup
