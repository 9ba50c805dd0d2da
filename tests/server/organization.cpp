/*
 * Answers requests against one organization held in memory. A request enters at `answer`, which
 * serves canvas bundle files itself and hands API routes to `native`; there `connect` is handled
 * first, and the other routes need the token of a paired console. Routes are tried in a fixed
 * order, and a POST, PUT or PATCH that no earlier branch claims is taken as an upload. Uploads
 * share one list and one id counter: a record sent again is recognised by its path and
 * `client_ref` and answered with its first id. Taking an upload can also change the setups, so a
 * later GET of a setup shows its effect.
 */
#include "organization.h"

#include <argon2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace test_server {
namespace {

using json = nlohmann::json;

std::string envelope(const json& data) { return json{{"success", true}, {"data", data}}.dump(); }

// Success and refusal share one body shape: `success` tells them apart, `data` carries the answer
// and `message` the reason. Steps with nothing to tell pass null, which gives
// {"data":null,"success":true}.
Reply accepted(const json& data, int status = 200) { return {status, envelope(data)}; }

Reply refused(int status, std::string_view message) {
  return {status, json{{"success", false}, {"message", std::string(message)}}.dump()};
}

bool iequals(std::string_view a, std::string_view b) {
  // The form of std::equal with both ends compares lengths too, so "X-Device" does not match
  // "X-Device-Token" and neither view is read past its end.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

json body_json(const Request& request) {
  // With exceptions off, a body that does not parse comes back as a discarded value, turned here
  // into null. An empty body therefore also gives null, and callers must check is_object() before
  // they read a member.
  auto parsed = json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  return parsed.is_discarded() ? json(nullptr) : parsed;
}

// The `client_ref` an upload names: a member of a JSON body, or a multipart part named so, or a
// member of a multipart part that holds JSON.
std::string client_ref_of(const Request& request) {
  // A JSON body is asked first. A `client_ref` that is not a string counts as absent, and the
  // search goes on through the parts.
  if (const json body = body_json(request); body.is_object() && body.contains("client_ref") &&
                                            body["client_ref"].is_string())
    return body["client_ref"].get<std::string>();
  // This pass goes over the whole list before any part is parsed as JSON, so a part named
  // `client_ref` wins even when a part holding JSON with its own `client_ref` was sent before it.
  for (const auto& part : request.parts) {
    if (part.name == "client_ref") return part.content;
  }
  for (const auto& part : request.parts) {
    // A part that is not JSON, such as a photo, parses to a discarded value, which is not an
    // object and is passed over.
    auto inner = json::parse(part.content, nullptr, false);
    if (inner.is_object() && inner.contains("client_ref") && inner["client_ref"].is_string())
      return inner["client_ref"].get<std::string>();
  }
  // Empty means that no reference was named. `upload` then cannot recognise a repeat by reference,
  // and `vehicle_upload` refuses the record.
  return {};
}

// The segments of the raw request target under /api/v1/native/, each percent-decoded (the
// request's `path` is decoded whole, so an encoded "/" inside an id would split it).
std::vector<std::string> raw_route_segments(const Request& request) {
  std::string_view target = request.target;
  target = target.substr(0, target.find('?'));
  // A target outside the API prefix gives no segments at all, so the size checks in
  // `refinery_step` turn it away before an index is used.
  if (!target.starts_with(kNativeApi)) return {};
  target.remove_prefix(kNativeApi.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  // Starting with one empty segment means there is always a back() to append to. A trailing slash
  // leaves an empty last segment, which counts towards the size.
  std::vector<std::string> segments(1);
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == '/') {
      // Only a literal slash splits; an encoded one is decoded into its segment.
      // "refinery/lots/L%2F7" gives "refinery", "lots" and "L/7", since %2F is 2 * 16 + 15 = 47,
      // the code of "/". A percent sign without two hex digits after it is kept as it stands.
      segments.emplace_back();
    } else if (target[i] == '%' && i + 2 < target.size() && hex(target[i + 1]) >= 0 && hex(target[i + 2]) >= 0) {
      segments.back() += static_cast<char>(hex(target[i + 1]) * 16 + hex(target[i + 2]));
      i += 2;
    } else {
      segments.back() += target[i];
    }
  }
  return segments;
}

// The text parts of a multipart upload by name (the first of a name counts); files are left out.
UploadFields text_fields(const Request& request) {
  UploadFields fields;
  for (const auto& part : request.parts) {
    if (part.filename.empty()) fields.emplace(part.name, part.content);
  }
  return fields;
}

// An id as text: a string as it is, a number as its JSON text.
std::string id_text(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// The data an upload is answered with: its id, its client_ref, a weighment's weighbridge_id and a
// new refinery lot's code.
json upload_data(const Upload& upload) {
  // Built from the stored Upload alone, so a repeat gets the same id, reference and code as the
  // first arrival.
  json data = {{"id", upload.id}};
  if (!upload.client_ref.empty()) data["client_ref"] = upload.client_ref;
  if (upload.path.ends_with("/api/v1/native/weighments")) data["weighbridge_id"] = upload.id;
  if (upload.path == "/api/v1/native/refinery/lots") {
    char code[16];
    // Four digits is the least width, not the most: id 7 gives "L-0007" and id 12345 gives
    // "L-12345". snprintf is bounded by the buffer, which leaves room for 13 digits after "L-".
    std::snprintf(code, sizeof code, "L-%04llu", static_cast<unsigned long long>(upload.id));
    data["code"] = code;
  }
  return data;
}

// Browsers refuse to run a module script that is not served with a JavaScript type, so the endings
// .js and .mjs matter here. An unknown ending is sent as plain bytes.
std::string content_type_of(std::string_view file) {
  if (file.ends_with(".js") || file.ends_with(".mjs")) return "text/javascript";
  if (file.ends_with(".css")) return "text/css";
  if (file.ends_with(".json")) return "application/json";
  if (file.ends_with(".html")) return "text/html";
  return "application/octet-stream";
}

// The current UTC time as RFC 3339 with whole seconds.
std::string now_text() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  // gmtime_r fills the caller's own struct, unlike gmtime, whose result is shared between calls.
  // The text takes 20 characters and a closing zero, within the 32 given.
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// Only an absent key gives the fallback. A member that is there but does not convert, such as null
// for a bool, throws a json exception, which `from_seed` turns into its own error.
template <class T>
T member_or(const json& object, const char* key, T fallback) {
  if (!object.contains(key)) return fallback;
  return object.at(key).get<T>();
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::string phc_of(std::string_view pin, std::string_view salt_text, const Argon2Cost& cost) {
  std::string salt(salt_text);
  // Short salts are filled up with dots to 16 bytes, since Argon2 refuses a salt under 8; longer
  // ones keep their length. The salt is not random, so the same PIN, salt text and cost give the
  // same hash on every run.
  salt.resize(std::max<std::size_t>(salt.size(), 16), '.');
  std::vector<char> encoded(512);
  // The library takes passes before memory, the reverse of the order in Argon2Cost. No raw hash is
  // asked for (nullptr); the 32-byte hash comes back only inside the encoded text.
  const int done = argon2_hash(cost.t, cost.m, cost.p, pin.data(), pin.size(), salt.data(), salt.size(), nullptr, 32,
                               encoded.data(), encoded.size(), Argon2_id, ARGON2_VERSION_13);
  if (done != ARGON2_OK) throw std::runtime_error(std::string("Argon2 refused the PIN hash: ") + argon2_error_message(done));
  return std::string(encoded.data());
}

Organization Organization::from_seed(const json& seed) {
  try {
    Organization org;
    if (!seed.is_object()) throw std::runtime_error("the seed is not a JSON object");
    if (seed.contains("organization")) org.organization = seed["organization"];
    // The cost must be read before the people, because `add_person` hashes their PINs with
    // `org.argon2` at once. Read later, it would leave them hashed at the default cost.
    if (seed.contains("argon2")) {
      const json& cost = seed["argon2"];
      org.argon2 = {member_or<std::uint32_t>(cost, "m", 8), member_or<std::uint32_t>(cost, "t", 1),
                    member_or<std::uint32_t>(cost, "p", 1)};
    }
    const json consoles_seed = seed.value("consoles", json::array());
    for (const json& c : consoles_seed) {
      Console console{c.at("auth_code").get<std::string>(), c.value("device", json::object())};
      // The auth code is copied into `paired` before the console is moved from on the next line;
      // the other way round it could be empty.
      if (member_or<bool>(c, "paired", false)) org.paired.push_back(console.auth_code);
      org.consoles.push_back(std::move(console));
    }
    const json people_seed = seed.value("people", json::array());
    for (const json& p : people_seed) {
      org.add_person({.operator_id = p.at("operator_id").get<std::string>(),
                      .name = p.at("name").get<std::string>(),
                      .role = member_or<std::string>(p, "role", "operator"),
                      .pin = member_or<std::string>(p, "pin", ""),
                      .pin_hash = member_or<std::string>(p, "pin_hash", ""),
                      .must_change = member_or<bool>(p, "must_change", false),
                      .is_active = member_or<bool>(p, "is_active", true)});
    }
    if (seed.contains("console_rules")) org.console_rules = seed["console_rules"];
    // `value` returns a copy, and items() only refers to the object it is called on. The named
    // local keeps that copy alive through the loop; the flows, documents and bundle below follow
    // the same pattern.
    const json setups_seed = seed.value("setups", json::object());
    for (const auto& [kind, setup] : setups_seed.items()) org.setups[kind] = setup;
    if (seed.contains("notifications")) org.notifications = seed["notifications"];
    const json flows_seed = seed.value("canvas_flows", json::object());
    for (const auto& [flow, document] : flows_seed.items()) org.add_canvas_flow(flow, document);
    const json documents_seed = seed.value("documents", json::object());
    for (const auto& [route, document] : documents_seed.items())
      org.documents[route] = document;
    const json bundle_seed = seed.value("canvas_bundle", json::object());
    for (const auto& [file, text] : bundle_seed.items())
      org.canvas_bundle[file] = text.get<std::string>();
    return org;
  } catch (const json::exception& e) {
    // Wrong types and missing required members, such as a console without `auth_code`, end up here
    // and become a runtime_error. Errors that are runtime_errors already, such as a refused hash,
    // pass through unchanged.
    throw std::runtime_error(std::string("the seed does not fit: ") + e.what());
  }
}

json Organization::add_paired_console(const std::string& token, const std::string& name) {
  // The number comes from the consoles held before this one is added: the first gets "device-1".
  // An organization without an id gives a null `org_id`.
  json device = {{"device_id", "device-" + std::to_string(consoles.size() + 1)},
                 {"name", name},
                 {"organization", organization.value("name", "")},
                 {"organization_name", organization.value("name", "")},
                 {"org_id", organization.value("id", json(nullptr))}};
  consoles.push_back({token, device});
  paired.push_back(token);
  return device;
}

void Organization::add_person(Person person) {
  // A given `pin_hash` is kept even when a PIN stands beside it; the two are not compared. The
  // operator_id in the salt gives two people with the same PIN different hashes.
  if (person.pin_hash.empty()) person.pin_hash = phc_of(person.pin, "salt-" + person.operator_id, argon2);
  people.push_back(std::move(person));
}

// The typed PIN is left out, so the operators list and a sign-in hand a console the hash only.
json Organization::remote(const Person& person) {
  return {{"operator_id", person.operator_id}, {"name", person.name},           {"role", person.role},
          {"pin_hash", person.pin_hash},       {"must_change", person.must_change}, {"is_active", person.is_active}};
}

const Console* Organization::console_of(const Request& request) const {
  const auto token = request.header("X-Device-Token");
  // The token is the auth code itself, and it must be in `paired` as well as belong to a known
  // console. The pointer returned leads into `consoles` and holds only until that vector changes.
  if (!token || std::find(paired.begin(), paired.end(), *token) == paired.end()) return nullptr;
  for (const auto& console : consoles) {
    if (console.auth_code == *token) return &console;
  }
  return nullptr;
}

Reply Organization::answer(const Request& request) {
  const std::string_view path = request.path;
  // Bundle files are served before any token is looked at. Another method on the same path falls
  // through to the HTML 404 below.
  if (path.starts_with("/flow/static/canvas/") && request.method == "GET")
    return canvas_bundle_file(path.substr(std::string_view("/flow/static/canvas/").size()));
  if (!path.starts_with(kNativeApi)) return {404, "<html><body><h1>Not Found</h1></body></html>", "text/html"};
  return native(request, path.substr(kNativeApi.size()));
}

Reply Organization::native(const Request& request, std::string_view route) {
  const std::string& method = request.method;
  if (method == "POST" && route == "connect") {
    const json body = body_json(request);
    const std::string code = body.is_object() ? body.value("auth_code", "") : "";
    for (const auto& console : consoles) {
      // An empty code is passed over even if a console has one, so a body without `auth_code`
      // never connects. Connecting again with a paired code adds no second entry and gives the
      // same answer.
      if (console.auth_code != code || code.empty()) continue;
      if (std::find(paired.begin(), paired.end(), code) == paired.end()) paired.push_back(code);
      return accepted(console.device);
    }
    return refused(400, "This auth code was not accepted.");
  }

  const Console* console = console_of(request);
  if (console == nullptr)
    return refused(401, "This console is no longer connected to Dravenley. Ask your admin for a new auth code.");

  if (method == "POST" && route == "disconnect") {
    // Only the pairing goes; the console itself stays, so the same auth code can connect again.
    // The value compared lives in `consoles`, not in the vector being erased from.
    std::erase(paired, console->auth_code);
    return accepted(nullptr);
  }
  if (method == "GET" && route == "me") return accepted(console->device);
  if (method == "GET" && route == "operators") {
    json list = json::array();
    for (const auto& person : people) list.push_back(remote(person));
    return accepted(list);
  }
  if (method == "GET" && route == "console-rules") return accepted(console_rules);
  if (method == "POST" && route == "operators/sign-in") return sign_in(request);
  if (method == "GET" && route == "notifications") return accepted(notifications);
  if (method == "POST" && route == "notifications/read") {
    // A list of entries, or the bell's document {"unread", "entries": [{..., "is_read"}]}.
    if (notifications.is_object() && notifications.contains("entries")) {
      for (auto& note : notifications["entries"])
        if (note.is_object()) note["is_read"] = true;
      notifications["unread"] = 0;
      return accepted(nullptr);
    }
    // The plain list marks an entry with `read`, while the document form above uses `is_read`.
    // Entries that are not objects are left alone in both.
    for (auto& note : notifications)
      if (note.is_object()) note["read"] = true;
    return accepted(nullptr);
  }
  if (method == "GET" && route.ends_with("/setup")) {
    const std::string kind(route.substr(0, route.size() - std::string_view("/setup").size()));
    const auto found = setups.find(kind);
    // A kind without a setup is answered with an empty object and status 200, not with a 404.
    return accepted(found == setups.end() ? json::object() : found->second);
  }
  if (route.starts_with("refinery/canvas/")) {
    const std::string_view target = request.target;
    // The rest is cut from the raw target, not the decoded path, so percent-encoding and the query
    // reach `canvas_answer` as sent. This branch takes any method and must stand before the
    // general GET and POST handling.
    const auto at = target.find("refinery/canvas/");
    json users = json::object();
    for (const auto& person : people) users[person.operator_id] = person.name;
    return canvas_answer(canvas_flows, request, target.substr(at + std::string_view("refinery/canvas/").size()), users);
  }
  if (method == "GET") {
    // Documents are looked up after the fixed routes, so one stored under "me" or under a name
    // ending in "/setup" is not reached.
    if (const auto found = documents.find(std::string(route)); found != documents.end()) return accepted(found->second);
    // The refinery always has an incoming list, empty while nothing was sent to a store.
    if (route == "refinery/incoming") return accepted(json::array());
  }
  if (method == "POST") {
    // This comes before `upload`, which would otherwise store an accept, a return or a signing
    // request as a record. An empty result means the route is not one of these, and the request
    // goes on.
    if (auto reply = refinery_step(request)) return *std::move(reply);
  }
  if (method == "POST" || method == "PUT" || method == "PATCH") return upload(request);
  return refused(404, "Not found.");
}

std::optional<Reply> Organization::refinery_step(const Request& request) {
  const std::vector<std::string> route = raw_route_segments(request);
  const json body = body_json(request);
  const std::string operator_id = request.header("X-Operator-Id").value_or("");
  if (route.size() == 5 && route[0] == "refinery" && route[1] == "incoming") {
    const std::string& store = route[2];
    const std::string& output = route[3];
    const std::string& step = route[4];
    if (step != "accept" && step != "return") return refused(404, "Not found.");
    // The document is made on first use, even if the step is then refused. A later GET finds that
    // empty list and answers the same as it would without it.
    json& list = documents["refinery/incoming"];
    if (!list.is_array()) list = json::array();
    for (auto item = list.begin(); item != list.end(); ++item) {
      // Ids are compared as text: an item with the number 7 and one with the string "7" both match
      // a path segment "7". The store must match too, as a string.
      if (!item->is_object() || id_text(item->value("id", json(nullptr))) != output ||
          item->value("store", json(nullptr)) != store)
        continue;
      // Erasing makes the iterator invalid, which does no harm because the branch returns without
      // another turn of the loop. The same step sent twice finds nothing the second time and gets
      // the 404.
      list.erase(item);
      incoming_steps.push_back({{"store", store}, {"output", output}, {"step", step}, {"operator_id", operator_id},
                                {"reason", body.is_object() ? body.value("reason", json(nullptr)) : json(nullptr)}});
      return accepted(nullptr);
    }
    return refused(404, "That output is not waiting at " + store + ".");
  }
  if (route.size() == 6 && route[0] == "refinery" && route[1] == "lots" && route[3] == "cards" &&
      route[5] == "signing") {
    const json label = body.is_object() ? body.value("label", json(nullptr)) : json(nullptr);
    if (!label.is_string() || label.get<std::string>().empty()) return refused(400, "Name the card to sign.");
    card_signings.push_back({{"lot", route[2]}, {"card", route[4]}, {"label", label}, {"operator_id", operator_id}});
    // The request is recorded and answered the same way when the refinery setup does not hold the
    // lot; the call then changes nothing.
    note_signing_request(route[2], route[4]);
    return accepted({{"card", route[4]}, {"state", "requested"}, {"next_label", "PIC"}});
  }
  return std::nullopt;
}

// A card sent for signing: the lot in the refinery setup gains the card's signing record, waiting
// for the PIC (the people sign on the server, never on a console).
void Organization::note_signing_request(const std::string& lot, const std::string& card) {
  auto setup = setups.find("refinery");
  if (setup == setups.end() || !setup->second.is_object() || !setup->second.contains("lots")) return;
  for (auto& entry : setup->second["lots"]) {
    if (!entry.is_object() || entry.value("code", json()) != json(lot)) continue;
    if (!entry.contains("signoffs") || !entry["signoffs"].is_object()) entry["signoffs"] = json::object();
    // The card's PIC, Supervisor and HOD are each a signature waiting, in place of those of an
    // earlier request for the card.
    const json given = entry.value("waiting_signatures", json(0));
    // The steps of an earlier request for this card that are still unsigned (`at` null or absent)
    // are taken off before three are added. A lot at 0 goes to 3; sent again, 3 - 3 + 3 stays at
    // 3, where plain adding would give 6. max keeps a seeded count that is too low from going
    // below zero.
    int waiting = given.is_number() ? given.get<int>() : 0;
    if (entry["signoffs"].contains(card) && entry["signoffs"][card].is_object())
      for (const json& step : entry["signoffs"][card].value("steps", json::array()))
        if (step.is_object() && step.value("at", json()).is_null()) --waiting;
    entry["waiting_signatures"] = std::max(0, waiting) + 3;
    json steps = json::array();
    for (const char* role : {"PIC", "Supervisor", "HOD"})
      steps.push_back({{"role", role}, {"at", nullptr}, {"name", nullptr}, {"mine", false}});
    // The whole record is replaced, so signatures from an earlier request for the card are dropped
    // and signing starts again at the PIC.
    entry["signoffs"][card] = {{"done", false}, {"rejected", nullptr}, {"next", "pic"}, {"next_label", "PIC"},
                               {"steps", steps}, {"can_sign", false}};
    return;
  }
}

Reply Organization::sign_in(const Request& request) {
  const json body = body_json(request);
  const std::string pin = body.is_object() && body.contains("pin") && body["pin"].is_string() ? body["pin"].get<std::string>() : "";
  const Person* found = nullptr;
  for (const auto& person : people) {
    // The comparison is with the plain PIN, so someone known only by a `pin_hash` cannot sign in
    // here. A missing or non-string PIN becomes empty text, which matches nobody because people
    // without a PIN are skipped.
    if (!person.is_active || person.pin.empty() || person.pin != pin) continue;
    // The loop does not stop at the first match, as a second active person with the same PIN must
    // lead to a refusal and not to whoever is listed first. Inactive people do not count.
    if (found != nullptr) return refused(409, "This PIN belongs to more than one person. Ask your org admin to reset your PIN.");
    found = &person;
  }
  if (found == nullptr) return refused(401, "That PIN is not right.");
  return accepted(remote(*found));
}

Reply Organization::upload(const Request& request) {
  const std::string_view route = std::string_view(request.path).substr(kNativeApi.size());
  if (route.starts_with("vehicle-entries")) return vehicle_upload(request, route);
  const std::string ref = client_ref_of(request);
  // A weighment has one tare: its path names the weighment, so a second tare is the first one.
  const bool tare = route.starts_with("weighments/") && route.ends_with("/tare");
  if (!ref.empty() || tare) {
    for (auto& earlier : uploads) {
      // A record sent again (its answer was lost) is the same record: the same id once more.
      if (earlier.path == request.path && (tare || earlier.client_ref == ref)) {
        ++earlier.received;
        return accepted(upload_data(earlier), 200);
      }
    }
  }
  // The id is only borrowed here; `next_id` moves on at the end. A refused unit-wall action
  // returns before that, so it uses up no id and leaves no record that a later try would match.
  const Upload taken{request.path, ref, next_id};
  json data = upload_data(taken);
  if (route.starts_with("unit-wall/")) {
    std::vector<std::string> segments = raw_route_segments(request);
    segments.erase(segments.begin());
    const json action = body_json(request);
    const auto wall = take_unit_wall_action(setups["unit-wall"], segments, action, taken.id,
                                            name_of(action.is_object() ? action.value("operator_id", json()) : json()),
                                            now_text());
    // An action the server's copy cannot take (a lot it does not hold) is refused and not stored.
    if (!wall.taken) return refused(wall.status, wall.refusal);
    data.update(wall.data);
  }
  if (route.starts_with("refinery/")) {
    std::vector<std::string> segments = raw_route_segments(request);
    segments.erase(segments.begin());
    // Without a refinery setup the upload is still stored and answered, just without the members
    // the action would add.
    if (const auto refinery = setups.find("refinery"); refinery != setups.end())
      data.update(take_refinery_action(refinery->second, segments, body_json(request), taken.id, now_text()));
  }
  if (route.starts_with("weighments")) {
    const std::vector<std::string> segments = raw_route_segments(request);
    const UploadFields fields = text_fields(request);
    if (const auto weighbridge = setups.find("weighbridge"); weighbridge != setups.end())
      weighbridge_list.take_weighment(weighbridge->second, segments, fields);
    // The unit wall's queue of vehicles waiting to unload follows the weighbridge.
    if (const auto wall = setups.find("unit-wall"); wall != setups.end()) {
      // Looked up after `take_weighment`, so the unit wall sees the weighbridge list as this
      // upload left it. Null is passed on when no weighment is held under the reference.
      const auto weighed = weighbridge_list.weighed.find(client_ref_of(request));
      take_weighbridge_step(wall->second, segments, fields,
                            weighed == weighbridge_list.weighed.end() ? json(nullptr) : weighed->second, taken.id);
    }
  }
  ++next_id;
  uploads.push_back(taken);
  // A first arrival answers 201 and a repeat 200, which lets a test tell them apart.
  return accepted(data, 201);
}

std::string Organization::name_of(const json& operator_id) const {
  if (!operator_id.is_string()) return {};
  for (const auto& person : people) {
    if (person.operator_id == operator_id.get<std::string>()) return person.name;
  }
  return {};
}

// Vehicle entries (POST vehicle-entries) answer the entry's id and gate pass number; a movement
// (POST vehicle-entries/{entry client_ref}/movements) needs its entry uploaded first. Both need a
// `client_ref` part; one sent again answers as the first time.
Reply Organization::vehicle_upload(const Request& request, std::string_view route) {
  constexpr std::string_view kEntries = "vehicle-entries";
  constexpr std::string_view kMovements = "/movements";
  const bool entry = route == kEntries;
  // The size check demands at least one character between the two slashes. Without it
  // "vehicle-entries/movements" would pass, since its single slash serves both the start and the
  // end: it has 25 characters, and more than 15 + 1 + 10 = 26 are needed.
  const bool movement = route.starts_with("vehicle-entries/") && route.ends_with(kMovements) &&
                        route.size() > kEntries.size() + 1 + kMovements.size();
  if (request.method != "POST" || (!entry && !movement)) return refused(404, "Not found.");
  const std::string ref = client_ref_of(request);
  if (ref.empty()) return refused(422, "The record has no client_ref.");
  // First arrivals and repeats are answered through the same lambda, so the two differ only in
  // status. Only an entry gets a gate pass number, made from its id: 4 gives "GP-4".
  auto answer = [&](const Upload& upload, int status) {
    if (!entry) return accepted({{"id", upload.id}, {"client_ref", ref}}, status);
    return accepted({{"vehicle_entry_id", upload.id}, {"number", "GP-" + std::to_string(upload.id)}, {"client_ref", ref}},
                    status);
  };
  for (auto& earlier : uploads) {
    if (earlier.path == request.path && earlier.client_ref == ref) {
      ++earlier.received;
      return answer(earlier, 200);
    }
  }
  if (movement) {
    // For "vehicle-entries/v1/movements" (28 characters) this takes 28 - 15 - 1 - 10 = 2
    // characters from position 16: "v1".
    const std::string entry_ref(route.substr(kEntries.size() + 1, route.size() - kEntries.size() - 1 - kMovements.size()));
    const std::string entries_path = std::string(kNativeApi) + std::string(kEntries);
    const bool known = std::any_of(uploads.begin(), uploads.end(), [&](const Upload& upload) {
      return upload.path == entries_path && upload.client_ref == entry_ref;
    });
    // Refused before anything is stored, so the movement can be sent again once its entry has
    // arrived and is then taken as new.
    if (!known) return refused(404, "That vehicle entry is not in Dravenley.");
  }
  uploads.push_back({request.path, ref, next_id++});
  // The id is read back from the stored record because `next_id` has already moved on. The list
  // thus gets the same gate pass number as the answer.
  if (entry) weighbridge_list.take_entry(setups["weighbridge"], text_fields(request), uploads.back().id,
                                         "GP-" + std::to_string(uploads.back().id));
  return answer(uploads.back(), 201);
}

void Organization::add_canvas_flow(const std::string& key, const json& document) {
  CanvasFlow flow{.document = document, .versions = {document}, .names = {}, .change_sets = {}, .notes = {}};
  // Assigning a whole new flow drops the versions, names, change sets and notes held under this
  // key before.
  canvas_flows[key] = std::move(flow);
}

Reply Organization::canvas_bundle_file(std::string_view file) const {
  // Files come from the map by their exact name, never from disk.
  const auto found = canvas_bundle.find(std::string(file));
  if (found == canvas_bundle.end()) return {404, "Not Found", "text/plain"};
  return {200, found->second, content_type_of(file)};
}

}  // namespace test_server
