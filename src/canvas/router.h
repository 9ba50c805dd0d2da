// File: canvas/router.h
//
// The console's answer to the lot canvas application's API calls (`canvas_request`): a method, a
// path below the canvas service (for example /flows/L-0142/events, with an optional query) and an
// optional JSON body. The console answers every flow from its own copy, so the canvas works with
// or without the server:
//
//   GET  flows/{flow}                      the flow (the server's copy re-read first when it answers)
//   PUT  flows/{flow}                      makes sure the flow exists; its flow object
//   GET  flows/{flow}/events               the history
//   POST flows/{flow}/events               a change set or an undo: applied, logged and queued
//   GET  flows/{flow}/nodes/{id}/lineage   one card's lineage
//   GET  flows/{flow}/versions, GET flows/{flow}/at/{n}[?since=s], PUT flows/{flow}/versions/{n}/name,
//   POST flows/{flow}/restore              the version history, forwarded to the server
//
// Every answer is one JSON value: {"success": true, ...} or {"success": false, "message",
// "status"}. A change set is stored with its flow, its events and its upload queue row in one
// transaction, so an answer that reports it accepted means it is queued for upload.
//
// Thread safety: any thread; several requests may run at once. Each database step holds the store
// lock, never while a server request is under way; a change set holds it from reading the
// document to queueing the set, so two sets on one flow never interleave. A lineage holds it only
// to read the stored text: the flow is parsed and walked after it is released.
//
//   json answer = canvas::handle_request(context, "POST", "/flows/L-1/events", body);
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "canvas/document.h"
#include "core/app_handle.h"
#include "util/clock.h"
#include "vehicle/store.h"

namespace canvas {

inline constexpr std::string_view kOnlyLotCanvases = "The console keeps only the lot canvases.";
inline constexpr std::string_view kNotOnConsole = "That isn't available on the console.";
inline constexpr std::string_view kNotSavedHere = "That could not be saved on this PC.";
inline constexpr std::string_view kRestoreWaiting =
    "This console still has card changes waiting for Dravenley. Restore the version once they are uploaded.";

// What a request reaches beyond its arguments.
struct RequestContext {
  const core::AppHandle& app;
  vehicle::Store& store;
  std::optional<std::string> operator_id;  // the person signed in
  const util::Clock& clock = util::system_clock();
  std::function<void()> start_upload = [] {};  // a background upload run
  std::function<void()> await_upload = [] {};  // one upload run, waited for
  std::function<void()> TEST_while_walking_lineage = [] {};  // runs just before a lineage walk
};

// The answer of one API call.
json handle_request(const RequestContext& context, std::string_view method, std::string_view path,
                    const std::optional<json>& body);

// The server sub-path a version route names: none for a path that is not one; 400 "Choose a
// version from the list." for a version number that does not read as an unsigned 32-bit number.
CanvasResult<std::optional<std::string>> version_path(std::string_view method, const std::vector<std::string>& route,
                                                     std::string_view query);

// The text after "since=" of the query's first "&"-separated piece that begins so.
std::optional<std::string> since_param(std::string_view query);

}  // namespace canvas
