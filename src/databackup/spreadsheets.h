// File: databackup/spreadsheets.h
//
// The four CSV spreadsheets the data export puts beside its manifest so that a person can read the
// console's records in any spreadsheet program: vehicle entries (all, oldest first), their gate
// movements (grouped by entry, oldest first), the 300 newest weighments and the 500 newest
// material-preparation actions. They are for reading only; the import never reads them.
//
// Numbers of a weighment are written with the fewest digits that read back to the stored value,
// never in exponent form and without a point when whole (1500, 1500.5); the net is the exact
// decimal difference of those two texts (1500.3 less 500.1 is 1000.2), so no binary rounding noise
// reaches a person.
//
// Thread-safety: any thread; takes the vehicle::Store lock three times, once per listing, and
// never while text is built. The caller must not hold it.
//
//   for (const auto& sheet : databackup::spreadsheets(store)) zip.add("spreadsheets/" + sheet.name, ...);
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vehicle/store.h"

namespace databackup {

struct Spreadsheet {
  std::string name;   // "vehicle-entries.csv", ...
  std::string bytes;  // the whole file
};

// The four files in the order "vehicle-entries.csv", "vehicle-movements.csv", "weighments.csv",
// "material-preparation.csv". Never fails: a listing that cannot be read gives fewer lines, or only
// the header.
std::vector<Spreadsheet> spreadsheets(vehicle::Store& store);

// The field rule: `key` of a record's form object: text as it is; null, missing, or a form that
// is not an object gives an empty cell; any other value its compact JSON text (12.5, true, [1,2]).
std::string field_cell(const nlohmann::json& fields, std::string_view key);

// A weighment number: the fewest digits that read back to `value`, never in exponent form, no
// point when whole (1500, 1500.5, 0.25, -3).
std::string weight_cell(double value);

// The net of a weighment: `gross` less `tare` worked out on the decimals that weight_cell writes
// (1500.3 less 500.1 gives 1000.2, 25480 less 11260 gives 14220).
std::string net_cell(double gross, double tare);

}  // namespace databackup
