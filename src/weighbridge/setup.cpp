/*
 * Builds the Weighbridge screen's answer by laying this console's unsent vehicle entries and
 * stored weighments over a setup document. The fetch gets the document first, then reads both
 * local lists under one store lock and hands all three to the merge, which touches neither the
 * store nor the network. The vehicle list and the tare list are built separately from the same
 * weighments. Records are matched by server id or console reference, and an absent or empty one
 * must not match another.
 */
#include "weighbridge/setup.h"

#include <charconv>
#include <cmath>
#include <unordered_set>

#include "json/bounded.h"
#include "station/setups.h"
#include "station/weighbridge_listing.h"
#include "util/text.h"

namespace weighbridge {
namespace {

using json = nlohmann::json;

// The column order here is the index order unsent_entries reads by, and the newest-first order
// carries through to the vehicle list.
constexpr std::string_view kUnsentEntriesQuery =
    "SELECT client_ref, recorded_at, fields FROM vehicle_entries WHERE state != 'synced' ORDER BY recorded_at DESC";

// The member `key` of `object`, or null when it has none.
json member_or_null(const json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? json(nullptr) : *found;
}

// The text member `key` of the entry form when it is non-empty text; else null.
json text_or_null(const json& fields, const char* key) {
  const auto text = text_member(fields, key);
  return text && !text->empty() ? json(*text) : json(nullptr);
}

// A number written as text, read in full; null when it is not one or not finite.
json number_from_text(const json& fields, const char* key) {
  const auto text = text_member(fields, key);
  if (!text || text->empty()) return nullptr;
  // A sign may lead, plus or minus; from_chars reads the minus itself.
  std::string_view number = *text;
  // from_chars refuses a leading plus, so it is dropped here: "+12.5" gives 12.5, while "+-3"
  // gives null instead of -3.
  if (number.starts_with('+')) {
    number.remove_prefix(1);
    if (number.starts_with('-')) return nullptr;
  }
  double value = 0;
  const char* end = number.data() + number.size();
  const auto [stop, error] = std::from_chars(number.data(), end, value);
  // Text left over after the number refuses the whole value, so "12 kg" is null and not 12.
  // from_chars accepts "inf" and "nan", hence the finite check.
  if (error != std::errc() || stop != end || !std::isfinite(value)) return nullptr;
  return value;
}

// "ok", "held" or null: whether a sealed load arrived with its seal intact and as expected.
json seal_status(const json& fields) {
  if (text_member(fields, "sealed") != "1") return nullptr;
  const std::string expected = util::to_upper(util::trim_white_space(text_member(fields, "seal_expected").value_or("")));
  const std::string found = util::to_upper(util::trim_white_space(text_member(fields, "seal_found").value_or("")));
  // The numbers disagree only when both are filled in, so a blank one leaves the result to the
  // seal's condition. With " ab12" expected and "AB12" found, both become "AB12" and an intact
  // seal is "ok"; "AB13" found would be "held".
  const bool disagree = !expected.empty() && !found.empty() && expected != found;
  return text_member(fields, "seal_condition") == "intact" && !disagree ? "ok" : "held";
}

// The server id is null, so client_ref is what later matching has to go by. The order reference
// comes from the form's expected_po member.
json vehicle_of_entry(const LocalEntry& entry, const json& fields) {
  return {
      {"vehicle_entry_id", nullptr},
      {"client_ref", entry.client_ref},
      {"vehicle_number", text_or_null(fields, "vehicle_number")},
      {"driver_name", text_or_null(fields, "driver_name")},
      {"vendor_name", text_or_null(fields, "vendor_name")},
      {"invoice_number", text_or_null(fields, "invoice_number")},
      {"invoice_weight", number_from_text(fields, "invoice_weight")},
      {"invoice_weight_unit", text_or_null(fields, "invoice_weight_unit")},
      {"po_reference", text_or_null(fields, "expected_po")},
      {"load_status", text_or_null(fields, "load_status")},
      {"entered_at", entry.recorded_at},
      {"seal_status", seal_status(fields)},
  };
}

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// The vehicle of a weighment cleared here, so it can be weighed again.
json vehicle_of_cleared(const Weighment& w) {
  // Details that are not an object are replaced by an empty one, so each key copied below becomes
  // null.
  const json details = w.details.is_object() ? json(w.details) : json::object();
  json vehicle = {
      {"vehicle_entry_id", optional_text(w.vehicle_entry_id)},
      {"client_ref", optional_text(w.vehicle_client_ref)},
      {"vehicle_number", w.vehicle_number},
  };
  for (const char* key : {"formatted_vehicle_entry_id", "driver_name", "vendor_name", "invoice_number", "invoice_weight",
                          "invoice_weight_unit", "po_reference"}) {
    vehicle[key] = member_or_null(details, key);
  }
  return vehicle;
}

// A console reference that names a vehicle: an empty one names none.
std::optional<std::string> naming_ref(const std::optional<std::string>& ref) {
  return ref && !ref->empty() ? ref : std::nullopt;
}

// Whether the cleared weighment `w` is the vehicle `vehicle` of the list already.
bool same_vehicle(const Weighment& w, const json& vehicle) {
  if (!vehicle.is_object()) return false;
  // The check that an id is present comes first because two empty optionals compare equal, which
  // would make unrelated vehicles without an id look the same.
  if (w.vehicle_entry_id && value_text(member_or_null(vehicle, "vehicle_entry_id")) == w.vehicle_entry_id) return true;
  const auto ref = naming_ref(w.vehicle_client_ref);
  return ref && text_member(vehicle, "client_ref") == ref;
}

// The pointer refers into `document` and is valid only while that lives unchanged. Null covers a
// missing member and one of the wrong type, so callers treat both as an empty list.
const json* array_member(const json& document, const char* key) {
  if (!document.is_object()) return nullptr;
  const auto found = document.find(key);
  return found != document.end() && found->is_array() ? &*found : nullptr;
}

json build_vehicles(const json& document, const std::string& saved_at, const std::vector<LocalEntry>& entries,
                    const std::vector<Weighment>& weighments) {
  json vehicles = json::array();
  std::unordered_set<std::string> server_refs;
  if (const json* listed = array_member(document, "vehicles")) {
    for (const json& vehicle : *listed) {
      if (vehicle.is_object()) {
        const auto ref = text_member(vehicle, "client_ref");
        // Noted before the vehicle may be skipped below. If a weighment hides it by server id
        // alone, its unsent entry would otherwise still be added by the next loop.
        if (ref) server_refs.insert(*ref);
        const auto id = value_text(member_or_null(vehicle, "vehicle_entry_id"));
        if (has_local_weighment(weighments, saved_at, id, ref)) continue;
      }
      vehicles.push_back(vehicle);
    }
  }
  for (const LocalEntry& entry : entries) {
    const json fields = ::json::read_stored(entry.fields);
    if (!fields.is_object() || server_refs.contains(entry.client_ref)) continue;
    if (text_member(fields, "vehicle_direction") != "in") continue;
    if (has_local_weighment(weighments, saved_at, std::nullopt, entry.client_ref)) continue;
    vehicles.push_back(vehicle_of_entry(entry, fields));
  }
  for (const Weighment& w : weighments) {
    if (!w.cleared_at || w.clear_state == "synced") continue;
    // The search covers vehicles added by earlier turns of this loop, so two cleared weighments of
    // one identified vehicle add it once, from whichever comes first in `weighments`.
    const bool listed = std::any_of(vehicles.begin(), vehicles.end(), [&](const json& v) { return same_vehicle(w, v); });
    if (listed || has_local_weighment(weighments, saved_at, w.vehicle_entry_id, w.vehicle_client_ref)) continue;
    vehicles.push_back(vehicle_of_cleared(w));
  }
  return vehicles;
}

json build_waiting_for_tare(const json& document, const std::vector<Weighment>& weighments) {
  json waiting = json::array();
  std::unordered_set<std::string> own_refs;
  for (const Weighment& w : weighments) {
    // Noted before the skip, so a weighment finished or cleared here also suppresses the server's
    // copy, which may still show it waiting for its tare.
    own_refs.insert(w.client_ref);
    if (w.tare || w.cleared_at) continue;
    json own = json(to_json(w));
    own["recorded_here"] = true;
    waiting.push_back(std::move(own));
  }
  if (const json* listed = array_member(document, "waiting_for_tare")) {
    for (const json& element : *listed) {
      const auto ref = text_member(element, "client_ref");
      if (!ref || ref->empty() || own_refs.contains(*ref)) continue;
      waiting.push_back(station::weighment_of_server(element));
    }
  }
  return waiting;
}

}  // namespace

nlohmann::ordered_json WeighbridgeSetup::to_json() const {
  // An ordered object keeps insertion order, so the order of these assignments is the order of the
  // members in the reply.
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["vehicles"] = vehicles;
  answer["waiting_for_tare"] = waiting_for_tare;
  answer["offline"] = offline;
  answer["saved_at"] = saved_at;
  return answer;
}

std::vector<LocalEntry> unsent_entries(core::Connection& db) {
  std::vector<LocalEntry> entries;
  auto query = db.prepare(kUnsentEntriesQuery);
  if (!query) return entries;
  for (;;) {
    auto more = query->step();
    // A failed step ends the loop just as the last row does, and the entries read so far are kept.
    if (!more || !*more) break;
    const bool readable = query->column_type(0) == core::ValueType::text &&
                          query->column_type(1) == core::ValueType::text &&
                          query->column_type(2) == core::ValueType::text;
    if (!readable) continue;
    entries.push_back({query->column_text(0), query->column_text(1), query->column_text(2)});
  }
  return entries;
}

// Times compare as text. For a finished, synced weighment and a setup saved at 10:00, a gross at
// 09:50 no longer keeps the vehicle off, while one at 10:05 does; equal times also keep it off.
bool has_local_weighment(const std::vector<Weighment>& weighments, const std::string& saved_at,
                         const std::optional<std::string>& id, const std::optional<std::string>& ref) {
  const auto named_ref = naming_ref(ref);
  return std::any_of(weighments.begin(), weighments.end(), [&](const Weighment& w) {
    const bool of_vehicle = (id && w.vehicle_entry_id == id) || (named_ref && w.vehicle_client_ref == named_ref);
    if (!of_vehicle || w.cleared_at) return false;
    // Waiting for its tare, its gross not yet uploaded, or the setup in hand older than its gross.
    return !w.tare || w.gross_state != "synced" || !(w.gross_at < saved_at);
  });
}

WeighbridgeSetup merge_setup(const json& document, bool offline, std::string saved_at,
                             const std::vector<LocalEntry>& entries, const std::vector<Weighment>& weighments) {
  WeighbridgeSetup setup;
  // Must run before `saved_at` is moved into the result below, since the vehicle list compares
  // gross times with it.
  setup.vehicles = build_vehicles(document, saved_at, entries, weighments);
  setup.waiting_for_tare = build_waiting_for_tare(document, weighments);
  setup.offline = offline;
  setup.saved_at = std::move(saved_at);
  return setup;
}

util::Result<WeighbridgeSetup> fetch_weighbridge_setup(const core::AppHandle& app, vehicle::Store& store,
                                                       const util::Clock& clock) {
  // A failure returns here, before any local read. Fetching first also means a weighing saved
  // while the request was running is seen by the reads below.
  UTIL_ASSIGN_OR_RETURN(station::SetupAnswer answer,
                        station::fetch_setup(app, store, station::kWeighbridgeSetup, "", clock));
  std::vector<LocalEntry> entries;
  std::vector<Weighment> weighments;
  {
    // One lock covers both reads, so no save through the store can fall between them and leave
    // entries and weighments from different moments. The block ends the lock before the merge.
    auto locked = store.lock();
    entries = unsent_entries(locked.connection());
    weighments = list_weighments(locked.connection());
  }
  return merge_setup(answer.data, answer.offline, std::move(answer.saved_at), entries, weighments);
}

}  // namespace weighbridge
