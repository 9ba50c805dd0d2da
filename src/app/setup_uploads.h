// File: app/setup_uploads.h
//
// The upload run of this console: made once setup has registered the store, with the queues of
// every record kind in run order, and registered as the `station::Uploader` state that commands
// and the heartbeat kick.
#pragma once

#include <memory>

#include "kernel/app.h"
#include "kernel/events.h"
#include "station/upload_run.h"
#include "util/result.h"

namespace app {

// REQUIRES: setup_console succeeded (the store is registered). `events` must outlive the
// uploader's stop(), which the caller runs before the hub goes.
[[nodiscard]] util::Result<std::shared_ptr<station::Uploader>> start_uploads(
    kernel::App& app, kernel::EventHub& events, station::Uploader::Options options = {});

}  // namespace app
