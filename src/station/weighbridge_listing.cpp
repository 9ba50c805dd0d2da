/*
 * Looks up one weighment in the cached weighbridge setup and reshapes it for the console.
 * listed_for_tare reads and checks the stored JSON step by step, then passes the first matching
 * element to weighment_of_server. Each failed step ends in the same empty result, so a caller
 * cannot tell a missing setup from an unlisted weighment.
 */
#include "station/weighbridge_listing.h"

#include <string>

#include "station/setups.h"

namespace station {
namespace {

using json = nlohmann::json;

json member_or_null(const json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? json(nullptr) : *found;
}

}  // namespace

json weighment_of_server(const json& element) {
  json details = json::object();
  for (const char* key : {"driver_name", "invoice_weight", "invoice_weight_unit", "waybill_number"})
    details[key] = member_or_null(element, key);
  // Only an absent unit becomes "KG"; a unit sent as null is copied as null.
  const auto unit = element.find("weight_unit");
  return {
      {"client_ref", member_or_null(element, "client_ref")},
      {"vehicle_entry_id", member_or_null(element, "vehicle_entry_id")},
      {"vehicle_number", member_or_null(element, "vehicle_number")},
      {"details", std::move(details)},
      {"weight_unit", unit == element.end() ? json("KG") : *unit},
      {"gross", member_or_null(element, "gross_weight_kg")},
      {"gross_at", member_or_null(element, "gross_weighed_at")},
      {"gross_state", "synced"},
      {"console_name", member_or_null(element, "console_name")},
      {"recorded_here", false},
  };
}

std::optional<json> listed_for_tare(core::Connection& db, std::string_view client_ref) {
  // Without this, an element whose client_ref is an empty string would match an empty request.
  if (client_ref.empty()) return std::nullopt;
  auto query = db.prepare("SELECT value FROM cache WHERE key = ?1", std::string(kWeighbridgeSetup.cache_key));
  if (!query) return std::nullopt;
  const auto row = query->step();
  if (!row || !*row || query->column_type(0) != core::ValueType::text) return std::nullopt;
  // With exceptions turned off, bad JSON yields a discarded value, which is not an object and so
  // stops at the next test.
  const json setup = json::parse(query->column_text_view(0), nullptr, false);
  if (!setup.is_object()) return std::nullopt;
  const auto listed = setup.find("waiting_for_tare");
  if (listed == setup.end() || !listed->is_array()) return std::nullopt;
  for (const json& element : *listed) {
    if (!element.is_object()) continue;
    const auto ref = element.find("client_ref");
    // The is_string test must come first, because get_ref throws on a value of another type.
    if (ref != element.end() && ref->is_string() && ref->get_ref<const std::string&>() == client_ref) {
      return weighment_of_server(element);
    }
  }
  return std::nullopt;
}

}  // namespace station
