// File: station/request.h
//
// Requests to the organization's server and the server's response envelope. Every answer is read
// one way: a JSON object {"success": true, "data": ...} with a 2xx status is accepted and gives its
// `data`; anything else is a refusal with a sentence for the operator; no HTTP answer at all is
// `unreachable`, which each caller turns into its own text.
//
// `station_send` sends a request its caller formed; `station_request` forms it from the station
// settings: server address + path, `X-Device-Token` and `X-Operator-Id` (the signed-in person,
// given by the caller: this module does not know who is signed in; operators/server.h passes it).
//
// Thread safety: every function may run on many threads at once; none holds a lock while waiting
// for the server. Each call of `station_request` makes its own HTTP client.
//
//   auto data = station::station_request(app, "", "GET", "/api/v1/native/operators");
//   if (!data && data.error().unreachable()) ...   // no answer
//   else if (!data) show(data.error().message);    // the refusal, as it stands
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "station/http.h"

namespace station {

// Why a server request gave no accepted answer.
struct StationError {
  enum class Kind { unreachable, refused };
  Kind kind = Kind::unreachable;
  std::string message;  // refused: shown to the operator as it stands (may be empty)

  static StationError unreachable_error() { return {Kind::unreachable, {}}; }
  static StationError refused(std::string message) { return {Kind::refused, std::move(message)}; }
  bool unreachable() const { return kind == Kind::unreachable; }
  bool operator==(const StationError&) const = default;
};

template <class T>
using StationResult = std::expected<T, StationError>;

inline constexpr std::string_view kNotConnected = "This console is not connected to Dravenley.";
inline constexpr std::string_view kNotAccepted = "This auth code was not accepted.";

// The 404 text: "{server_host} doesn't support console connections yet. Check the server address."
std::string unsupported_message(std::string_view address);

// Reads an HTTP answer by the envelope rules: the accepted `data` (null when absent), else the
// refusal. `address` names the server in the 404 text. A body that is absent, empty or not JSON
// counts as null; in an object a repeated member counts by its last occurrence.
[[nodiscard]] StationResult<nlohmann::json> read_envelope(const HttpAnswer& answer, std::string_view address);

// The request timeout of the product configuration (`server.request_timeout_seconds`).
std::chrono::milliseconds request_timeout();

// Sends `request` with `timeout` on `client` and reads the answer by the envelope rules. A plain
// http URL that is not on this PC is refused (address.h: check_secure) before anything is sent.
[[nodiscard]] StationResult<nlohmann::json> station_send(HttpClient& client, const HttpRequest& request,
                                                         std::string_view address,
                                                         std::chrono::milliseconds timeout = request_timeout());
// The same on a new client of its own, which no stop request watches (the console's own requests
// go on a client made with the run's stop request).
[[nodiscard]] StationResult<nlohmann::json> station_send(const HttpRequest& request, std::string_view address,
                                                         std::chrono::milliseconds timeout = request_timeout());

// An accepted answer: its `data`, and the body it came in, for a reader that must see what a JSON
// object hides (a member given twice counts once in `data`).
struct Received {
  nlohmann::json data;
  std::string body;
};

// Loads the station settings afresh; without a device token refuses with kNotConnected (nothing
// sent). Otherwise sends `method` to the server address + `path` (used as given) with
// `X-Device-Token`, then `X-Operator-Id` (`operator_id`; the empty text when nobody is signed in)
// and, when `body` is given, its compact JSON as `application/json`; answers as station_send.
[[nodiscard]] StationResult<nlohmann::json> station_request(const core::AppHandle& app, std::string_view operator_id,
                                                            std::string_view method, std::string_view path,
                                                            const std::optional<nlohmann::json>& body = std::nullopt,
                                                            std::chrono::milliseconds timeout = request_timeout());
// The same, with the accepted answer's body beside its data.
[[nodiscard]] StationResult<Received> station_request_received(
    const core::AppHandle& app, std::string_view operator_id, std::string_view method, std::string_view path,
    const std::optional<nlohmann::json>& body = std::nullopt, std::chrono::milliseconds timeout = request_timeout());

}  // namespace station
