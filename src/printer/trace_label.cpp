/*
 * Reads a label's members out of JSON, then lays them out as a slip: the traced item's rows first,
 * the rows about the printing console after them, and a QR code with a note last.
 */
#include "printer/trace_label.h"

#include "printer/slip_text.h"
#include "printer/slips.h"
#include "printer/slips_text.h"
#include "util/text.h"

namespace printer::tickets {

TraceLabel trace_label_of(const nlohmann::json& label) {
  TraceLabel out;
  // Only the code changes case; the url stays as sent, since a link's path can depend on case.
  out.code = util::to_upper(text_member(label, "code"));
  out.lot = text_member(label, "lot");
  out.batch = text_member(label, "batch");
  out.at = text_member(label, "at");
  out.url = text_member(label, "url");
  return out;
}

escpos::Slip trace_label(std::string_view organization, std::string_view console, const TraceLabel& label,
                         std::string_view operator_name, bool reprint) {
  escpos::Slip slip;
  slip.company = std::string(organization);
  slip.title = std::string(kTraceTitle);
  if (reprint) slip.banners.emplace_back(kReprint);
  slip.sections.push_back(rows_with_values({
      {"Trace Code", label.code},
      {"Lot", label.lot},
      {"Batch", label.batch},
  }));
  slip.sections.push_back(rows_with_values({
      {"Started", slip_time(label.at, kDateTimePattern)},
      {"Console", std::string(console)},
      {"Operator", std::string(operator_name)},
  }));
  // A blank url falls back to the code, so a scan then gives the code's text.
  slip.qr = util::is_blank(label.url) ? label.code : label.url;
  slip.notes.emplace_back("Scan to see where it came from.");
  return slip;
}

}  // namespace printer::tickets
