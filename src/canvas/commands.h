// File: canvas/commands.h
//
// The lot canvas commands:
//
//   canvas_request         (task) {method, path, body}: the canvas application's API call,
//                          answered from the console's copy (canvas/router.h); never fails
//   canvas_bundle          (task) the server's canvas bundle {js, css, saved_at, offline}, or null
//                          for the bundle built into the console (canvas/bundle.h); never fails
//   canvas_lot_keys        {local key: code} of the lots the server has accepted
//   canvas_failed_changes  the change sets the server refused
//   drop_canvas_change     {id}: deletes one refused change set and rebuilds its flow; null
#pragma once

#include "kernel/dispatcher.h"

namespace canvas {

void register_commands(kernel::Dispatcher& dispatcher);

}  // namespace canvas
