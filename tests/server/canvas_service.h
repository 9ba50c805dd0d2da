// File: tests/server/canvas_service.h
//
// The test server's lot canvas service under /api/v1/native/refinery/canvas/{flow}: the flow
// document, change sets applied to it, and its version history. The flow key is the raw path
// segment percent-decoded, so a key holding "/" arrives as "%2F".
//
//   GET  {flow}                     {"success": true, "flow", "nodes", "edges"}; 404 when unknown
//   POST {flow}/events              {"ops": [...]}: applied in order (a flow never seen starts empty),
//                                   version + 1 per change; 400 for a change it cannot apply
//   GET  {flow}/versions            {"success": true, "versions": [{"version", "name"}]}
//   GET  {flow}/at/{n}[?since=s]    {"success": true, "flow", "nodes", "edges"} of version n; 404
//   PUT  {flow}/versions/{n}/name   {"name"}: names version n
//   POST {flow}/restore             {"seq", "version"}: version seq becomes the newest version
//
// Thread safety: none; the organization is called under the server's lock.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_server {

struct Request;
struct Reply;

struct CanvasFlow {
  nlohmann::json document;                  // {"flow", "nodes", "edges"}
  std::vector<nlohmann::json> versions;     // every document the flow had, oldest first
  std::map<std::int64_t, std::string> names;  // version -> name
  std::vector<nlohmann::json> change_sets;  // the bodies posted to events, in order
};

// The answer of a request whose target lies under the canvas path (`rest`: the raw target after
// "refinery/canvas/", query included).
Reply canvas_answer(std::map<std::string, CanvasFlow>& flows, const Request& request, std::string_view rest);

}  // namespace test_server
