// File: vehicle/upload_commands.h
//
// The upload commands of the Vehicle Entry screens: `sync_vehicle_entries` (an upload run now,
// answering its status), `vehicle_sync_status` (the counts, always `online` true) and
// `retry_vehicle_upload` (a refused record of any kind with a `client_ref` back to pending, then a
// run in the background).
//
// Thread safety: commands run on the dispatcher's threads; each takes the store lock briefly.
#pragma once

#include <string_view>

#include "kernel/dispatcher.h"
#include "util/result.h"
#include "vehicle/store.h"

namespace vehicle {

void register_upload_commands(kernel::Dispatcher& dispatcher);

// Turns every failed upload state of `client_ref` back to pending with its message cleared:
// entries, movements, each step of a weighment, unit-wall and refinery actions (not test checks or
// canvas changes). A row in any other state is left as it is. Failures are not reported.
void retry_upload(Store& store, std::string_view client_ref);

}  // namespace vehicle
