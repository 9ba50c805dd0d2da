// File: canvas/bundle.h
//
// The canvas bundle from the server: the script and the style sheet ("flow-canvas.js",
// "flow-canvas.css") that the server serves beside its canvas service, which the page runs in place
// of the bundle built into the console. Both are fetched from the server's address under
// "/flow/static/canvas/", without the console's headers; the last pair that came whole is kept in
// the cache so that the same bundle runs while the server is away.
//
// Code from the server runs in the console's page, so a file is taken only from the paired
// server's own address, only over https (plain http only to this PC, for tests), at most
// kBundleFileLimit bytes of UTF-8 text; the pair is kept with the SHA-256 of each file, a cached pair that no
// longer matches its hashes is not answered, and each new pair's hashes go into the audit log
// ("canvas.bundle_changed"), so what ran is always known.
//
// Thread safety: any thread; takes the store's lock only around its cache reads and writes and
// holds nothing while it waits for the server.
//
//   json answer = canvas::fetch_bundle(app, store, clock);  // {"js", "css", "saved_at", "offline"} or null
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "util/clock.h"
#include "vehicle/store.h"

namespace canvas {

inline constexpr std::size_t kBundleFileLimit = 8 * 1024 * 1024;
inline constexpr std::string_view kBundleScriptKey = "canvas-bundle-js";
inline constexpr std::string_view kBundleStyleKey = "canvas-bundle-css";
// {"css": hex, "js": hex}: the SHA-256 of the kept pair, saved with it.
inline constexpr std::string_view kBundleHashKey = "canvas-bundle-sha256";

// Downloads both files (one after the other, each waiting at most twice the request timeout). Both
// downloaded (status 2xx, a body that is not blank): the pair is kept with `saved_at` = now (UTC,
// whole seconds) and answered with "offline" false. Otherwise the kept pair is answered with
// "offline" true and its script's `saved_at`; null when there is none or it no longer matches its
// hashes. Never fails.
nlohmann::ordered_json fetch_bundle(const core::AppHandle& app, vehicle::Store& store,
                                    const util::Clock& clock = util::system_clock());

}  // namespace canvas
