/*
 * Keeps the bounded history of a device's raw traffic, decides whether its last weight is still
 * live, and turns readings, statuses and monitor entries into JSON. Bytes given to Monitor::push
 * are rendered as text and hex straight away, numbered and stored; a reader fetches them with
 * since, passing the last seq it has seen. The to_json overloads nest: a status embeds its
 * counters and up to two readings. Absent optionals become null, so a payload has the same keys
 * whatever the device has sent.
 */
#include "scale/runner.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "scale/bytes.h"

namespace scale::runner {
namespace {

using Json = nlohmann::ordered_json;

// Sent as text, not as a JSON number, because many readers parse numbers into doubles and would
// lose the exact decimal figure.
Json decimal_or_null(const std::optional<brv_weigh::Decimal>& value) {
  return value ? Json(value->to_string()) : Json(nullptr);
}

// For values Json can take directly, here strings and unsigned integers. A std::uint8_t such as
// the status byte comes out as a number, not as a character.
template <class T>
Json plain_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json line_json(const transport::LineErrors& line) {
  Json value = Json::object();
  value["framing"] = line.framing;
  value["parity"] = line.parity;
  value["overrun"] = line.overrun;
  value["buffer_overflow"] = line.buffer_overflow;
  value["marked"] = line.marked;
  return value;
}

Json applied_json(const transport::Applied& applied) {
  // Created as an array so that no mismatches gives []; a default-constructed Json would be
  // written as null.
  Json mismatches = Json::array();
  for (const transport::Mismatch& mismatch : applied.mismatches) {
    Json entry = Json::object();
    entry["setting"] = mismatch.setting;
    entry["wanted"] = mismatch.wanted;
    entry["got"] = mismatch.got;
    mismatches.push_back(std::move(entry));
  }
  Json value = Json::object();
  value["path"] = applied.path;
  value["summary"] = applied.summary;
  value["mismatches"] = std::move(mismatches);
  value["notes"] = applied.notes;
  return value;
}

Json modem_json(const transport::ModemLines& modem) {
  Json value = Json::object();
  value["cts"] = modem.cts;
  value["dsr"] = modem.dsr;
  value["dcd"] = modem.dcd;
  value["ri"] = modem.ri;
  value["dtr"] = modem.dtr;
  value["rts"] = modem.rts;
  return value;
}

Json failure_json(const Failure& failure) {
  Json value = Json::object();
  value["at_ms"] = failure.at_ms;
  value["kind"] = failure.kind;
  value["raw"] = failure.raw;
  value["raw_hex"] = failure.raw_hex;
  value["reason"] = failure.reason;
  return value;
}

// Readings can't go through plain_or_null: Json's constructor looks for a two-argument to_json,
// and the ones here take a single argument and return the result.
Json reading_or_null(const std::optional<Reading>& reading) { return reading ? to_json(*reading) : Json(nullptr); }

}  // namespace

std::uint64_t epoch_ms(const util::Clock& clock) { return util::unix_ms_from_1970(clock.now()); }

std::optional<double> Reading::kg_f64() const {
  // Goes through the decimal text so that from_chars yields the double nearest to the exact
  // figure, whatever the locale. Dividing a mantissa by a power of ten could round twice.
  if (!kg) return std::nullopt;
  const std::string text = kg->to_string();
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::string_view name(ConnState state) {
  // Indexed by the enumerator's value, so the order must match ConnState: stale is 4 and kNames[4]
  // is "stale". A new state needs its text at the same position, and a value outside the enum
  // would read past the array.
  static constexpr std::array<std::string_view, 7> kNames = {"disconnected", "connecting", "connected",   "receiving",
                                                             "stale",        "error",      "reconnecting"};
  return kNames[static_cast<std::size_t>(state)];
}

// --- Monitor ---

void Monitor::push(std::string_view direction, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // The min keeps first() within its precondition on the last piece: 600 bytes become entries of
    // 256, 256 and 88. A piece is never empty here, so the loop ends.
    const std::span<const std::uint8_t> piece = bytes.first(std::min(bytes.size(), MONITOR_CHUNK));
    append(direction, scale::bytes::printable(piece), scale::bytes::hex(piece));
    bytes = bytes.subspan(piece.size());
  }
}

// Notes share the numbering and the limit with the traffic, so they appear in sequence with the
// bytes around them and also push out old entries.
void Monitor::note(std::string_view text) { append("info", std::string(text), std::string()); }

void Monitor::append(std::string_view direction, std::string ascii, std::string hex) {
  // The counter is raised before use, so the first entry has seq 1 and since(0) misses nothing.
  // Entries are added at the back only, which keeps seq ascending for the search in since.
  entries_.push_back(MonitorEntry{++last_seq_, epoch_ms(*clock_), std::string(direction), std::move(ascii),
                                  std::move(hex)});
  while (entries_.size() > MONITOR_LIMIT) entries_.pop_front();
}

std::vector<MonitorEntry> Monitor::since(std::uint64_t seq) const {
  // Binary search, valid because the deque is sorted by seq. With entries 5, 6 and 7, since(6)
  // starts at 7 and since(7) is empty. A reader that falls behind the limit gets the oldest entry
  // still held, and can tell from the jump in seq that some are gone.
  const auto first = std::upper_bound(entries_.begin(), entries_.end(), seq,
                                      [](std::uint64_t wanted, const MonitorEntry& entry) { return wanted < entry.seq; });
  return std::vector<MonitorEntry>(first, entries_.end());
}

// last_seq_ is kept on purpose: a reader holding 40 asks for since(40) and gets 41 onwards.
// Restarting at 1 would hide the next 40 entries from it.
void Monitor::clear() { entries_.clear(); }

// --- DeviceStatus ---

DeviceStatus::DeviceStatus(const config::DeviceConfig& device)
    : device_id(device.id),
      name(device.name),
      legal_for_trade(device.legal_for_trade()),
      simulator(device.connection == config::Connection::simulator) {}

bool DeviceStatus::is_fresh(std::uint64_t stale_ms, const util::Clock& clock) const {
  if (!last_valid_ms) return false;
  // A recent time alone is not enough: in the state error or reconnecting, even a weight 1 ms old
  // is not live.
  if (state != ConnState::receiving && state != ConnState::connected) return false;
  const std::uint64_t now = epoch_ms(clock);
  // Unsigned subtraction would wrap to a huge age if the clock had been set back. With now 1000
  // and a last time of 1500 the age is 0. The limit below is inclusive, so with stale_ms 3000 an
  // age of 3000 is fresh and 3001 is not.
  const std::uint64_t age = now < *last_valid_ms ? 0 : now - *last_valid_ms;
  return age <= stale_ms;
}

// --- JSON ---

Json to_json(const Reading& reading) {
  Json flags = Json::array();
  for (const parser::Flag flag : reading.flags) flags.push_back(parser::name(flag));
  Json custom = Json::array();
  // Written as [name, on] pairs in a list, which keeps the order and any repeated name; as object
  // keys, a later duplicate would overwrite the earlier one.
  for (const auto& [flag_name, on] : reading.custom) custom.push_back(Json::array({flag_name, on}));
  Json bits = Json::array();
  for (const parser::BitState& bit : reading.bits) {
    Json entry = Json::object();
    entry["mask"] = bit.mask;
    entry["label"] = bit.label;
    entry["on"] = bit.on;
    bits.push_back(std::move(entry));
  }

  // ordered_json writes keys in the order they are first assigned, so moving a line here changes
  // the payload.
  Json value = Json::object();
  value["device_id"] = reading.device_id;
  value["state"] = parser::name(reading.state);
  value["value"] = decimal_or_null(reading.value);
  value["unit"] = reading.unit ? Json(normalize::symbol(*reading.unit)) : Json(nullptr);
  value["kg"] = decimal_or_null(reading.kg);
  value["display"] = decimal_or_null(reading.display);
  value["mode"] = parser::name(reading.mode);
  value["stable"] = reading.stable;
  value["software_stable"] = reading.software_stable;
  value["flags"] = std::move(flags);
  value["custom"] = std::move(custom);
  value["status_byte"] = plain_or_null(reading.status_byte);
  value["bits"] = std::move(bits);
  value["error_code"] = plain_or_null(reading.error_code);
  value["raw"] = reading.raw;
  value["raw_hex"] = reading.raw_hex;
  value["at_ms"] = reading.at_ms;
  value["legal_for_trade"] = reading.legal_for_trade;
  return value;
}

Json to_json(const Counters& counters) {
  Json value = Json::object();
  value["rx_bytes"] = counters.rx_bytes;
  value["tx_bytes"] = counters.tx_bytes;
  value["frames"] = counters.frames;
  value["invalid_frames"] = counters.invalid_frames;
  value["checksum_failures"] = counters.checksum_failures;
  value["parse_failures"] = counters.parse_failures;
  value["dropped_bytes"] = counters.dropped_bytes;
  value["poll_timeouts"] = counters.poll_timeouts;
  value["line"] = line_json(counters.line);
  return value;
}

Json to_json(const DeviceStatus& status) {
  Json failures = Json::array();
  for (const Failure& failure : status.failures) failures.push_back(failure_json(failure));

  Json value = Json::object();
  value["device_id"] = status.device_id;
  value["name"] = status.name;
  value["state"] = name(status.state);
  value["message"] = plain_or_null(status.message);
  value["path"] = plain_or_null(status.path);
  value["applied"] = status.applied ? applied_json(*status.applied) : Json(nullptr);
  value["counters"] = to_json(status.counters);
  value["modem"] = status.modem ? modem_json(*status.modem) : Json(nullptr);
  value["last_rx_ms"] = plain_or_null(status.last_rx_ms);
  value["last_reading"] = reading_or_null(status.last_reading);
  value["last_weight"] = reading_or_null(status.last_weight);
  value["last_valid_ms"] = plain_or_null(status.last_valid_ms);
  value["attempts"] = status.attempts;
  value["legal_for_trade"] = status.legal_for_trade;
  value["simulator"] = status.simulator;
  value["notes"] = status.notes;
  value["failures"] = std::move(failures);
  return value;
}

Json to_json(const MonitorEntry& entry) {
  Json value = Json::object();
  value["seq"] = entry.seq;
  value["at_ms"] = entry.at_ms;
  value["direction"] = entry.direction;
  value["ascii"] = entry.ascii;
  value["hex"] = entry.hex;
  return value;
}

}  // namespace scale::runner
