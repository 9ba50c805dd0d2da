// File: printer/trace_label.h
//
// The QR trace label of a refinery batch: a small slip titled "QR LABEL" whose QR code opens the
// batch's trace page (or holds its code), with the code, lot, batch, start time, console and
// operator beneath. Printed by print_trace_label (printer/slips_commands.h).
//
// Thread-safety: pure functions; any thread.
//
//   auto label = trace_label_of(args);                 // code trimmed and upper-cased
//   Slip slip = trace_label("Acme", "Gate 1", label, "Asha", /*reprint=*/false);
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "printer/escpos.h"

namespace printer::tickets {

inline constexpr std::string_view kTraceTitle = "QR LABEL";

// The label as the refinery screen sends it, every value trimmed; a member that is not JSON text
// (or a label that is not an object) is empty.
struct TraceLabel {
  std::string code;  // upper-cased
  std::string lot;
  std::string batch;
  std::string at;  // RFC 3339 text, or anything sent
  std::string url;
};

TraceLabel trace_label_of(const nlohmann::json& label);

// The trace label slip; "REPRINT" banner when `reprint` is set.
escpos::Slip trace_label(std::string_view organization, std::string_view console, const TraceLabel& label,
                         std::string_view operator_name, bool reprint);

}  // namespace printer::tickets
