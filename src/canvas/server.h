// File: canvas/server.h
//
// The server's side of the lot canvases: its copy of a flow, and its version history (the list of
// versions, one old version, naming one, restoring one), which lives only on the server.
// Requests go to the server address + "/api/v1/native/refinery/canvas/" + the flow key as one
// path segment, with `X-Device-Token` and `X-Operator-Id` (the signed-in person, "" for nobody).
// The device token travels only over https or to this PC (station/address.h).
//
// Thread safety: any thread; each call makes its own HTTP client and holds no lock.
//
//   if (auto server = canvas::fetch_server_flow(app, flow, operator_id)) ...
//   auto answer = canvas::version_history(app, flow, "GET", "versions", std::nullopt, operator_id);
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "canvas/document.h"
#include "core/app_handle.h"

namespace canvas {

inline constexpr std::string_view kHistoryOffline =
    "Version history is available when this console is connected to Dravenley.";
inline constexpr std::string_view kHistoryUnavailable = "Version history can't be loaded right now. Try again in a moment.";

// The server's copy of `flow`: an answer with a 2xx status whose JSON object has "success" true and
// the document beside it. None without a device token (nothing sent) and on any other answer.
std::optional<FlowDoc> fetch_server_flow(const core::AppHandle& app, std::string_view flow,
                                         std::string_view operator_id);

// Sends `method` ("PUT", "POST", else GET) to the flow's `sub_path` with `body` (none: no body)
// and answers the server's JSON object when its status is 2xx and "success" is true. Refusals:
// 503 kHistoryOffline without a device token or without an HTTP answer; 503 kHistoryUnavailable
// for a status of 500 or more; else the answer's status with its "message" text (or
// kHistoryUnavailable).
CanvasResult<json> version_history(const core::AppHandle& app, std::string_view flow, std::string_view method,
                                   std::string_view sub_path, const std::optional<json>& body,
                                   std::string_view operator_id);

}  // namespace canvas
