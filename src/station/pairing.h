// File: station/pairing.h
//
// The console's pairing with its organization's server: pairing by an auth code that becomes the
// device token, the server's view of this console (`/me`), and forgetting the pairing.
//
// Every answer to `/me` that is not an accepted envelope is a refusal and ends the pairing (a 401
// or 403 whatever it carries, a 409 or 422 envelope, a 200 whose `success` is not the boolean true,
// a 400 with only a message, ...), with its text by the envelope rules. Only what may come from
// something in between keeps the token, as the server being out of reach: a 404, a 5xx answer, or
// a body that is not JSON at all (an HTML page, a redirect, garbage). A proxy's error page must
// never unlink a console.
//
// The operators side of unpairing (signing the person out, forgetting the people, stopping the
// devices) belongs to the command that calls `unpair`; this module only speaks to the server and
// to the station settings.
//
// Thread safety: every function may run on any thread at the same time as the others and as the
// heartbeat. No lock is held across a request; a settings change is a read-modify-write under the
// settings lock (core::StationConfig::update) that only touches the token it was asked about, so
// a refusal of an old token never unlinks a pairing made in the meantime.
//
//   auto device = station::connect_station(app, &store, code, hardware_test);
//   nlohmann::ordered_json state = station::station_state(app, &store, problem);
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "station/http.h"
#include "station/request.h"
#include "util/result.h"
#include "vehicle/store.h"

namespace station {

inline constexpr std::string_view kHardwareTestCannotPair =
    "This is the hardware test build. It checks the hardware only and doesn't connect to Dravenley.";
inline constexpr std::string_view kPasteAuthCode = "Paste the auth code your admin gave you.";
inline constexpr std::string_view kTamperWarningStart =
    "The console's audit log was changed or put back to an older copy outside the console (found ";
inline constexpr std::string_view kTamperWarningEnd = "). A Technician must look into it and acknowledge it.";

inline constexpr std::string_view kConnectPath = "/api/v1/native/connect";
inline constexpr std::string_view kDisconnectPath = "/api/v1/native/disconnect";
inline constexpr std::string_view kMePath = "/api/v1/native/me";

// What the server said about this console's device token.
struct DeviceCheck {
  enum class Kind { accepted, unreachable, revoked };
  Kind kind = Kind::unreachable;
  nlohmann::json data;  // accepted: the server's description of the console
  std::string message;  // unreachable: unreachable_message; revoked: the refusal text

  bool operator==(const DeviceCheck&) const = default;
};

// Reads an answer to `/me` (none: no HTTP answer came). `address` names the server in messages.
DeviceCheck read_device_answer(const std::optional<HttpAnswer>& answer, std::string_view address);

// GET `/me` with `X-Device-Token` on `client`, read by read_device_answer. A plain http address
// off this PC is not asked (the token must not travel there) and counts as unreachable.
DeviceCheck check_device(HttpClient& client, std::string_view address, std::string_view token,
                         std::chrono::milliseconds timeout = request_timeout());

// Ends the pairing of `token`: `auth_code` and `last_device` none, saved with the token (the key
// store entry goes). When the settings hold another token by now, nothing changes.
[[nodiscard]] util::Status forget_pairing(const core::AppHandle& app, const std::string& token);

// Pairs with the trimmed `auth_code` (Unicode white space off both ends). Answers the server's
// `data`, or: kHardwareTestCannotPair (nothing else happens), kPasteAuthCode (nothing sent), the
// unreachable message, the server's refusal, or the saving's sentence. Nothing is stored unless the
// server accepted. When the server describes another organization than the one the cached setups
// came from, those setups are forgotten (`store`, when given).
[[nodiscard]] util::Result<nlohmann::json> connect_station(const core::AppHandle& app, vehicle::Store* store,
                                                           std::string_view auth_code, bool hardware_test);

// Tells the server (when a token is kept; its answer is ignored) and forgets the token and the
// kept description. Fails with the saving's sentence.
[[nodiscard]] util::Status unpair(const core::AppHandle& app);

// The front end's first question: {server, device, message, offline, storage_problem,
// tamper_warning}, in this order. Never fails. `store` (none: no tamper warning) is locked only for
// the tamper check; a log that cannot be checked gives audit::kTamperUnchecked as the warning.
// `storage_problem` is the storage problem's sentence, if any.
nlohmann::ordered_json station_state(const core::AppHandle& app, vehicle::Store* store,
                                     const std::optional<std::string>& storage_problem);

// The tamper warning sentence for a detection found at `at`.
std::string tamper_warning_text(std::string_view at);

// `text` without Unicode white space at either end (UTF-8; invalid bytes are kept).
std::string trim_unicode_space(std::string_view text);

}  // namespace station
