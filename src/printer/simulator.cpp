/*
 * Reads a job's bytes in two stages and keeps the resulting tickets by device id. StepReader walks
 * the bytes from front to back into a flat list of steps, then TicketBuilder replays those steps,
 * carrying the current style along, into rows and tickets. Printers runs both under its lock,
 * numbers the tickets and puts them on one of two papers or among the held ones. The switches
 * decide which: a fault sends new tickets to the held list, and the first change of switches that
 * leaves no fault moves that list onto the paper. The to_json methods write the results out.
 */
#include "printer/simulator.h"

#include <algorithm>

#include <fmt/format.h>

#include "printer/escpos.h"
#include "util/text.h"

namespace printer::simulator {
namespace {

constexpr std::uint8_t LF = 0x0A, CR = 0x0D, DLE = 0x10, EOT = 0x04, ESC = 0x1B, GS = 0x1D;

// Stage 1: the steps a job's bytes read as.
struct Step {
  // A carriage return, a status request and a command that is merely read over have no kind here,
  // as they leave no step.
  enum class Kind : std::uint8_t { text, line_feed, reset, bold, large, align, qr_size, qr_print, cut, note };
  Kind kind = Kind::text;
  std::string text;        // text, qr_print (the data), note
  bool on = false;         // bold, large
  Align align = Align::left;
  std::uint8_t size = 6;   // qr_size
};

Step text_step(Step::Kind kind, std::string text) { return Step{.kind = kind, .text = std::move(text)}; }
Step plain_step(Step::Kind kind) { return Step{.kind = kind}; }
Step switch_step(Step::Kind kind, bool on) { return Step{.kind = kind, .on = on}; }

// Bytes from 0x7F up do not count as text, so a two-byte UTF-8 letter such as C3 A9 becomes the
// notes "<C3>" and "<A9>".
bool printable(std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }

// The remainder by 48 lets the plain numbers 0, 1, 2 and the digits '0', '1', '2' (48, 49, 50)
// mean the same: 49 % 48 is 1, center. A remainder other than 1 or 2 reads as left.
Align align_of(std::uint8_t n) {
  switch (n % 48) {
    case 1: return Align::center;
    case 2: return Align::right;
    default: return Align::left;
  }
}

class StepReader {
 public:
  // Keeps a view, not a copy, so the job's bytes must outlive the reader.
  explicit StepReader(std::string_view bytes) : bytes_(bytes) {}

  // The loop ends because each branch of step() moves pos_ on by at least one byte; a new branch
  // must do so too.
  std::vector<Step> read() {
    while (pos_ < bytes_.size()) step();
    // A member is not moved by a plain return, so the move is spelled out. It leaves the reader
    // spent: call read() once.
    return std::move(steps_);
  }

 private:
  // There is no range check here, so compare with left() before asking for an offset. The cast
  // keeps bytes from 0x80 up from turning negative where char is signed.
  std::uint8_t at(std::size_t offset) const { return static_cast<std::uint8_t>(bytes_[pos_ + offset]); }
  std::size_t left() const { return bytes_.size() - pos_; }
  // Also moves the position on, so the caller must not add to pos_ again. `consumed` may not
  // exceed left(), whose subtraction would wrap round once pos_ is past the end.
  void note(std::string text, std::size_t consumed) {
    steps_.push_back(text_step(Step::Kind::note, std::move(text)));
    pos_ += consumed;
  }

  void step() {
    const std::uint8_t b = at(0);
    if (b == LF) {
      steps_.push_back(plain_step(Step::Kind::line_feed));
      ++pos_;
    } else if (b == CR) {
      ++pos_;
    } else if (b == DLE) {
      // The length test comes first so that at(1) stays inside the job. A request cut short, 10 04
      // at the very end, gives the two notes "<10>" and "<04>".
      if (left() > 2 && at(1) == EOT) pos_ += 3;  // a status request: nothing on paper
      else note(fmt::format("<{:02X}>", b), 1);
    } else if (b == ESC) {
      escape();
    } else if (b == GS) {
      group();
    } else if (printable(b)) {
      // Takes the whole run as one step. The first byte is already known to be printable, so the
      // run is never empty and the position moves on.
      std::size_t end = pos_;
      while (end < bytes_.size() && printable(static_cast<std::uint8_t>(bytes_[end]))) ++end;
      steps_.push_back(text_step(Step::Kind::text, std::string(bytes_.substr(pos_, end - pos_))));
      pos_ = end;
    } else {
      note(fmt::format("<{:02X}>", b), 1);
    }
  }

  void escape() {
    if (left() == 1) return note(fmt::format("<{:02X}>", ESC), 1);
    const std::uint8_t command = at(1);
    if (command == '@') {
      // Resetting the style is the builder's work; QR data already in stored_ stays.
      steps_.push_back(plain_step(Step::Kind::reset));
      pos_ += 2;
      return;
    }
    // The commands that are followed by one parameter byte. E, a and d make steps; the others are
    // read over with their parameter, which would otherwise show up as text or as a note.
    static constexpr std::string_view kWithParameter = "Ead!-GJMt";
    // Also noted is a listed command whose parameter is missing at the end of the job. Just two
    // bytes are consumed, so what follows an unknown command is read afresh: 1B 52 02 gives "<ESC
    // 52>" and then "<02>".
    if (kWithParameter.find(static_cast<char>(command)) == std::string_view::npos || left() <= 2) {
      return note(fmt::format("<ESC {:02X}>", command), 2);
    }
    const std::uint8_t n = at(2);
    // Bit 0 alone decides, so the digit '1' (0x31) switches bold on just as 1 does, and '0' (0x30)
    // switches it off.
    if (command == 'E') steps_.push_back(switch_step(Step::Kind::bold, (n & 0x01) != 0));
    if (command == 'a') steps_.push_back(Step{.kind = Step::Kind::align, .align = align_of(n)});
    if (command == 'd') {
      // The first feed ends the line under way and the rest add empty rows: "abc" followed by a
      // feed of 3 gives the row "abc" and two empty ones. A feed of 0 does nothing.
      for (int k = 0; k < n; ++k) steps_.push_back(plain_step(Step::Kind::line_feed));
    }
    pos_ += 3;
  }

  void group() {
    // A group command needs at least three bytes. With fewer, GS alone is noted and the byte after
    // it is read afresh, so a final 1D 56 gives "<1D>" and the text "V".
    if (left() <= 2) return note(fmt::format("<{:02X}>", GS), 1);
    const std::uint8_t command = at(1);
    switch (command) {
      case '!':
        // Bit 0 or bit 4 is enough, so 0x01, 0x10 and 0x11 all read as the same large text, and
        // 0x00 switches it off.
        steps_.push_back(switch_step(Step::Kind::large, (at(2) & 0x11) != 0));
        pos_ += 3;
        return;
      // Settings that the tickets do not show: read over with their parameter, without step or
      // note.
      case 'B': case 'H': case 'f': case 'h': case 'w':
        pos_ += 3;
        return;
      case 'V': {
        const std::uint8_t m = at(2);
        steps_.push_back(plain_step(Step::Kind::cut));
        // With 0x41 and 0x42 one more byte belongs to the command and is taken if it is there: 1D
        // 56 41 10 is four bytes, 1D 56 00 three. Left behind, that byte would be read as content
        // of the next ticket.
        pos_ += (m == 0x41 || m == 0x42) && left() > 3 ? 4 : 3;
        return;
      }
      case '(':
        // Five bytes are needed because the length stands at offsets 3 and 4. A shorter one ends
        // as the note "<GS 28>", with the bytes after the '(' read afresh.
        if (left() >= 5 && at(2) == 'k') return qr_function();
        break;
      default:
        break;
    }
    note(fmt::format("<GS {:02X}>", command), 2);
  }

  // GS ( k pL pH cn fn ...: the declared length may run past the end of the job; only the bytes
  // there are are read, and reading goes on at the end.
  void qr_function() {
    // The length counts what follows the five leading bytes, low byte first. Storing "AB" has 5
    // and 0 there (cn, fn, one parameter and two data bytes), so the command is 10 bytes long.
    const std::size_t declared = 5 + std::size_t{at(3)} + 256 * std::size_t{at(4)};
    const std::size_t used = std::min(declared, left());
    // fn stands at offset 6, so a command of five or six bytes is passed over without a step.
    if (used >= 7) {
      const std::uint8_t function = at(6);
      if (function == 'Q') {
        // Copied, not moved, so that one stored text can be printed several times in a job.
        steps_.push_back(text_step(Step::Kind::qr_print, stored_));
      } else if (function == 'P') {
        // The data begins at offset 8, and each store replaces the one before. The minimum keeps
        // the start within the command: with 7 bytes used it starts at 7 with length 0 and stores
        // an empty text.
        stored_ = util::lossy_utf8(bytes_.substr(pos_ + std::min<std::size_t>(8, used), used - std::min<std::size_t>(8, used)));
      } else if (function == 'C') {
        // A command that ends before its size byte falls back to 6, the size a job starts with.
        steps_.push_back(Step{.kind = Step::Kind::qr_size, .size = used == 7 ? std::uint8_t{6} : at(7)});
      }
    }
    pos_ += std::min(declared, left());
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
  std::string stored_;  // the QR data stored so far in this job
  std::vector<Step> steps_;
};

// Stage 2: the tickets the steps make.
class TicketBuilder {
 public:
  // Closes what the job left open: a last line without a feed still becomes a row, and rows after
  // the last cut become a ticket with `cut` false. Notes alone after the last cut make no ticket.
  std::vector<ReadTicket> build(const std::vector<Step>& steps) {
    for (const Step& step : steps) apply(step);
    if (!line_.empty()) end_line();
    if (!ticket_.rows.empty()) tickets_.push_back(std::move(ticket_));
    return std::move(tickets_);
  }

 private:
  void end_line() {
    // The alignment in force when the line ends counts for the whole row, even if it changed after
    // the line's first text. An empty line_ gives a blank row, which a bare line feed needs; other
    // callers test for that first.
    ticket_.rows.push_back(SimRow{.kind = SimRow::Kind::text, .align = align_, .runs = std::move(line_)});
    // A vector that was moved from has no promised content, so it is cleared before the next line
    // uses it.
    line_.clear();
  }

  void apply(const Step& step) {
    switch (step.kind) {
      case Step::Kind::text:
        // Text in the same style joins the last run, so a line broken up by a note stays one run:
        // "a", a tab byte, "b" gives "ab".
        if (!line_.empty() && line_.back().bold == bold_ && line_.back().large == large_) line_.back().text += step.text;
        else line_.push_back({step.text, bold_, large_});
        break;
      case Step::Kind::line_feed: end_line(); break;
      // Only style and alignment go back; the line under way and the QR size stay as they are.
      case Step::Kind::reset:
        bold_ = false;
        large_ = false;
        align_ = Align::left;
        break;
      case Step::Kind::bold: bold_ = step.on; break;
      case Step::Kind::large: large_ = step.on; break;
      case Step::Kind::align: align_ = step.align; break;
      case Step::Kind::qr_size: qr_size_ = step.size; break;
      case Step::Kind::qr_print:
        // Ends a started line so that its text stands above the code; without one, no blank row is
        // added.
        if (!line_.empty()) end_line();
        ticket_.rows.push_back(SimRow{.kind = SimRow::Kind::qr, .align = align_, .data = step.text, .size = qr_size_});
        break;
      case Step::Kind::cut:
        if (!line_.empty()) end_line();
        ticket_.cut = true;
        tickets_.push_back(std::move(ticket_));
        // Moving from a ticket leaves its `cut` flag true, so without a new one the tail of the
        // job would count as cut.
        ticket_ = ReadTicket{};
        break;
      // A note belongs to the ticket as a whole; its place among the rows is not kept.
      case Step::Kind::note: ticket_.unknown.push_back(step.text); break;
    }
  }

  // Style, alignment and QR size carry over a cut into the next ticket of the job, but not into
  // another job, since read_job makes a new builder each time.
  bool bold_ = false;
  bool large_ = false;
  Align align_ = Align::left;
  std::uint8_t qr_size_ = 6;
  std::vector<SimRun> line_;
  ReadTicket ticket_;
  std::vector<ReadTicket> tickets_;
};

std::string_view align_name(Align align) {
  switch (align) {
    case Align::center: return "center";
    case Align::right: return "right";
    default: return "left";
  }
}

nlohmann::ordered_json tickets_json(const std::vector<SimTicket>& tickets) {
  // Made an array explicitly so that no tickets give [] and not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const SimTicket& ticket : tickets) out.push_back(ticket.to_json());
  return out;
}

}  // namespace

// The views point at string literals, so they stay valid after the switches change or the lock is
// released.
std::optional<std::string_view> Switches::problem() const {
  if (cover_open) return "the cover is open";
  if (paper_out) return "it is out of paper";
  if (offline) return "it is offline";
  return std::nullopt;
}

nlohmann::ordered_json Switches::to_json() const {
  nlohmann::ordered_json out;
  out["offline"] = offline;
  out["cover_open"] = cover_open;
  out["paper_out"] = paper_out;
  out["paper_low"] = paper_low;
  return out;
}

json::Status read_json(json::Input in, Switches& out) {
  static constexpr std::string_view kExpecting = "struct Switches";
  if (in.sound() && in.kind() == json::Kind::array) {
    // The order of these pointers is the order of the values in the array form. A shorter array
    // leaves the remaining fields of `out` as the caller passed them.
    bool* const fields[] = {&out.offline, &out.cover_open, &out.paper_out, &out.paper_low};
    std::size_t count = 0;
    auto status = json::read_sequence(in, kExpecting, [&](json::Input element) -> json::Status {
      const std::size_t index = count++;
      if (index < std::size(fields)) return json::read_json(element, *fields[index]);
      // Surplus elements are still read as booleans and counted, so that the refusal below can
      // name the full length, such as 5.
      bool ignored = false;
      return json::read_json(element, ignored);
    });
    if (!status) return status;
    if (count > std::size(fields)) {
      return json::fail(in.fail(fmt::format("invalid length {}, expected fewer elements in array", count)));
    }
    return {};
  }
  return json::Record(in, kExpecting, json::UnknownKeys::skip)
      .defaulted("offline", out.offline)
      .defaulted("cover_open", out.cover_open)
      .defaulted("paper_out", out.paper_out)
      .defaulted("paper_low", out.paper_low)
      .read();
}

PrinterStatus status_of(const Switches& switches) {
  PrinterStatus status;
  status.answered = true;
  // These are the same three faults that Switches::problem() tests; a new one must go into both,
  // or a printer would show as online while it holds tickets back.
  status.online = !switches.offline && !switches.cover_open && !switches.paper_out;
  status.cover_open = switches.cover_open;
  status.paper_out = switches.paper_out;
  status.paper_low = switches.paper_low;
  return status;
}

std::vector<ReadTicket> read_job(std::string_view bytes) {
  return TicketBuilder().build(StepReader(bytes).read());
}

nlohmann::ordered_json SimRow::to_json() const {
  nlohmann::ordered_json out;
  if (kind == Kind::qr) {
    out["kind"] = "qr";
    out["align"] = align_name(align);
    out["data"] = data;
    // The JSON library writes an eight-bit unsigned value as a number, not as a character.
    out["size"] = size;
    return out;
  }
  out["kind"] = "text";
  out["align"] = align_name(align);
  out["runs"] = nlohmann::ordered_json::array();
  for (const SimRun& run : runs) {
    nlohmann::ordered_json item;
    item["text"] = run.text;
    item["bold"] = run.bold;
    item["large"] = run.large;
    out["runs"].push_back(std::move(item));
  }
  return out;
}

nlohmann::ordered_json SimTicket::to_json() const {
  nlohmann::ordered_json out;
  out["id"] = id;
  out["printer"] = printer;
  out["paper"] = scale::config::name(paper);
  out["columns"] = escpos::columns(paper);
  out["rows"] = nlohmann::ordered_json::array();
  for (const SimRow& row : rows) out["rows"].push_back(row.to_json());
  out["cut"] = cut;
  out["received_at"] = received_at;
  out["unknown"] = unknown;
  return out;
}

nlohmann::ordered_json PrintOutcome::to_json() const {
  nlohmann::ordered_json out;
  out["printed"] = tickets_json(printed);
  out["waiting"] = waiting;
  // The key is there in either case, with null when nothing holds tickets back.
  out["problem"] = problem ? nlohmann::ordered_json(*problem) : nlohmann::ordered_json(nullptr);
  return out;
}

nlohmann::ordered_json PrinterView::to_json() const {
  nlohmann::ordered_json out;
  out["switches"] = switches.to_json();
  out["status"] = status.to_json();
  out["waiting"] = waiting;
  out["printed"] = tickets_json(printed);
  return out;
}

Source source_of(const scale::config::DeviceConfig& printer) {
  return printer.connection == scale::config::Connection::simulator ? Source::simulator : Source::copy;
}

void Printers::keep(std::vector<SimTicket>& queue, std::size_t limit) {
  // Drops from the front, where the oldest are: 23 tickets with a limit of 20 lose the first 3.
  // The size test is needed, as with fewer tickets than the limit the end of the range would lie
  // before begin().
  if (queue.size() > limit) queue.erase(queue.begin(), queue.end() - static_cast<std::ptrdiff_t>(limit));
}

util::Result<PrintOutcome> Printers::receive(std::string_view device_id, std::string_view printer_name, Paper paper,
                                             std::string_view bytes, std::string_view received_at, Source source) {
  std::lock_guard lock(mutex_);
  std::vector<ReadTicket> read = read_job(bytes);
  // An entry made here has all switches off and so no fault, which means that a refused job never
  // leaves a new entry behind.
  auto [entry, made] = printers_.try_emplace(std::string(device_id));
  SimPrinter& printer = entry->second;
  const auto problem = source == Source::simulator ? printer.switches.problem() : std::nullopt;
  // The job is taken or refused as a whole, before the counter moves. With 9,999 held, a job of
  // one ticket still fits and a job of two is refused.
  if (problem && printer.held.size() + read.size() > kHeldLimit)
    return util::fail(fmt::format(kHoldingTooMany, printer_name, printer.held.size(), *problem));

  std::vector<SimTicket> tickets;
  for (ReadTicket& ticket : read) {
    tickets.push_back(SimTicket{.id = ++last_ticket_,
                                .printer = std::string(printer_name),
                                .paper = paper,
                                .rows = std::move(ticket.rows),
                                .cut = ticket.cut,
                                .received_at = std::string(received_at),
                                .unknown = std::move(ticket.unknown)});
  }
  if (problem) {
    printer.held.insert(printer.held.end(), tickets.begin(), tickets.end());
    return PrintOutcome{.printed = {}, .waiting = printer.held.size(), .problem = std::string(*problem)};
  }
  auto& paper_roll = source == Source::simulator ? printer.printed : printer.copies;
  // Copied, because the same tickets are also returned. The outcome lists the whole job even when
  // the paper keeps less: of 25 tickets all 25 are reported and the last 20 kept.
  paper_roll.insert(paper_roll.end(), tickets.begin(), tickets.end());
  keep(paper_roll, kKeptTickets);
  return PrintOutcome{.printed = std::move(tickets), .waiting = 0, .problem = std::nullopt};
}

PrintOutcome Printers::set_switches(std::string_view device_id, const Switches& switches) {
  std::lock_guard lock(mutex_);
  auto [entry, made] = printers_.try_emplace(std::string(device_id));
  SimPrinter& printer = entry->second;
  // Stored before the test, so a change from one fault to another takes effect while the tickets
  // go on waiting.
  printer.switches = switches;
  if (auto problem = switches.problem()) {
    return {.printed = {}, .waiting = printer.held.size(), .problem = std::string(*problem)};
  }
  std::vector<SimTicket> released = std::move(printer.held);
  // Emptied explicitly after the move, so that no ticket can be released twice.
  printer.held.clear();
  printer.printed.insert(printer.printed.end(), released.begin(), released.end());
  keep(printer.printed, kKeptTickets);
  return {.printed = std::move(released), .waiting = 0, .problem = std::nullopt};
}

PrinterView Printers::view(std::string_view device_id, Source source) const {
  std::lock_guard lock(mutex_);
  PrinterView view;
  // The map's transparent comparison finds the id without building a string, and a lookup makes no
  // entry.
  if (auto found = printers_.find(device_id); found != printers_.end()) {
    if (source == Source::simulator) {
      view.switches = found->second.switches;
      view.waiting = found->second.held.size();
      view.printed = found->second.printed;
    } else {
      view.printed = found->second.copies;
    }
  }
  // For copies, and for an id without an entry, these are the default switches, so the status says
  // online whatever state a real printer is in.
  view.status = status_of(view.switches);
  return view;
}

Switches Printers::switches(std::string_view device_id) const {
  std::lock_guard lock(mutex_);
  auto found = printers_.find(device_id);
  return found == printers_.end() ? Switches{} : found->second.switches;
}

}  // namespace printer::simulator
