// File: tests/server/organization.h
//
// What the test server knows: one organization with its consoles (auth codes and the description
// `me` gives), the people and their PINs, the console rules, the setups, notifications, lot canvas
// flows and the canvas bundle, the uploads it has taken (a new refinery lot is answered with its
// `code`, "L-" and four digits of its id; unit-wall actions are taken into the "unit-wall" setup,
// unit_wall.h, with the weighbridge's steps for its queue of vehicles, and one on a lot that setup
// does not hold is refused (400) and not stored; refinery actions into the
// "refinery" setup, refinery_lots.h) and the refinery's incoming steps and card signings (a card sent
// for signing waits for its PIC, Supervisor and HOD: three signatures waiting on its lot).
// `answer` is the server's own logic for one request; test_server.h puts scripts and the HTTP
// layer around it.
//
// A seed file (JSON) describes an organization:
//
//   {"organization": {"id": 1, "name": "Harbour Metals"},
//    "argon2": {"m": 19456, "t": 2, "p": 1},
//    "consoles": [{"auth_code": "DEMO-1", "paired": true, "device": {"device_id": "...", "name": "..."}}],
//    "people": [{"operator_id": "op-1", "name": "Ada", "role": "console_admin", "pin": "135790",
//                "must_change": false, "is_active": true}],
//    "console_rules": {...}, "setups": {"weighbridge": {...}}, "notifications": [...],
//    "canvas_flows": {"lot-1": {...}}, "canvas_bundle": {"index.js": "..."},
//    "documents": {"refinery/incoming": [...]}}
//
// Every member may be left out. A person may carry `pin_hash` instead of (or beside) `pin`.
//
// Thread safety: none; the test server calls it under its own lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "canvas_service.h"
#include "refinery_lots.h"
#include "unit_wall.h"
#include "weighbridge_list.h"

namespace test_server {

// One part of a multipart/form-data body.
struct Part {
  std::string name, filename, content_type, content;
};

// A request as it arrived.
struct Request {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent, with the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;         // the raw body (empty for multipart: see parts)
  std::vector<Part> parts;  // multipart/form-data parts in the order sent

  // The first header of that name, compared without regard to ASCII case; none when absent.
  std::optional<std::string> header(std::string_view name) const;
};

// The server's own answer.
struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

struct Person {
  std::string operator_id, name, role = "operator";
  std::string pin;       // the PIN the person types; the server keeps only its hash
  std::string pin_hash;  // PHC text; made from `pin` when empty
  bool must_change = false;
  bool is_active = true;
};

struct Console {
  std::string auth_code;  // becomes the console's device token once paired
  nlohmann::json device;  // what `me` and `connect` answer
};

struct Upload {
  std::string path;
  std::string client_ref;  // empty when the upload named none
  std::uint64_t id = 0;    // the server's id of the record
  int received = 1;        // how often it arrived: more than once when an answer was lost
};

// Argon2id cost of the PIN hashes the server makes (m in KiB, t passes, p lanes).
struct Argon2Cost {
  std::uint32_t m = 8, t = 1, p = 1;
};

// The PHC text of `pin` (argon2id, version 19) with a salt made from `salt_text`.
std::string phc_of(std::string_view pin, std::string_view salt_text, const Argon2Cost& cost = {});

inline constexpr std::string_view kNativeApi = "/api/v1/native/";

struct Organization {
  nlohmann::json organization = {{"id", 1}, {"name", "Test Organization"}};
  std::vector<Console> consoles;
  std::vector<std::string> paired;  // device tokens that may ask
  std::vector<Person> people;
  nlohmann::json console_rules = nlohmann::json::object();
  std::map<std::string, nlohmann::json> setups;  // "vehicle-entry", "weighbridge", "unit-wall", "refinery"
  // Keeps the "weighbridge" setup's lists following the uploads (weighbridge_list.h).
  WeighbridgeList weighbridge_list;
  // A list of entries, or the bell's document {"unread", "entries": [{"event", "title", "message",
  // "created_at", "is_read"}]}; marking read sets every entry read.
  nlohmann::json notifications = nlohmann::json::array();
  // Other GET answers by route under /api/v1/native/ ("refinery/incoming", "unit-wall/lots", ...);
  // without a "refinery/incoming" document the incoming list is empty.
  std::map<std::string, nlohmann::json> documents;
  std::map<std::string, CanvasFlow> canvas_flows;  // by flow key (canvas_service.h)
  std::map<std::string, std::string> canvas_bundle;  // file name -> content
  std::vector<Upload> uploads;
  // The refinery's online steps as they arrived, ids decoded: {"store", "output", "step",
  // "operator_id", "reason"} for an incoming output accepted or sent back (it leaves the
  // "refinery/incoming" document), {"lot", "card", "label", "operator_id"} for a card sent for signing.
  std::vector<nlohmann::json> incoming_steps;
  std::vector<nlohmann::json> card_signings;
  Argon2Cost argon2;
  std::uint64_t next_id = 1;

  // Reads a seed document; throws std::runtime_error with the reason when it does not fit.
  static Organization from_seed(const nlohmann::json& seed);

  // Adds a console whose auth code `token` is paired already; answers its device description.
  nlohmann::json add_paired_console(const std::string& token, const std::string& name = "Test console");
  // Adds (or replaces) the flow `key` with `document` ({"flow", "nodes", "edges"}) as its one version.
  void add_canvas_flow(const std::string& key, const nlohmann::json& document);
  // Adds `person`, hashing `pin` when no `pin_hash` is given.
  void add_person(Person person);
  // The person as the server describes them to a console (the six members of a Remote).
  static nlohmann::json remote(const Person& person);

  // The server's answer to one request.
  Reply answer(const Request& request);

 private:
  Reply native(const Request& request, std::string_view route);
  Reply sign_in(const Request& request);
  Reply upload(const Request& request);
  Reply vehicle_upload(const Request& request, std::string_view route);
  // POST refinery/incoming/{store}/{output}/{step} and refinery/lots/{lot}/cards/{card}/signing;
  // none for another route.
  std::optional<Reply> refinery_step(const Request& request);
  Reply canvas_bundle_file(std::string_view file) const;
  void note_signing_request(const std::string& lot, const std::string& card);
  // The name of the person with that operator_id; empty when not known.
  std::string name_of(const nlohmann::json& operator_id) const;
  const Console* console_of(const Request& request) const;
};

}  // namespace test_server
