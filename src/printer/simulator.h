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
// A printer keeps two papers: its own as a simulator, and copies of the jobs it took as a real
// printer (Source::copy). Each shows only while the printer is of that kind, so a simulator saved
// as a network printer never shows the tickets it printed as a simulator. A copy is never held
// back: the real printer has already printed it.
//
// Held tickets are never dropped. A job that would make more than kHeldLimit wait (far above any
// day's work) is refused with a sentence and nothing changes.
//
// Thread-safety: one lock over the whole simulator (the counter and every entry). `receive` holds
// it for the whole reading of a job, so the ticket numbers of one job are consecutive. Never call
// back into Printers from under it; emit events after the call returns.
//
//   printer::simulator::Printers printers;
//   auto outcome = printers.receive(id, "Gate printer", Paper::mm80, bytes, "07 Mar 2026 11:05");
//   if (outcome && outcome->problem) ...   // held back: "the cover is open"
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
#include "scale/config.h"
#include "scale/printer_settings.h"
#include "util/result.h"

namespace printer::simulator {

using scale::config::Paper;

inline constexpr std::size_t kKeptTickets = 20;
inline constexpr std::size_t kHeldLimit = 10'000;
// The refusal of a job past kHeldLimit: the printer's name, the tickets held and the fault.
inline constexpr const char* kHoldingTooMany =
    "{} is holding {} tickets because {}. Put that right before printing more.";

// Where a job's tickets come from: the simulator itself, or a real printer that took the job.
enum class Source : std::uint8_t { simulator, copy };
// The paper a printer device shows: its own on the simulator connection, else the copies.
Source source_of(const scale::config::DeviceConfig& printer);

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
  // or, while a fault is on, holds them back; a copy goes onto the copies' paper at once. Refuses
  // with kHoldingTooMany (nothing changed, no ticket number used) a job that would make more than
  // kHeldLimit tickets wait.
  [[nodiscard]] util::Result<PrintOutcome> receive(std::string_view device_id, std::string_view printer_name,
                                                   Paper paper, std::string_view bytes, std::string_view received_at,
                                                   Source source = Source::simulator);
  // Replaces the switches; with no fault left every held ticket goes onto the paper in order.
  PrintOutcome set_switches(std::string_view device_id, const Switches& switches);
  // A copy of the entry's paper of `source`; an id without one gives the empty view. The copies'
  // view shows every switch off and nothing waiting: switches belong to the simulator.
  PrinterView view(std::string_view device_id, Source source = Source::simulator) const;
  // The entry's switches, all off for an id without one.
  Switches switches(std::string_view device_id) const;

 private:
  struct SimPrinter {
    std::vector<SimTicket> printed;  // oldest first, at most kKeptTickets
    std::vector<SimTicket> copies;   // of jobs a real printer took; oldest first, at most kKeptTickets
    std::vector<SimTicket> held;     // arrival order, at most kHeldLimit
    Switches switches;
  };
  static void keep(std::vector<SimTicket>& queue, std::size_t limit);

  mutable std::mutex mutex_;
  std::uint64_t last_ticket_ = 0;                               // guarded by mutex_
  std::map<std::string, SimPrinter, std::less<>> printers_;     // guarded by mutex_
};

}  // namespace printer::simulator
