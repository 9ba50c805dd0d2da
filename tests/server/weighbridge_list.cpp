/*
 * Moves a vehicle's record between two arrays of the setup object as upload steps arrive. An entry
 * appends a record to `vehicles`; a gross takes it out, keeps an unaltered copy in `weighed`, and
 * appends an altered copy to `waiting_for_tare` under the weighment's client_ref. A later tare or
 * clear looks things up by that ref, so the gross has to come first for either to find anything. A
 * list is made when something is appended to it, while lookups and removals leave a setup without
 * one as it is.
 */
#include "weighbridge_list.h"

#include <algorithm>

namespace test_server {
namespace {

using json = nlohmann::json;

// A missing part reads as empty text, so callers treat a part left out and a part sent empty
// alike.
std::string field(const UploadFields& fields, const char* name) {
  const auto found = fields.find(name);
  return found == fields.end() ? std::string() : found->second;
}

json text_or_null(const UploadFields& fields, const char* name) {
  const std::string text = field(fields, name);
  return text.empty() ? json(nullptr) : json(text);
}

// A number sent as text; null when the text is not one.
json number_or_null(const UploadFields& fields, const char* name) {
  // With exceptions off, empty or malformed text parses to a discarded value, which is not a
  // number: "12.5" gives 12.5, "12 kg" gives null.
  const json parsed = json::parse(field(fields, name), nullptr, /*allow_exceptions=*/false);
  return parsed.is_number() ? parsed : json(nullptr);
}

// The record holds its id as a number while an upload sends text, so both are compared as text: 17
// becomes "17".
std::string id_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.is_number() ? value.dump() : std::string();
}

// "ok" or "held" for a sealed container (held unless its seal is intact and its numbers agree); null otherwise.
json seal_status(const UploadFields& fields) {
  if (field(fields, "sealed") != "1") return nullptr;
  const std::string expected = field(fields, "seal_expected");
  const std::string found = field(fields, "seal_found");
  // The numbers disagree only when both were sent and differ; with one left out, an intact seal
  // still gives "ok".
  const bool agree = expected.empty() || found.empty() || expected == found;
  return field(fields, "seal_condition") == "intact" && agree ? "ok" : "held";
}

// Whatever stands in the way is replaced: a setup that is not an object, or a member that is not
// an array, loses its old value.
json& list_of(json& setup, const char* key) {
  if (!setup.is_object()) setup = json::object();
  json& list = setup[key];
  if (!list.is_array()) list = json::array();
  return list;
}

// The list `key` of the setup when it has one; none otherwise (nothing is made to read it).
json* listed(json& setup, const char* key) {
  if (!setup.is_object()) return nullptr;
  const auto found = setup.find(key);
  return found != setup.end() && found->is_array() ? &*found : nullptr;
}

void drop_waiting(json& setup, const std::string& weighment) {
  json* list = listed(setup, "waiting_for_tare");
  if (list == nullptr) return;
  json& waiting = *list;
  for (auto element = waiting.begin(); element != waiting.end();) {
    // `value` throws on an element that is not an object, so the type is tested first.
    if (element->is_object() && element->value("client_ref", json(nullptr)) == weighment) {
      // erase returns the element after the removed one, so the loop steps forward by itself only
      // when nothing was erased.
      element = waiting.erase(element);
    } else {
      ++element;
    }
  }
}

}  // namespace

void WeighbridgeList::take_entry(json& setup, const UploadFields& fields, std::uint64_t id, const std::string& gate_pass) {
  if (field(fields, "vehicle_direction") != "in") return;
  list_of(setup, "vehicles").push_back({
      {"vehicle_entry_id", id},
      {"formatted_vehicle_entry_id", gate_pass},
      {"client_ref", text_or_null(fields, "client_ref")},
      {"vehicle_number", text_or_null(fields, "vehicle_number")},
      {"driver_name", text_or_null(fields, "driver_name")},
      {"vendor_name", text_or_null(fields, "vendor_name")},
      {"invoice_number", text_or_null(fields, "invoice_number")},
      {"po_reference", text_or_null(fields, "expected_po")},
      {"load_status", text_or_null(fields, "load_status")},
      {"entered_at", text_or_null(fields, "recorded_at")},
      {"seal_status", seal_status(fields)},
  });
}

void WeighbridgeList::take_weighment(json& setup, const std::vector<std::string>& segments, const UploadFields& fields) {
  if (segments.empty() || segments[0] != "weighments") return;
  if (segments.size() == 3 && segments[2] == "tare") {
    // The copy in `weighed` stays, so a clear that follows the tare can still put the vehicle
    // back.
    drop_waiting(setup, segments[1]);
    return;
  }
  if (segments.size() == 3 && segments[2] == "clear") {
    drop_waiting(setup, segments[1]);
    const auto found = weighed.find(segments[1]);
    if (found == weighed.end()) return;
    // This copy was made before the gross changed the record, so it returns with the entry's own
    // client_ref and without weights, at the end of the list. Erasing it afterwards makes a second
    // clear of the same ref do nothing.
    list_of(setup, "vehicles").push_back(found->second);
    weighed.erase(found);
    return;
  }
  if (segments.size() != 1) return;
  const std::string weighment = field(fields, "client_ref");
  const std::string entry_id = field(fields, "vehicle_entry_id");
  const std::string entry_ref = field(fields, "vehicle_client_ref");
  json* list = listed(setup, "vehicles");
  if (list == nullptr) return;
  json& vehicles = *list;
  const auto vehicle = std::find_if(vehicles.begin(), vehicles.end(), [&](const json& v) {
    if (!v.is_object()) return false;
    // The tests for empty text matter: without them an upload with no id would match a vehicle
    // whose id is null, as that also reads as empty.
    return (!entry_id.empty() && id_text(v.value("vehicle_entry_id", json(nullptr))) == entry_id) ||
           (!entry_ref.empty() && v.value("client_ref", json(nullptr)) == entry_ref);
  });
  if (weighment.empty() || vehicle == vehicles.end()) return;
  // Both copies are taken before the erase, which invalidates `vehicle`.
  json waiting = *vehicle;
  weighed[weighment] = *vehicle;
  vehicles.erase(vehicle);
  // From here the record goes by the weighment's ref, the one drop_waiting compares.
  waiting["client_ref"] = weighment;
  waiting["gross_weight_kg"] = number_or_null(fields, "gross_weight_kg");
  waiting["gross_weighed_at"] = text_or_null(fields, "weighed_at");
  waiting["weight_unit"] = field(fields, "weight_unit").empty() ? json("KG") : json(field(fields, "weight_unit"));
  // Unlike the weights above, these members are left out, not set to null, when the upload has no
  // value for them.
  for (const char* key : {"invoice_weight_unit", "waybill_number"}) {
    if (!field(fields, key).empty()) waiting[key] = field(fields, key);
  }
  if (!number_or_null(fields, "invoice_weight").is_null()) waiting["invoice_weight"] = number_or_null(fields, "invoice_weight");
  list_of(setup, "waiting_for_tare").push_back(std::move(waiting));
}

}  // namespace test_server
