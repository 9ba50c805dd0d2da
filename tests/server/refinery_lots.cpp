/*
 * Applies one uploaded refinery action to the lots held in a setup document. take_refinery_action
 * walks the path one level at a time, lot, then batch, then stage, and hands the payload to the
 * helper for the level where the path ends. The helpers change the JSON tree in place through
 * references and pointers into it, while payload fields are read through copies that turn a
 * missing member into null, zero or an empty list. Amounts in different units are brought together
 * through kilograms.
 */
#include "refinery_lots.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "wire_values.h"

namespace test_server {
namespace {

using json = nlohmann::json;

using wire::fine;
using wire::list_in;
using wire::numbered;
using wire::text_of;

// The member `key` of `object`, null when `object` is not an object or lacks it.
json member(const json& object, const char* key) {
  // Returns a copy, so a change to the result never reaches `object`. A lookup in null gives null
  // again, so calls can be nested without a check between them.
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? json(nullptr) : *found;
}

double number_of(const json& value) { return value.is_number() ? value.get<double>() : 0.0; }

// Kilograms in one of `unit`: none given is kilograms, an unknown unit counts as 1.
double kg_in(const json& unit) {
  std::string key = text_of(unit);
  // The lambda takes an unsigned char because std::tolower is undefined for most negative values.
  // "MT" and "mt" both end as 1000.
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (key == "g") return 0.001;
  if (key == "mg") return 0.000001;
  if (key == "t" || key == "mt" || key == "tonne" || key == "ton") return 1000;
  return 1;
}

// The item of `list` that `key` names: by its code or id, or "ref:" and its client_ref.
json* find_keyed(json& list, const std::string& key) {
  // The first match wins. New lots go to the front of their list, batches and stages to the end of
  // theirs, so a repeated client_ref finds the newest lot but the oldest batch or stage.
  for (json& item : list) {
    if (!item.is_object()) continue;
    if ((!member(item, "code").is_null() && text_of(member(item, "code")) == key) ||
        (!member(item, "id").is_null() && text_of(member(item, "id")) == key))
      return &item;
    const std::string ref = text_of(member(item, "client_ref"));
    if (!ref.empty() && "ref:" + ref == key) return &item;
  }
  return nullptr;
}

// A batch's or a stage's amount: gross less tare when a gross is given, else the quantity.
double amount_of(const json& payload) {
  // A numeric gross wins even when a quantity is given too, and a missing tare counts as 0: gross
  // 12.5 with tare 0.5 gives 12.
  if (member(payload, "gross").is_number()) return fine(number_of(member(payload, "gross")) - number_of(member(payload, "tare")));
  return number_of(member(payload, "quantity"));
}

json template_of(const json& setup, const json& template_id) {
  if (template_id.is_null()) return nullptr;
  for (const json& choice : member(member(setup, "options"), "refinery_templates")) {
    if (text_of(member(choice, "id")) == text_of(template_id)) return choice;
  }
  return nullptr;
}

void new_lot(json& setup, const json& action, std::uint64_t id, const std::string& now, json& answer) {
  json inputs = json::array();
  double total = 0;
  std::uint64_t n = 0;
  // Both branches give a temporary json, which the loop keeps alive to its end. A payload without
  // a materials array makes a lot with no inputs and a total of 0.
  for (const json& given : member(action, "materials").is_array() ? member(action, "materials") : json::array()) {
    const double quantity = number_of(member(given, "quantity"));
    // Input ids are built from the record's: record 7 gives 701, 702 and so on. `remaining` and
    // `processed` stay in the input's own unit, and new_run moves amounts from the first to the
    // second.
    inputs.push_back({{"id", id * 100 + ++n},
                      {"material", member(given, "material")},
                      {"quantity", quantity},
                      {"unit", member(given, "unit")},
                      {"remaining", quantity},
                      {"processed", 0}});
    // 500 in g and 2 with no unit add 0.5 and 2, so such a lot starts at 2.5 kg.
    total += quantity * kg_in(member(given, "unit"));
  }
  const std::string code = numbered("L-", id);
  json lot = {{"code", code},
              {"client_ref", member(action, "client_ref")},
              {"status", "OPEN"},
              {"created_at", now},
              {"inputs", inputs},
              {"input_kg", fine(total)},
              {"remaining_kg", fine(total)},
              {"current_stage", "Waiting for a batch"},
              {"waiting_signatures", 0},
              {"runs", json::array()}};
  // The lot gets its own copy of the template, so a later change to the setup's options does not
  // alter it. An unknown template id leaves the member out.
  if (const json chosen = template_of(setup, member(action, "template_id")); chosen.is_object()) lot["template"] = chosen;
  // Inserting at the front moves the other lots, so a pointer that find_keyed gave earlier would
  // no longer name the same lot.
  list_in(setup, "lots").insert(list_in(setup, "lots").begin(), std::move(lot));
  answer["code"] = code;
}

// The input a batch takes from: by its id, else by its material, else the first.
json* input_of(json& lot, const json& action) {
  json& inputs = list_in(lot, "inputs");
  const json id = member(action, "input_id");
  // The payload's `lot` is matched with an input's `material`, not with a lot's code.
  const json material = member(action, "lot");
  // All inputs are tried by id before one is tried by material. An id that matches nothing falls
  // through to the later choices instead of failing the action.
  for (json& input : inputs)
    if (!id.is_null() && text_of(member(input, "id")) == text_of(id)) return &input;
  for (json& input : inputs)
    if (material.is_string() && member(input, "material") == material) return &input;
  return inputs.empty() ? nullptr : &inputs.front();
}

void new_run(json& lot, const json& action, std::uint64_t id, const std::string& now, json& answer) {
  json* input = input_of(lot, action);
  const double quantity = amount_of(action);
  const json unit = member(action, "unit").is_null() && input ? member(*input, "unit") : member(action, "unit");
  const double taken_kg = quantity * kg_in(unit);
  // A lot without inputs still gets its batch, with a null material and input id.
  if (input) {
    // The amount goes through kilograms because batch and input may use different units. An input
    // with 500 g left and a batch of 0.2 kg give 0.2 / 0.001 = 200, so `remaining` falls to 300
    // and `processed` grows by 200. kg_in never returns 0, so the division is defined.
    const double in_inputs_unit = taken_kg / kg_in(member(*input, "unit"));
    (*input)["remaining"] = std::max(0.0, fine(number_of(member(*input, "remaining")) - in_inputs_unit));
    (*input)["processed"] = fine(number_of(member(*input, "processed")) + in_inputs_unit);
  }
  lot["remaining_kg"] = std::max(0.0, fine(number_of(member(lot, "remaining_kg")) - taken_kg));
  lot["current_stage"] = "Waiting for a stage";
  // Each person named in the step is asked to sign the batch: one signature waiting each.
  int asked = 0;
  for (const char* signer : {"pic_user_id", "controller_user_id", "hod_user_id"})
    if (!text_of(member(action, signer)).empty()) ++asked;
  // Adds to what earlier batches of the lot left waiting: 2 waiting and a batch that names 2
  // people give 4.
  lot["waiting_signatures"] = static_cast<int>(number_of(member(lot, "waiting_signatures"))) + asked;
  const std::string code = numbered("B-", id);
  list_in(lot, "runs").push_back({{"id", id},
                                  {"client_ref", member(action, "client_ref")},
                                  {"code", code},
                                  {"status", "OPEN"},
                                  {"material", input ? member(*input, "material") : json()},
                                  {"input_id", input ? member(*input, "id") : json()},
                                  {"input_gross", member(action, "gross")},
                                  {"input_tare", member(action, "tare")},
                                  {"input_quantity", quantity},
                                  {"input_unit", unit},
                                  {"started_at", now},
                                  // The people chosen are asked to sign; until they do, nobody has.
                                  {"witness", {{"pic", nullptr}, {"controller", nullptr}, {"hod", nullptr}}},
                                  {"stages", json::array()}});
  answer["code"] = code;
}

void new_stage(json& lot, json& run, const json& action, std::uint64_t id, const std::string& now) {
  json& stages = list_in(run, "stages");
  const json label = member(action, "stage");
  // `no` is worked out before the stage is added, so the first stage is 1 and the next 2.
  stages.push_back({{"id", id},
                    {"client_ref", member(action, "client_ref")},
                    {"no", stages.size() + 1},
                    {"label", label},
                    {"process", member(action, "process")},
                    {"process_label", member(action, "process")},
                    {"status", "IN_PROGRESS"},
                    {"unit", member(action, "equipment").is_null() ? json() : json{{"code", member(action, "equipment")}}},
                    {"started_at", now},
                    {"input", {{"gross", member(action, "gross")}, {"tare", member(action, "tare")}, {"unit", member(action, "unit")}}},
                    {"outputs", json::array()}});
  // Outputs that waited for a next stage are taken in by it.
  if (member(action, "sources").is_array()) {
    // `sources` only has to be an array: its entries are not read, and every output of this batch
    // bound for NEXT_STAGE is marked. The new stage is in the loop too, but has no outputs yet.
    for (json& earlier : stages)
      for (json& output : list_in(earlier, "outputs"))
        if (output.value("destination", json()) == "NEXT_STAGE") output["used"] = true;
  }
  if (label.is_string()) lot["current_stage"] = label;
}

void add_outputs(json& stage, const json& action, std::uint64_t id, bool complete, const std::string& now) {
  std::uint64_t n = 0;
  for (const json& given : member(action, "outputs").is_array() ? member(action, "outputs") : json::array()) {
    // What goes to a warehouse or a vault waits there to be accepted.
    const json destination = member(given, "destination");
    const bool stored = destination == "WAREHOUSE" || destination == "VAULT";
    list_in(stage, "outputs").push_back({{"id", id * 100 + ++n},
                                         {"receipt_status", stored ? json("PENDING") : json()},
                                         {"material", member(given, "material")},
                                         {"kind", member(given, "kind")},
                                         {"form", member(given, "form")},
                                         {"destination", member(given, "destination")},
                                         {"quantity", amount_of(given)},
                                         {"unit", member(given, "unit").is_null() ? json("kg") : member(given, "unit")},
                                         {"gross", member(given, "gross")},
                                         {"tare", member(given, "tare")},
                                         {"sealed", member(given, "seal_no").is_string()},
                                         {"seal_no", member(given, "seal_no")},
                                         {"used", false}});
  }
  // Completing works without outputs too: the loop above then adds nothing, and only the status
  // and the time change.
  if (complete) {
    stage["status"] = "DONE";
    stage["done_at"] = now;
  }
}

}  // namespace

json take_refinery_action(json& setup, const std::vector<std::string>& segments, const json& action, std::uint64_t id,
                          const std::string& now) {
  json answer = json::object();
  // Done before the path is checked, so a setup that is not an object becomes one even when the
  // action is then ignored.
  if (!setup.is_object()) setup = json::object();
  if (segments.empty() || segments[0] != "lots") return answer;
  if (segments.size() == 1) {
    new_lot(setup, action, id, now, answer);
    return answer;
  }
  json* lot = find_keyed(list_in(setup, "lots"), segments[1]);
  // Past this test the path has at least three segments, and past the next branch at least four,
  // so segments[3] exists. The same pattern below covers segments[5].
  if (lot == nullptr || segments.size() < 3 || segments[2] != "runs") return answer;
  if (segments.size() == 3) {
    new_run(*lot, action, id, now, answer);
    return answer;
  }
  json* run = find_keyed(list_in(*lot, "runs"), segments[3]);
  if (run == nullptr || segments.size() < 5 || segments[4] != "stages") return answer;
  if (segments.size() == 5) {
    new_stage(*lot, *run, action, id, now);
    return answer;
  }
  json* stage = find_keyed(list_in(*run, "stages"), segments[5]);
  if (stage == nullptr || segments.size() != 7) return answer;
  if (segments[6] == "outputs" || segments[6] == "complete") add_outputs(*stage, action, id, segments[6] == "complete", now);
  return answer;
}

}  // namespace test_server
