// File: printer/slips.h
//
// The papers of the console's own records, built as `Slip`s (printer/escpos.h) for print_slip:
//
//   vehicle    the gate pass of a vehicle entry (`vehicle_entries`)
//   weighment  the weighment slip: "GROSS WEIGHT" after the first weighing, "WEIGHMENT TICKET"
//              once the tare is stored (`weighments`, a cleared weighment is not found)
//   unit       the unit label of a weighed unit (`unit_wall_ops`)
//   run        one unit label for each output of a process run (`unit_wall_ops`)
//
// Every weight on a paper is one the console stored from a weight locked on its own scale: the
// screen's `context` gives unit labels the lot's names and nothing else, so a weighment that is
// not stored here is refused rather than printed from figures the screen sends.
//
// Thread-safety: build_slips takes the store lock for its one query and nothing else.
//
//   PaperSource source{.company = "Acme", .console = "Gate 1", .printed = printed_at_text()};
//   UTIL_ASSIGN_OR_RETURN(auto slips, build_slips(store, source, SlipKind::weighment, ref, false, nullptr));
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/read.h"
#include "printer/escpos.h"
#include "util/result.h"
#include "vehicle/store.h"

namespace printer::tickets {

inline constexpr std::string_view kReprint = "REPRINT";
inline constexpr std::string_view kVehicleElsewhere =
    "This vehicle entry was made on another console or in Dravenley; print its pass there.";
inline constexpr std::string_view kWeighmentElsewhere = "This weighment is not on this console.";
inline constexpr std::string_view kUnitElsewhere = "This unit was weighed on another console; print its label there.";

enum class SlipKind : std::uint8_t { vehicle, weighment, unit, run };

// "vehicle", "weighment", "unit" or "run".
std::string_view kind_name(SlipKind kind);
// One of the four names exactly; anything else is refused.
json::Status read_json(json::Input in, SlipKind& out);

// What the Material Preparation screen knows of the lot besides the record.
struct UnitContext {
  std::string lot_code;
  std::string material;
  std::string stage;
  std::vector<std::string> unit_types;  // one unit type name for each unit position
  friend bool operator==(const UnitContext&, const UnitContext&) = default;
};

// From an object with these members or a list of at most four values in that order (absent ones
// empty); anything else gives the empty context. Never fails.
UnitContext unit_context_of(const nlohmann::json& context);

// What every paper takes besides its record.
struct PaperSource {
  std::string company;        // the organisation's name, trimmed; empty prints no header
  std::string console;        // the console's name as its identity gives it
  std::string operator_name;  // who is signed in, empty for nobody
  std::string printed;        // the "Printed" time of weighment slips (printed_at_text)
};

// The slips of one record in printing order (one, or one per output of a run, possibly none),
// each with the banner "REPRINT" when `reprint` is set; else the kind's sentence for a record
// that is not stored here. A failing query counts as a missing record.
[[nodiscard]] util::Result<std::vector<escpos::Slip>> build_slips(vehicle::Store& store, const PaperSource& source,
                                                                  SlipKind kind, std::string_view client_ref,
                                                                  bool reprint, const nlohmann::json& context);

}  // namespace printer::tickets
