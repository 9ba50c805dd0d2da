/*
 * Builds the paper slips for a stored vehicle entry, weighment, unit or run. build_slips picks a
 * builder by kind; the builder reads its row through stored_row, takes text and numbers out of the
 * stored JSON, and fills a Slip section by section. Sections pass through rows_with_values, so a
 * field without a value takes no line. A record that is not found ends in a failure with a
 * sentence to show, and a weighment is looked for in the stored weighbridge listing before that.
 * Nothing here prints or writes to the store.
 */
#include "printer/slips.h"

#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "json/bounded.h"
#include "printer/slip_text.h"
#include "printer/slips_text.h"
#include "station/weighbridge_listing.h"
#include "util/text.h"

namespace printer::tickets {
namespace {

using core::ValueType;
using escpos::Slip;

// Serves both directions: kind_name looks up the name and read_json the kind. A new kind needs its
// entry here and its case in build_slips.
constexpr json::EnumName<SlipKind> kKindNames[] = {
    {"vehicle", SlipKind::vehicle},
    {"weighment", SlipKind::weighment},
    {"unit", SlipKind::unit},
    {"run", SlipKind::run},
};

// The readers take columns by position, so a change to a select list here or below must be matched
// in the lambda or function that reads the row.
constexpr std::string_view kVehicleQuery = "SELECT recorded_at, fields FROM vehicle_entries WHERE client_ref = ?1";
// A cleared weighment is not found by this query, and weighment_slip then turns to the listing.
constexpr std::string_view kWeighmentQuery =
    "SELECT client_ref, vehicle_number, details, weight_unit, gross, gross_at, tare, tare_at, gross_checks, tare_checks\n"
    "             FROM weighments WHERE client_ref = ?1 AND cleared_at IS NULL";
constexpr std::string_view kUnitQuery = "SELECT payload, created_at FROM unit_wall_ops WHERE client_ref = ?1";

// A stored JSON text; one that does not read counts as null.
nlohmann::json stored_json(std::string_view text) {
  auto value = json::read_stored(text);
  return value.is_discarded() ? nlohmann::json() : value;
}

bool is_text(const core::Statement& row, int column) { return row.column_type(column) == ValueType::text; }
// A whole weight may be stored as an integer, so both numeric types are accepted.
bool is_number(const core::Statement& row, int column) {
  const auto type = row.column_type(column);
  return type == ValueType::integer || type == ValueType::real;
}
bool is_null_or(const core::Statement& row, int column, bool (*check)(const core::Statement&, int)) {
  return row.column_is_null(column) || check(row, column);
}

// Runs `query` for `client_ref` and reads its one row with `read` (none when the row's columns are
// not of the stored types). No row and any failure give none.
template <class Row, class Read>
std::optional<Row> stored_row(vehicle::Store& store, std::string_view query, std::string_view client_ref, Read read) {
  // The statement ends with this lambda, so `read` must return a row that owns its data; a text
  // view kept from a column would dangle.
  return store.with_connection([&](core::Connection& db) -> std::optional<Row> {
    auto statement = db.prepare(query, client_ref);
    if (!statement) return std::nullopt;
    auto step = statement->step();
    // Two outcomes are folded together here: the step failed, or it succeeded and there was no
    // row.
    if (!step || !*step) return std::nullopt;
    return read(*statement);
  });
}

Slip paper(const PaperSource& source, std::string title, bool reprint) {
  Slip slip;
  slip.company = source.company;
  slip.title = std::move(title);
  if (reprint) slip.banners.emplace_back(kReprint);
  return slip;
}

// ---- Gate pass ----

struct EntryRow {
  std::string recorded_at;
  nlohmann::json fields;
};

util::Result<std::vector<Slip>> gate_pass(vehicle::Store& store, const PaperSource& source, std::string_view ref,
                                          bool reprint) {
  const auto row = stored_row<EntryRow>(store, kVehicleQuery, ref, [](const core::Statement& s) -> std::optional<EntryRow> {
    if (!is_text(s, 0) || !is_text(s, 1)) return std::nullopt;
    return EntryRow{s.column_text(0), stored_json(s.column_text_view(1))};
  });
  // A row with columns of the wrong type ends here as well, since stored_row gives none for it.
  if (!row) return util::fail(std::string(kVehicleElsewhere));
  const auto& f = row->fields;
  Slip slip = paper(source, "GATE PASS", reprint);
  slip.sections.push_back(rows_with_values({
      {"Pass No.", text_member(f, "formatted_vehicle_entry_id")},
      {"Reference", short_ref(ref)},
      {"Entered", slip_time(row->recorded_at, kDateTimePattern)},
      {"Console", source.console},
  }));
  slip.sections.push_back(rows_with_values({
      {"Vehicle No.", text_member(f, "vehicle_number")},
      {"Vehicle Type", text_member(f, "vehicle_type")},
      {"Transporter", text_member(f, "transport_name")},
      {"Direction", title_words(text_member(f, "vehicle_direction"))},
      {"Load", title_words(text_member(f, "load_status"))},
      {"Driver", text_member(f, "driver_name")},
  }));
  slip.sections.push_back(rows_with_values({
      {"Supplier", text_member(f, "vendor_name")},
      {"Purchase Order", text_member(f, "expected_po")},
      {"Invoice No.", text_member(f, "invoice_number")},
  }));
  slip.signature = true;
  // The code carries the whole reference, while the printed "Reference" row has the form short_ref
  // gives it.
  slip.qr = std::string(ref);
  slip.notes.emplace_back("SHOW THIS PASS AT THE WEIGHBRIDGE");
  return std::vector<Slip>{std::move(slip)};
}

// ---- Weighment slip ----

struct WeighmentRow {
  std::string client_ref;
  std::string vehicle_number;
  nlohmann::json details;
  std::string weight_unit;
  double gross = 0;
  std::string gross_at;
  // None until the second weighing; weighment_slip chooses between its two layouts by this and
  // tare_at.
  std::optional<double> tare;
  std::optional<std::string> tare_at;
  std::optional<std::string> gross_by;
  std::optional<std::string> tare_by;
};

// Columns 0 to 5 must hold a value of the right type; 6 to 9, the tare and the two checks, may be
// null. One wrong type rejects the whole row, and the caller then tries the listing.
std::optional<WeighmentRow> read_weighment(const core::Statement& s) {
  if (!is_text(s, 0) || !is_text(s, 1) || !is_text(s, 2) || !is_text(s, 3) || !is_number(s, 4) || !is_text(s, 5) ||
      !is_null_or(s, 6, is_number) || !is_null_or(s, 7, is_text) || !is_null_or(s, 8, is_text) ||
      !is_null_or(s, 9, is_text)) {
    return std::nullopt;
  }
  // Details that do not read as JSON do not reject the row: they become null and the weights can
  // still be printed.
  WeighmentRow row{.client_ref = s.column_text(0),
                   .vehicle_number = s.column_text(1),
                   .details = stored_json(s.column_text_view(2)),
                   .weight_unit = s.column_text(3),
                   .gross = s.column_double(4),
                   .gross_at = s.column_text(5),
                   .tare = s.column_optional_double(6),
                   .tare_at = s.column_optional_text(7)};
  // Read only when not null, so a weighing without checks leaves the name unset and not empty,
  // which operator_rows compares.
  if (!s.column_is_null(8)) row.gross_by = checks_operator_name(s.column_text_view(8));
  if (!s.column_is_null(9)) row.tare_by = checks_operator_name(s.column_text_view(9));
  return row;
}

// A weighment weighed on another console, as the server's stored weighbridge setup lists it
// waiting for its tare: its gross only, with no tare and nobody named. None when it is not listed
// or its gross is not a number.
std::optional<WeighmentRow> listed_weighment(vehicle::Store& store, std::string_view ref) {
  const auto listed = store.with_connection(
      [&](core::Connection& db) { return station::listed_for_tare(db, ref); });
  if (!listed) return std::nullopt;
  const auto gross = number_value(*listed, "gross");
  // The gross is the one value that must be there, since the slip is built around it.
  if (!gross) return std::nullopt;
  const auto unit = listed->find("weight_unit");
  return WeighmentRow{.client_ref = std::string(ref),
                      .vehicle_number = text_member(*listed, "vehicle_number"),
                      .details = listed->value("details", nlohmann::json()),
                      .weight_unit = unit != listed->end() && unit->is_string() ? unit->get<std::string>() : "KG",
                      .gross = *gross,
                      .gross_at = text_member(*listed, "gross_at")};
}

std::string invoice_weight_text(const nlohmann::json& details) {
  const auto weight = number_value(details, "invoice_weight");
  // An empty text makes rows_with_values leave the row out, so no unit is printed without a
  // number.
  if (!weight) return {};
  return fmt::format("{} {}", weight_text(*weight, is_whole(*weight) ? 0 : 2),
                     lower_text(text_member(details, "invoice_weight_unit")));
}

std::vector<std::pair<std::string, std::string>> operator_rows(const WeighmentRow& w) {
  if (!w.tare) return {{"Operator", w.gross_by.value_or("")}};
  // Two unset names compare equal as well, which gives one "Operator" row that is then left out as
  // blank. If just the gross has a name, the last line applies and the blank "Tare by" row falls
  // away.
  if (w.gross_by == w.tare_by) return {{"Operator", w.gross_by.value_or("")}};
  return {{"Gross by", w.gross_by.value_or("")}, {"Tare by", w.tare_by.value_or("")}};
}

util::Result<std::vector<Slip>> weighment_slip(vehicle::Store& store, const PaperSource& source, std::string_view ref,
                                               bool reprint) {
  auto row = stored_row<WeighmentRow>(store, kWeighmentQuery, ref, read_weighment);
  // The weighment table comes first because its row can carry the tare and the operators' names; a
  // row from the listing has neither and always gives the gross layout.
  if (!row) row = listed_weighment(store, ref);
  if (!row) return util::fail(std::string(kWeighmentElsewhere));
  const WeighmentRow& w = *row;
  const double tare = w.tare.value_or(0);
  // One number of decimals for every weight on the slip: a gross of 1200.5 with a tare of 800
  // prints both, and the net of 400.5, with two. Without a tare the 0 counts as whole, so the
  // gross alone decides.
  const int d = is_whole(w.gross) && is_whole(tare) ? 0 : 2;
  // Both the weight and its time are needed, since the branch below reads the two without a
  // further test.
  const bool tare_done = w.tare && w.tare_at;
  const std::string unit = lower_text(w.weight_unit);

  Slip slip = paper(source, tare_done ? "WEIGHMENT TICKET" : "GROSS WEIGHT", reprint);
  slip.sections.push_back(rows_with_values({
      {"Ticket No.", short_ref(w.client_ref)},
      {"Vehicle Entry", text_member(w.details, "formatted_vehicle_entry_id")},
      {"Printed", source.printed},
  }));
  slip.sections.push_back(rows_with_values({
      {"Vehicle No.", w.vehicle_number},
      {"Supplier", text_member(w.details, "vendor_name")},
      {"Purchase Order", text_member(w.details, "po_reference")},
      {"Invoice No.", text_member(w.details, "invoice_number")},
      {"Invoice Weight", invoice_weight_text(w.details)},
      {"Waybill No.", text_member(w.details, "waybill_number")},
  }));
  auto people = operator_rows(w);
  // The console goes in front of the names; it is known even when no operator is.
  people.insert(people.begin(), {"Console", source.console});
  slip.sections.push_back(rows_with_values(people));

  slip.table.push_back({"WEIGHT", "DATE / TIME", util::to_upper(w.weight_unit)});
  slip.table.push_back({"Gross", slip_time(w.gross_at, kDayTimePattern), weight_text(w.gross, d)});
  if (tare_done) {
    slip.table.push_back({"Tare", slip_time(*w.tare_at, kDayTimePattern), weight_text(*w.tare, d)});
    // The net is worked out here from the two stored weights and not read from the row.
    slip.big = escpos::BigValue{"NET WEIGHT", fmt::format("{} {}", weight_text(w.gross - *w.tare, d), unit)};
  } else {
    slip.big = escpos::BigValue{"GROSS WEIGHT", fmt::format("{} {}", weight_text(w.gross, d), unit)};
  }
  slip.signature = true;
  slip.qr = w.client_ref;
  if (!w.tare) slip.notes.emplace_back("COME BACK EMPTY FOR THE TARE");
  return std::vector<Slip>{std::move(slip)};
}

// ---- Unit labels ----

struct UnitRow {
  nlohmann::json payload;
  std::string created_at;
};

// The fewest decimals from 3 to 5 that show every weight exactly; 6 when none does.
int unit_decimals(const std::vector<double>& weights) {
  for (int d = 3; d <= 5; ++d) {
    const double scale = std::pow(10.0, d);
    bool exact = true;
    // The comparison allows 1e-9 because most decimal fractions are not exact in binary. With 12.5
    // and 0.1234, three decimals would turn the second into 0.123, so the answer is 4; weights of
    // 0 give 3.
    for (double x : weights) exact = exact && std::fabs(std::round(x * scale) / scale - x) < 1e-9;
    if (exact) return d;
  }
  return 6;
}

std::string unit_text(const nlohmann::json& unit, const UnitContext& context, std::size_t index) {
  // A name handed in for this position wins over the stored type. The list may be shorter than the
  // units or have blanks, and those units fall back to their own type.
  if (index < context.unit_types.size() && !util::is_blank(context.unit_types[index])) {
    return context.unit_types[index];
  }
  const std::string type = text_member(unit, "type");
  // For "OTHER" the name typed for the unit is printed as it is; other types are turned into title
  // words.
  return type == "OTHER" ? text_member(unit, "typeName") : title_words(type);
}

Slip unit_label(const PaperSource& source, const UnitContext& context, const UnitRow& row, const nlohmann::json& unit,
                std::size_t index, std::size_t count, const std::string& reference, bool reprint) {
  // A weight that is missing or not a number counts as 0, so the label still has all its rows.
  const double gross = number_value(unit, "gross").value_or(0);
  const double tare = number_value(unit, "tare").value_or(0);
  // An element of a run's outputs can be any JSON value, so its shape is tested first. Indexing a
  // constant object by a key it lacks is undefined in the JSON library.
  const auto deductions = unit.is_object() && unit.contains("deductions")
                              ? deduction_items(unit["deductions"])
                              : std::vector<DeductionItem>{};
  std::vector<double> weights{gross, tare};
  double net = gross - tare;
  double taken = 0;
  for (const auto& item : deductions) {
    // Each deduction also helps to decide the decimals, so none is printed rounded when five or
    // fewer suffice. The net is made of these weights and needs no more: 25.5 gross, 0.125 tare
    // and 0.25 deducted give 25.125 with three.
    weights.push_back(item.kg);
    taken += item.kg;
  }
  net -= taken;
  const int d = unit_decimals(weights);

  Slip slip = paper(source, "UNIT LABEL", reprint);
  slip.sections.push_back(rows_with_values({
      {"Lot", context.lot_code},
      {"Material", context.material},
      {"Stage", context.stage},
      {"Unit", unit_text(unit, context, index)},
      {"Reference", short_ref(reference)},
  }));
  slip.sections.push_back(rows_with_values({
      {"Weighed", slip_time(row.created_at, kDateTimePattern)},
      {"Console", source.console},
      {"Operator", source.operator_name},
  }));
  slip.table.push_back({"WEIGHT", "", "KG"});
  slip.table.push_back({"Gross", "", weight_text(gross, d)});
  slip.table.push_back({"Tare", "", weight_text(tare, d)});
  for (const auto& item : deductions) slip.table.push_back({item.what, "Deduction", weight_text(item.kg, d)});
  slip.big = escpos::BigValue{"NET WEIGHT", fmt::format("{} kg", weight_text(net, d))};
  // The full reference of this one unit, so the labels of a run carry different codes.
  slip.qr = reference;
  // `index` counts from 0 and the paper from 1. A single unit gets no such note.
  if (count >= 2) slip.notes.push_back(fmt::format("Unit {} of {}", index + 1, count));
  return slip;
}

util::Result<std::vector<Slip>> unit_labels(vehicle::Store& store, const PaperSource& source, SlipKind kind,
                                            std::string_view ref, bool reprint, const nlohmann::json& context) {
  const auto row = stored_row<UnitRow>(store, kUnitQuery, ref, [](const core::Statement& s) -> std::optional<UnitRow> {
    if (!is_text(s, 0) || !is_text(s, 1)) return std::nullopt;
    return UnitRow{stored_json(s.column_text_view(0)), s.column_text(1)};
  });
  if (!row) return util::fail(std::string(kUnitElsewhere));
  const UnitContext names = unit_context_of(context);

  std::vector<nlohmann::json> units;
  if (kind == SlipKind::unit) {
    // For a single unit the payload itself is the unit; for a run the units are the elements of
    // its "outputs".
    units.push_back(row->payload);
  } else if (row->payload.is_object() && row->payload.contains("outputs") && row->payload["outputs"].is_array()) {
    for (const auto& output : row->payload["outputs"]) units.push_back(output);
  }
  std::vector<Slip> slips;
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Each unit of a run gets its own reference: "abc" with three outputs gives "abc/1", "abc/2"
    // and "abc/3". A single unit keeps the reference as it is.
    const std::string reference = kind == SlipKind::unit ? std::string(ref) : fmt::format("{}/{}", ref, i + 1);
    slips.push_back(unit_label(source, names, *row, units[i], i, units.size(), reference, reprint));
  }
  return slips;
}

json::Status read_unit_context(json::Input in, UnitContext& out) {
  static constexpr std::string_view kExpecting = "struct UnitContext";
  if (in.sound() && in.kind() == json::Kind::array) {
    std::size_t count = 0;
    auto status = json::read_sequence(in, kExpecting, [&](json::Input element) -> json::Status {
      // The position in the array picks the field, so the order of these cases is part of the
      // format. A shorter array leaves the later fields empty, and a fifth value is refused at its
      // own place.
      switch (count++) {
        case 0: return json::read_json(element, out.lot_code);
        case 1: return json::read_json(element, out.material);
        case 2: return json::read_json(element, out.stage);
        case 3: return json::read_json(element, out.unit_types);
        default: return json::fail(element.fail("too many values"));
      }
    });
    return status;
  }
  return json::Record(in, kExpecting, json::UnknownKeys::skip)
      .defaulted("lot_code", out.lot_code)
      .defaulted("material", out.material)
      .defaulted("stage", out.stage)
      .defaulted("unit_types", out.unit_types)
      .read();
}

}  // namespace

std::string_view kind_name(SlipKind kind) {
  for (const auto& entry : kKindNames) {
    if (entry.value == kind) return entry.name;
  }
  // Reached only for a value outside the table.
  return {};
}

json::Status read_json(json::Input in, SlipKind& out) { return json::read_enum(in, "enum SlipKind", kKindNames, out); }

UnitContext unit_context_of(const nlohmann::json& context) {
  UnitContext out;
  const auto read = json::read_value(context, [&out](json::Input in) { return read_unit_context(in, out); });
  // On a failure a fresh context is returned, not `out`, which may already be half filled. Bad
  // names therefore never stop a label: the unit falls back to its stored type.
  return read ? out : UnitContext{};
}

util::Result<std::vector<Slip>> build_slips(vehicle::Store& store, const PaperSource& source, SlipKind kind,
                                            std::string_view client_ref, bool reprint, const nlohmann::json& context) {
  // `context` matters to unit and run labels alone. Each case returns, so the failure after the
  // switch is met only by a value outside the enumeration.
  switch (kind) {
    case SlipKind::vehicle: return gate_pass(store, source, client_ref, reprint);
    case SlipKind::weighment: return weighment_slip(store, source, client_ref, reprint);
    case SlipKind::unit:
    case SlipKind::run: return unit_labels(store, source, kind, client_ref, reprint, context);
  }
  return util::fail(std::string(kWeighmentElsewhere));
}

}  // namespace printer::tickets
