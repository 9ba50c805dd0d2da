// File: printer/status.h
//
// `PrinterStatus`: a printer's readiness as six flags, answered by the ESC/POS real-time status
// requests (DLE EOT 1, 2 and 4, one reply byte each) or by a simulated printer's switches, and
// how the reply bytes read.
//
// Thread-safety: plain values and pure functions.
//
//   auto status = printer::status_from_replies(reply1, reply2, reply4);   // each optional
//   nlohmann::ordered_json answer = status.to_json();   // {"answered":true,"online":true,...}
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace printer {

// The request bytes DLE EOT n for n = 1 (printer status), 2 (offline cause), 4 (paper sensor).
inline constexpr std::uint8_t kStatusRequests[] = {1, 2, 4};

struct PrinterStatus {
  bool answered = false;  // at least one request was answered
  bool online = false;    // the printer status reply came with bit 3 clear
  bool cover_open = false;
  bool paper_out = false;
  bool paper_low = false;
  bool error = false;

  // The six keys in this order.
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const PrinterStatus&, const PrinterStatus&) = default;
};

// The status the replies to DLE EOT 1, 2 and 4 tell; a request that got no reply tells nothing:
//   n = 1: bit 3 (08) clear -> online
//   n = 2: bit 2 (04) cover_open, bit 5 (20) paper_out, bit 6 (40) error
//   n = 4: bits 2 or 3 (0C) paper_low, bits 5 or 6 (60) paper_out
PrinterStatus status_from_replies(std::optional<std::uint8_t> printer, std::optional<std::uint8_t> offline_cause,
                                  std::optional<std::uint8_t> paper_sensor);

}  // namespace printer
