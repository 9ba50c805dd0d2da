// File: tests/server/canvas_service.h
//
// The test server's lot canvas service under /api/v1/native/refinery/canvas/{flow}: the flow
// document, change sets applied to it, and its version history. The flow key is the raw path
// segment percent-decoded, so a key holding "/" arrives as "%2F".
//
//   GET  {flow}                     {"success": true, "flow", "nodes", "edges"}; 404 when unknown
//   POST {flow}/events              {"ops": [...]}: applied in order (a flow never seen starts empty),
//                                   version + 1 per change; 400 for a change it cannot apply. A
//                                   change's members are read as a console reads them (positions and
//                                   quantities as numbers or as text, texts trimmed, units in any case),
//                                   so that every change a console accepts is taken
//   GET  {flow}/versions            {"success": true, "versions", "users", "names", "links"}: the
//                                   versions newest first, each {"seq", "first_seq", "at", "name",
//                                   "created_by", "via", "count", "summary" (its events), "current"};
//                                   one version per accepted change set or restore
//   GET  {flow}/at/{n}[?since=s]    {"success": true, "flow", "nodes", "edges", "changes"} of version n,
//                                   "changes" the cards and arrows added or changed since version s
//                                   ({"nodes": {"added", "changed"}, "edges": {...}}); 404
//   PUT  {flow}/versions/{n}/name   {"name"}: names version n ("" takes the name off)
//   POST {flow}/restore             {"seq", "version"}: version seq becomes the newest version
//
// Events carry the payloads the canvas reads ("node", "type", "label", "group", "before", "after",
// "edge", "source", "target", ...), `created_by` the request's X-Operator-Id (null when empty) and
// `created_at` the server's clock in epoch seconds.
//
// Thread safety: none; the organization is called under the server's lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_server {

struct Request;
struct Reply;

// What the history tells of one version besides its document: {"first_seq", "at", "created_by",
// "via", "events"}. A version without one (a seeded document) reads as one change of unknown origin.
using VersionNotes = std::map<std::int64_t, nlohmann::json>;

struct CanvasFlow {
  nlohmann::json document;                  // {"flow", "nodes", "edges"}
  std::vector<nlohmann::json> versions;     // every document the flow had, oldest first
  std::map<std::int64_t, std::string> names;  // version -> name
  std::vector<nlohmann::json> change_sets;  // the bodies posted to events, in order
  VersionNotes notes;                       // version -> what made it
};

// The answer of a request whose target lies under the canvas path (`rest`: the raw target after
// "refinery/canvas/", query included). `users`: person id to name, as the versions list answers it.
Reply canvas_answer(std::map<std::string, CanvasFlow>& flows, const Request& request, std::string_view rest,
                    const nlohmann::json& users);

}  // namespace test_server
