/*
 * Applies weighbridge uploads and unloading actions to one JSON setup, changing it in place. A
 * weighed vehicle enters the setup's queue with its gross and a null net, a tare fills in the net,
 * and a lot then takes the vehicle out of the queue along with its weight. A tare may also come
 * after the lot took the vehicle, so both orders must end with the same lot quantity. Within a
 * lot, units are unloaded, sent to quality, used up by runs that produce new units, and weighed
 * against the vehicles' nets when unloading ends. The two functions at the bottom pick the step
 * from the path segments; ids, user name and time come from the caller, and nothing here locks.
 */
#include "unit_wall.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "wire_values.h"

namespace test_server {
namespace {

using json = nlohmann::json;

using wire::fine;
using wire::list_in;
using wire::numbered;
using wire::text_of;

// Anything that is not a JSON number counts as 0, so a null net or tare adds nothing to a sum.
// Numeric text counts as 0 too; upload fields, which arrive as text, go through kg_field instead.
double kg_of(const json& value) {
  if (value.is_number()) return value.get<double>();
  return 0.0;
}

// The item of `list` that `key` names: by the value of its `id_member`, or "ref:" and its client_ref.
json* find_keyed(json& list, const char* id_member, const std::string& key) {
  // The first item that matches either way wins. The pointer leads into the array itself, so it
  // must not be used after an insert or erase in that list.
  for (json& item : list) {
    if (text_of(item.value(id_member, json())) == key) return &item;
    // The prefix keeps client references apart from ids: key "ref:A1" finds the item whose
    // client_ref is A1, while plain "A1" only matches the id member. An item without a client_ref
    // is skipped, so the bare key "ref:" finds nothing.
    const std::string ref = text_of(item.value("client_ref", json()));
    if (!ref.empty() && "ref:" + ref == key) return &item;
  }
  return nullptr;
}

// The lot that `key` names (by its code) and the unit (by its id).
json* find_lot(json& setup, const std::string& key) { return find_keyed(list_in(setup, "lots"), "code", key); }
json* find_unit(json& lot, const std::string& key) { return find_keyed(list_in(lot, "units"), "id", key); }

// Moves the weighed vehicles `ids` from the setup's queue into `lot`; answers the first one moved.
json take_vehicles(json& setup, json& lot, const json& ids) {
  json first;
  json& queue = list_in(setup, "unloading");
  json& vehicles = list_in(lot, "vehicles");
  // Both totals start from what the lot already holds, so the same code serves a new lot and
  // vehicles added later.
  double qty = kg_of(lot.value("qty", json(0)));
  int waiting = lot.value("vehicles_waiting_for_tare", 0);
  for (const json& id : ids.is_array() ? ids : json::array()) {
    const auto found = std::find_if(queue.begin(), queue.end(), [&](const json& vehicle) {
      return text_of(vehicle.value("weighbridge_id", json())) == text_of(id);
    });
    // An id that is not in the queue is passed over. That also covers an id listed twice: the
    // first pass removes the vehicle, so its weight is added once.
    if (found == queue.end()) continue;
    // This has to be a copy, because the erase that follows destroys the element the iterator
    // points at.
    const json vehicle = *found;
    queue.erase(found);
    if (first.is_null()) first = vehicle;
    const json net = vehicle.value("net", json());
    // A vehicle without a tare joins the lot with no weight yet. Taking one with net 5000 and one
    // with a null net into an empty lot gives qty 5000 and one vehicle waiting.
    if (net.is_null()) ++waiting;
    qty += kg_of(net);
    vehicles.push_back({{"weighbridge_id", vehicle.value("weighbridge_id", json())},
                        {"client_ref", vehicle.value("client_ref", json())},
                        {"vehicle_number", vehicle.value("vehicle_number", json())},
                        {"gross", vehicle.value("gross", json())},
                        {"sealed", vehicle.value("sealed", false)},
                        {"seal_opening", nullptr}});
    // In a lot, the net member exists only once the net is known; the queue holds a null instead.
    // take_tare relies on its absence to find the vehicles still waiting for a tare.
    if (!net.is_null()) vehicles.back()["net"] = net;
  }
  lot["qty"] = fine(qty);
  lot["vehicles_waiting_for_tare"] = waiting;
  return first;
}

// A lot's route: its template's stages, after Unloading when the template does not name it.
json route_of(const json& setup, const json& template_id) {
  json stages = json::array();
  for (const json& one : setup.value("templates", json::array())) {
    if (template_id.is_null() || text_of(one.value("id", json())) != text_of(template_id)) continue;
    stages = one.value("stages", json::array());
  }
  // The stage is looked for anywhere in the route and added in front only when absent, so a route
  // is never empty. With no matching template the route is this one stage, with tolerance 0.
  const bool named = std::any_of(stages.begin(), stages.end(),
                                 [](const json& stage) { return stage.value("key", "") == "unloading"; });
  if (!named) stages.insert(stages.begin(), json{{"key", "unloading"}, {"name", "Unloading"}, {"tolerance", 0}});
  return stages;
}

std::string template_name(const json& setup, const json& template_id) {
  for (const json& one : setup.value("templates", json::array())) {
    if (!template_id.is_null() && text_of(one.value("id", json())) == text_of(template_id))
      return one.value("name", "");
  }
  return {};
}

// The stage in which unloaded units start. add_unit and finish must both take it from here, since
// finish holds only units that are still in it.
std::string first_stage(const json& lot) {
  const json stages = lot.value("stages", json::array());
  return stages.empty() ? "unloading" : stages.front().value("key", "unloading");
}

double net_of(const json& unit) { return kg_of(unit.value("net", json(0))); }

// The lot is built apart from the setup and inserted at the end, at the front of the list. That
// insert shifts the other lots, so a pointer to a lot taken earlier must not be used afterwards.
void new_lot(json& setup, const json& action, std::uint64_t id, const std::string& by, const std::string& now,
             UnitWallTaken& taken) {
  json lot = {{"code", numbered("LOT-", id)},
              {"client_ref", action.value("client_ref", json())},
              {"template_name", template_name(setup, action.value("template_id", json()))},
              {"stages", route_of(setup, action.value("template_id", json()))},
              {"units", json::array()},
              {"runs", json::array()},
              {"qc_requests", json::array()},
              {"created_at", now},
              {"started_at", now},
              {"started_by", by}};
  const json first = take_vehicles(setup, lot, action.value("weighbridge_ids", json::array()));
  const json material = action.value("material", json());
  // A non-empty material in the action wins; otherwise the first vehicle moved supplies it, and
  // with no vehicle it is an empty string.
  lot["material"] = material.is_string() && !material.get<std::string>().empty()
                        ? material
                        : (first.is_object() ? first.value("material", json("")) : json(""));
  lot["po_reference"] = first.is_object() ? first.value("po_reference", json()) : json();
  lot["po"] = first.is_object() ? first.value("po", json()) : json();
  // Must be read before the next statement moves the lot away.
  taken.data["code"] = lot["code"];
  list_in(setup, "lots").insert(list_in(setup, "lots").begin(), std::move(lot));
}

// Net is gross less tare less all deductions: gross 520, tare 15 and deductions of 3 and 2 give
// 500. Parents start out empty, which marks a unit as unloaded rather than produced; add_run fills
// them in.
json unit_from(const json& figures, const json& client_ref, std::uint64_t id, const std::string& stage) {
  double deductions = 0;
  for (const json& item : figures.value("deductions", json::array())) deductions += kg_of(item.value("kg", json(0)));
  const double gross = kg_of(figures.value("gross", json(0)));
  const double tare = kg_of(figures.value("tare", json(0)));
  return {{"id", id},
          {"client_ref", client_ref},
          {"code", numbered("U-", id)},
          {"stage", stage},
          {"type", figures.value("type", json())},
          {"typeName", figures.value("typeName", json())},
          {"gross", gross},
          {"tare", tare},
          {"net", fine(gross - tare - deductions)},
          {"passed", false},
          {"state", "ok"},
          {"parents", json::array()}};
}

void add_unit(json& lot, const json& action, std::uint64_t id) {
  // A rejected unit goes straight to quarantine and is held. It still has no parents, so finish
  // counts its weight as unloaded.
  const bool rejected = action.value("iqc_result", "") == "REJECT";
  json unit = unit_from(action, action.value("client_ref", json()), id, rejected ? "quarantine" : first_stage(lot));
  if (rejected) unit["state"] = "held";
  if (action.contains("reason")) unit["reason"] = action["reason"];
  list_in(lot, "units").push_back(std::move(unit));
}

void add_quality(json& lot, const json& action) {
  list_in(lot, "qc_requests").push_back({{"client_ref", action.value("client_ref", json())},
                                         {"result", action.value("result", json())},
                                         {"to_stage", action.value("to_stage", json())}});
  // Keys that match no unit are skipped, and a unit already used by a run keeps its state.
  for (const json& key : action.value("units", json::array())) {
    if (json* unit = find_unit(lot, text_of(key)); unit != nullptr && !unit->value("passed", false))
      (*unit)["state"] = "qc_pending";
  }
}

void add_run(json& lot, const json& action, std::uint64_t id) {
  json parents = json::array();
  double input = 0;
  // All inputs are looked up before any output is added: appending to units could move the array
  // under the pointer, and an output cannot become an input of its own run.
  for (const json& key : action.value("inputs", json::array())) {
    json* unit = find_unit(lot, text_of(key));
    if (unit == nullptr) continue;
    (*unit)["passed"] = true;
    // Stores the unit's id even when the action named it by "ref:" and its client_ref.
    parents.push_back((*unit)["id"]);
    input += net_of(*unit);
  }
  const std::string to_stage = text_of(action.value("to_stage", json("")));
  const std::string ref = text_of(action.value("client_ref", json("")));
  double output = 0;
  std::uint64_t index = 0;
  for (const json& figures : action.value("outputs", json::array())) {
    // References count from 0 and ids from 1, because the index is raised in between. Run id 12
    // with client_ref R7 gives R7:0 with id 1201, then R7:1 with id 1202.
    const std::string output_ref = ref + ":" + std::to_string(index);
    ++index;
    json unit = unit_from(figures, output_ref, id * 100 + index, to_stage);
    unit["parents"] = parents;
    unit["run_id"] = id;
    output += net_of(unit);
    list_in(lot, "units").push_back(std::move(unit));
  }
  list_in(lot, "runs").push_back({{"id", id},
                                  {"client_ref", ref},
                                  {"to_stage", to_stage},
                                  {"input", fine(input)},
                                  {"output", fine(output)}});
}

// The end of unloading: the lot's weight is checked against the weighbridge's nets; beyond the
// first stage's tolerance every unit unloaded is held in Quarantine until the vendor decision. The
// storage place chosen is kept as its warehouse, area and person in charge.
void finish(json& setup, json& lot, const json& action, const std::string& now) {
  double unloaded = 0;
  for (const json& unit : list_in(lot, "units")) {
    // Only units without parents count, whether or not a run has used them since. Counting run
    // outputs as well would add the same material twice.
    if (unit.value("parents", json::array()).empty()) unloaded += net_of(unit);
  }
  // Negative when less was unloaded than the vehicles weighed: 9950 unloaded against qty 10000
  // gives -50.
  const double check = fine(unloaded - kg_of(lot.value("qty", json(0))));
  const json stages = lot.value("stages", json::array());
  const double tolerance = stages.empty() ? 0 : kg_of(stages.front().value("tolerance", json(0)));
  // The tolerance works in both directions and includes its limit: a check of -50 is within a
  // tolerance of 50 and beyond one of 40.
  const bool beyond = std::abs(check) > tolerance;
  lot["unloaded_at"] = now;
  lot["unloading_check"] = check;
  lot["unloading_check_status"] = beyond ? json("held") : json(nullptr);
  lot["iqc_remarks"] = action.value("iqc_remarks", json());
  const std::string kept = text_of(action.value("kept_at", json()));
  for (const json& place : list_in(setup, "storage")) {
    // An empty choice matches no place, so the lot's storage members stay as they were.
    if (kept.empty() || !place.is_object() || text_of(place.value("value", json())) != kept) continue;
    lot["kept_warehouse"] = place.value("warehouse", json());
    lot["kept_area"] = place.value("area", json());
    lot["kept_in_charge"] = place.value("in_charge", json());
  }
  // The figures and the storage place are recorded either way; only the holding of units below
  // depends on the tolerance.
  if (!beyond) return;
  const std::string unloading = first_stage(lot);
  for (json& unit : list_in(lot, "units")) {
    // Units used by a run, made by a run or already out of the first stage keep their stage and
    // state.
    if (unit.value("passed", false) || !unit.value("parents", json::array()).empty() ||
        unit.value("stage", "") != unloading)
      continue;
    unit["stage"] = "quarantine";
    unit["state"] = "held";
  }
}

void open_seal(json& lot, const json& action, const std::string& by, const std::string& now) {
  for (json& vehicle : list_in(lot, "vehicles")) {
    if (text_of(vehicle.value("weighbridge_id", json())) == text_of(action.value("weighbridge_id", json())))
      vehicle["seal_opening"] = {{"by", by}, {"at", now}};
  }
}

// A weight sent as text; none when the text is not a number.
std::optional<double> kg_field(const UploadFields& fields, const char* name) {
  const auto found = fields.find(name);
  if (found == fields.end()) return std::nullopt;
  // With exceptions off, text that does not parse yields a discarded value, which is not a number
  // and so ends as none. Text such as 12.5 gives 12.5; a quoted number is a JSON string and gives
  // none.
  const json parsed = json::parse(found->second, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_number()) return std::nullopt;
  return parsed.get<double>();
}

// The vehicle of the queue weighed as `weighment`; none when the queue does not hold it.
json* queued(json& setup, const std::string& weighment) {
  for (json& vehicle : list_in(setup, "unloading"))
    if (vehicle.is_object() && text_of(vehicle.value("client_ref", json())) == weighment) return &vehicle;
  return nullptr;
}

void queue_gross(json& setup, const UploadFields& fields, const json& vehicle, std::uint64_t weighbridge_id) {
  const auto ref = fields.find("client_ref");
  const auto gross = kg_field(fields, "gross_weight_kg");
  // Without a vehicle, a reference or a numeric gross, nothing is queued. A reference already in
  // the queue is ignored too, so a repeated upload does not add the vehicle twice.
  if (!vehicle.is_object() || ref == fields.end() || ref->second.empty() || !gross || queued(setup, ref->second))
    return;
  list_in(setup, "unloading").push_back({{"weighbridge_id", weighbridge_id},
                                         {"client_ref", ref->second},
                                         {"vehicle_number", vehicle.value("vehicle_number", json())},
                                         {"vendor_name", vehicle.value("vendor_name", json())},
                                         {"po_reference", vehicle.value("po_reference", json())},
                                         {"material", vehicle.value("material", json())},
                                         {"gross", *gross},
                                         {"net", nullptr},
                                         {"sealed", !vehicle.value("seal_status", json()).is_null()}});
}

// The tare of `weighment`: the queued vehicle gets its net; a lot that already took the vehicle
// gains the net in its quantity and waits for one tare less.
void take_tare(json& setup, const std::string& weighment, double tare) {
  if (json* vehicle = queued(setup, weighment)) {
    // Only a null net is filled in, so a second tare for a queued vehicle changes nothing. The
    // lot's quantity is not touched here; take_vehicles adds the net when a lot takes the vehicle.
    if ((*vehicle)["net"].is_null()) (*vehicle)["net"] = fine(kg_of((*vehicle)["gross"]) - tare);
    return;
  }
  for (json& lot : list_in(setup, "lots")) {
    for (json& vehicle : list_in(lot, "vehicles")) {
      // A vehicle that already has a net is passed over, so a repeated tare cannot be added to the
      // quantity again.
      if (!vehicle.is_object() || text_of(vehicle.value("client_ref", json())) != weighment || vehicle.contains("net"))
        continue;
      const json gross = vehicle.value("gross", json());
      if (!gross.is_number()) return;
      vehicle["net"] = fine(gross.get<double>() - tare);
      // With gross 14200 and tare 9200 the net is 5000, so a lot at 3000 rises to 8000 and waits
      // for one vehicle less. This matches what the lot would hold had the tare come before it
      // took the vehicle.
      lot["qty"] = fine(kg_of(lot.value("qty", json(0))) + vehicle["net"].get<double>());
      lot["vehicles_waiting_for_tare"] = std::max(0, lot.value("vehicles_waiting_for_tare", 0) - 1);
      return;
    }
  }
}

}  // namespace

// Accepts weighments, weighments/REF/tare and weighments/REF/clear, where REF is the client_ref of
// the gross upload. Any other path leaves the queue and lots alone, and no result is reported to
// the caller.
void take_weighbridge_step(json& setup, const std::vector<std::string>& segments, const UploadFields& fields,
                           const json& vehicle, std::uint64_t weighbridge_id) {
  if (!setup.is_object()) setup = json::object();
  if (segments.size() == 1 && segments[0] == "weighments") {
    queue_gross(setup, fields, vehicle, weighbridge_id);
  } else if (segments.size() == 3 && segments[0] == "weighments" && segments[2] == "tare") {
    if (const auto tare = kg_field(fields, "tare_weight_kg")) take_tare(setup, segments[1], *tare);
  } else if (segments.size() == 3 && segments[0] == "weighments" && segments[2] == "clear") {
    json& queue = list_in(setup, "unloading");
    // Clearing removes the vehicle from the queue only; one that a lot has taken stays in the lot.
    // Erase returns the next position, so the iterator advances only when nothing was removed.
    for (auto vehicle = queue.begin(); vehicle != queue.end();) {
      if (vehicle->is_object() && text_of(vehicle->value("client_ref", json())) == segments[1]) vehicle = queue.erase(vehicle);
      else ++vehicle;
    }
  }
}

// On success taken is set, and data carries a code only for a new lot. Otherwise status and
// refusal say why: 404 for a path that is not a known step, 400 for an unknown lot.
UnitWallTaken take_unit_wall_action(json& setup, const std::vector<std::string>& segments, const json& action,
                                    std::uint64_t id, const std::string& by, const std::string& now) {
  UnitWallTaken taken;
  taken.data = json::object();
  if (!setup.is_object()) setup = json::object();
  // A body that is not an object is treated as empty, because value() throws on any other JSON
  // type.
  const json body = action.is_object() ? action : json::object();
  if (segments.size() == 1 && segments[0] == "lots") {
    new_lot(setup, body, id, by, now, taken);
    taken.taken = true;
    return taken;
  }
  // The branches below end in a plain else for seal-opening, so a new step needs both an entry
  // here and its own branch before that else.
  static const std::vector<std::string> kSteps = {"vehicles", "units", "quality", "runs", "finish-unloading",
                                                   "seal-opening"};
  if (segments.size() != 3 || segments[0] != "lots" ||
      std::find(kSteps.begin(), kSteps.end(), segments[2]) == kSteps.end()) {
    taken.status = 404;
    taken.refusal = "Not found.";
    return taken;
  }
  // The segment may be the lot's code or "ref:" and its client_ref. The pointer stays usable
  // through the step, since none of the steps below adds or removes lots.
  json* lot = find_lot(setup, segments[1]);
  if (lot == nullptr) {
    taken.status = 400;
    taken.refusal = "That lot is not in Dravenley.";
    return taken;
  }
  const std::string& step = segments[2];
  if (step == "vehicles") {
    take_vehicles(setup, *lot, body.value("weighbridge_ids", json::array()));
  } else if (step == "units") {
    add_unit(*lot, body, id);
  } else if (step == "quality") {
    add_quality(*lot, body);
  } else if (step == "runs") {
    add_run(*lot, body, id);
  } else if (step == "finish-unloading") {
    finish(setup, *lot, body, now);
  } else {  // "seal-opening"
    open_seal(*lot, body, by, now);
  }
  taken.taken = true;
  return taken;
}

}  // namespace test_server
