/*
 * Folds up to three one-byte replies into a PrinterStatus by masking bits, and writes that status
 * as JSON.
 */
#include "printer/status.h"

namespace printer {

nlohmann::ordered_json PrinterStatus::to_json() const {
  nlohmann::ordered_json out;
  out["answered"] = answered;
  out["online"] = online;
  out["cover_open"] = cover_open;
  out["paper_out"] = paper_out;
  out["paper_low"] = paper_low;
  out["error"] = error;
  return out;
}

PrinterStatus status_from_replies(std::optional<std::uint8_t> printer, std::optional<std::uint8_t> offline_cause,
                                  std::optional<std::uint8_t> paper_sensor) {
  PrinterStatus status;
  status.answered = printer || offline_cause || paper_sensor;
  // Online is the one flag read from a cleared bit: 0x12 gives online, 0x1A does not.
  if (printer) status.online = (*printer & 0x08) == 0;
  if (offline_cause) {
    status.cover_open = (*offline_cause & 0x04) != 0;
    status.paper_out = (*offline_cause & 0x20) != 0;
    status.error = (*offline_cause & 0x40) != 0;
  }
  if (paper_sensor) {
    status.paper_low = (*paper_sensor & 0x0C) != 0;
    // The sensor reply can add paper_out but never clears what the offline cause already set.
    status.paper_out = status.paper_out || (*paper_sensor & 0x60) != 0;
  }
  return status;
}

}  // namespace printer
