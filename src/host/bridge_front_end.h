// The front end on the loopback bridge: the compiled-in pages and the shim that gives them the
// window's API object over HTTP, so one page runs in both doors.
//
//   GET  /.console/bridge-shim.js   the shim (put first into every page the bridge serves)
//   GET  any other path             the asset table's answer for it (index.html for unknown paths)
//   POST /reveal                    {"path": "..."}: revealItemInDir; needs the token like /invoke
//
// No response carries a Content-Security-Policy.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace host {

inline constexpr std::string_view kBridgeShimPath = "/.console/bridge-shim.js";

// The page with the shim's script tag put first into its head.
std::string with_bridge_shim(std::string_view html);

// Registers the routes above; call after the bridge's own GET routes (/events), which go first.
// `authorised` tells whether a request carries the bridge's token; `refuse` answers one that does not.
void mount_front_end(httplib::Server& http, std::function<bool(const httplib::Request&)> authorised,
                     std::function<void(httplib::Response&)> refuse);

}  // namespace host
