// File: printer/simulator.h
//
// The on-screen printer simulator: it reads the ESC/POS bytes of a job (printer/escpos.h writes
// them) into tickets of styled text rows and QR rows, keeps the last kKeptTickets tickets of each
// printer, holds tickets back while a simulated fault (offline, cover open, paper out) is on, and
// answers what happened to each job as a PrintOutcome for the `printer-paper` event. A printer
// device on the simulator connection prints only here; every job a real printer took is copied
// here too, so the screen can show the last papers of any printer.
//
// `Printers` is an application state made empty at start-up; nothing of it is stored. Entries are
// made the first time a job or a switch change comes for a device id and are never removed.
// Ticket numbers count up from 1 across all printers for the run.
//
// Held tickets are bounded: at most kHeldTickets wait, the oldest dropped first. Releasing more
// than kKeptTickets would push the oldest off the paper at once anyway.
//
// Thread-safety: one lock over the whole simulator (the counter and every entry). `receive` holds
// it for the whole reading of a job, so the ticket numbers of one job are consecutive. Never call
// back into Printers from under it; emit events after the call returns.
//
//   printer::simulator::Printers printers;
//   PrintOutcome outcome = printers.receive(id, "Gate printer", Paper::mm80, bytes, "07 Mar 2026 11:05");
//   if (outcome.problem) ...   // held back: "the cover is open"
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/read.h"
#include "printer/status.h"
#include "scale/printer_settings.h"

namespace printer::simulator {

using scale::config::Paper;

inline constexpr std::size_t kKeptTickets = 20;
inline constexpr std::size_t kHeldTickets = 20;

// The simulated faults; offline, cover_open and paper_out hold tickets back, paper_low is shown.
struct Switches {
  bool offline = false;
  bool cover_open = false;
  bool paper_out = false;
  bool paper_low = false;

  // The text of the first fault that holds tickets back, tested in the order cover open, paper
  // out, offline; none when tickets print.
  std::optional<std::string_view> problem() const;
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const Switches&, const Switches&) = default;
};

// From an object (the four keys, each a boolean; missing ones false, others skipped) or an array
// of at most four booleans in that order; anything else is refused, expecting "struct Switches".
json::Status read_json(json::Input in, Switches& out);

// The status a simulated printer reports for its switches.
PrinterStatus status_of(const Switches& switches);

enum class Align : std::uint8_t { left, center, right };

struct SimRun {
  std::string text;
  bool bold = false;
  bool large = false;
  friend bool operator==(const SimRun&, const SimRun&) = default;
};

struct SimRow {
  enum class Kind : std::uint8_t { text, qr };
  Kind kind = Kind::text;
  Align align = Align::left;
  std::vector<SimRun> runs;  // text rows
  std::string data;          // QR rows: the payload
  std::uint8_t size = 6;     // QR rows: the module size
  friend bool operator==(const SimRow&, const SimRow&) = default;
  nlohmann::ordered_json to_json() const;
};

// One ticket of a job as the parser reads it, before it is numbered.
struct ReadTicket {
  std::vector<SimRow> rows;
  bool cut = false;
  std::vector<std::string> unknown;  // notes on bytes not understood, in order
};

// The tickets of one job: one for every cut (with rows or not), plus one when rows follow the
// last cut. Never fails: bytes not understood become notes ("<09>", "<ESC 52>", "<GS 6B>"). A QR
// function whose declared length runs past the end uses the bytes there are.
std::vector<ReadTicket> read_job(std::string_view bytes);

struct SimTicket {
  std::uint64_t id = 0;
  std::string printer;  // the printer's name
  Paper paper = Paper::mm80;
  std::vector<SimRow> rows;
  bool cut = false;
  std::string received_at;
  std::vector<std::string> unknown;
  nlohmann::ordered_json to_json() const;
};

struct PrintOutcome {
  std::vector<SimTicket> printed;      // the tickets that went onto the paper now
  std::size_t waiting = 0;             // tickets held back after it
  std::optional<std::string> problem;  // the fault that holds tickets back
  nlohmann::ordered_json to_json() const;
};

struct PrinterView {
  Switches switches;
  PrinterStatus status;
  std::size_t waiting = 0;
  std::vector<SimTicket> printed;  // oldest first
  nlohmann::ordered_json to_json() const;
};

class Printers {
 public:
  // Reads the job into tickets named `printer_name` and puts them onto the paper of `device_id`
  // or, while a fault is on, holds them back.
  PrintOutcome receive(std::string_view device_id, std::string_view printer_name, Paper paper, std::string_view bytes,
                       std::string_view received_at);
  // Replaces the switches; with no fault left every held ticket goes onto the paper in order.
  PrintOutcome set_switches(std::string_view device_id, const Switches& switches);
  // A copy of the entry; an id without one gives the empty view.
  PrinterView view(std::string_view device_id) const;
  // The entry's switches, all off for an id without one.
  Switches switches(std::string_view device_id) const;

 private:
  struct SimPrinter {
    std::vector<SimTicket> printed;  // oldest first, at most kKeptTickets
    std::vector<SimTicket> held;     // arrival order, at most kHeldTickets
    Switches switches;
  };
  static void keep(std::vector<SimTicket>& queue, std::size_t limit);

  mutable std::mutex mutex_;
  std::uint64_t last_ticket_ = 0;                               // guarded by mutex_
  std::map<std::string, SimPrinter, std::less<>> printers_;     // guarded by mutex_
};

}  // namespace printer::simulator
