// File: scale/line_records.h
//
// The serial line records a device's status reports: line errors counted by a port, the levels of
// its modem lines, and the line it really runs with compared with what was asked.
//
// Thread-safety: plain values. Units: counts since the port was opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scale::transport {

// Line errors a port reported since it was opened; nothing in this system counts them yet.
struct LineErrors {
  std::uint64_t framing = 0;
  std::uint64_t parity = 0;
  std::uint64_t overrun = 0;
  std::uint64_t buffer_overflow = 0;
  std::uint64_t marked = 0;  // marked inside the received bytes; parity and framing not told apart
};

// The levels of a port's modem lines.
struct ModemLines {
  bool cts = false;
  bool dsr = false;
  bool dcd = false;
  bool ri = false;
  bool dtr = false;
  bool rts = false;
};

// A setting a port runs with differently from what was asked.
struct Mismatch {
  std::string setting;
  std::string wanted;
  std::string got;
};

// What a port really runs with.
struct Applied {
  std::string path;     // the port
  std::string summary;  // the line as one text, such as "9600 8N1"
  std::vector<Mismatch> mismatches;
  std::vector<std::string> notes;
};

}  // namespace scale::transport
