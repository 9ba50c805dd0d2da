/*
 * Sends requests to the server and turns what comes back into the envelope's `data` or a
 * StationError. station_request and station_request_received build the request from the saved
 * address and token, while station_send takes one that is ready. Both ways meet in send_received,
 * which checks the address, sends, and reads the envelope. A missing answer becomes the
 * unreachable error; any answer that isn't an accepted envelope is a refusal here, even a 5xx,
 * which the pairing check treats as out of reach.
 */
#include "station/request.h"

#include "core/product_config.h"
#include "core/station_config.h"
#include "station/address.h"
#include "station/answer.h"

namespace station {

std::string unsupported_message(std::string_view address) {
  return server_host(address) + " doesn't support console connections yet. Check the server address.";
}

StationResult<nlohmann::json> read_envelope(const HttpAnswer& answer, std::string_view address) {
  const nlohmann::json body = answer_json(answer.body);
  const bool success_status = answer.status >= 200 && answer.status <= 299;
  if (success_status && body.is_object()) {
    const auto success = body.find("success");
    if (success != body.end() && success->is_boolean() && success->get<bool>()) {
      const auto data = body.find("data");
      // `data` may be absent from an accepted envelope; that is still a success with a null value,
      // so callers must be ready for null.
      return data == body.end() ? nlohmann::json(nullptr) : *data;
    }
  }
  // Tested before the message, so a 404 gets the unsupported sentence even when its body carries a
  // `message` of its own.
  if (answer.status == 404 || body.is_null()) return std::unexpected(StationError::refused(unsupported_message(address)));
  if (body.is_object()) {
    // A 422 with {"success": false, "message": "Expired"} is refused as "Expired". A message that
    // is missing or not a string falls through to kNotAccepted, as does a body that is an array.
    const auto message = body.find("message");
    if (message != body.end() && message->is_string())
      return std::unexpected(StationError::refused(message->get<std::string>()));
  }
  return std::unexpected(StationError::refused(std::string(kNotAccepted)));
}

std::chrono::milliseconds request_timeout() {
  return std::chrono::seconds(core::product_config().server.request_timeout_seconds);
}

namespace {

StationResult<Received> send_received(HttpClient& client, const HttpRequest& request, std::string_view address,
                                      std::chrono::milliseconds timeout) {
  // Checked before sending so that the caller gets the reason as a refusal. HttpClient::send
  // answers none for a token it may not carry, which would look like a server out of reach.
  if (auto secure = check_secure(request.url); !secure) return std::unexpected(StationError::refused(secure.error()));
  auto answer = client.send(request, timeout);
  if (!answer) return std::unexpected(StationError::unreachable_error());
  auto data = read_envelope(*answer, address);
  if (!data) return std::unexpected(data.error());
  return Received{*std::move(data), answer->body.value_or("")};
}

}  // namespace

StationResult<nlohmann::json> station_send(HttpClient& client, const HttpRequest& request, std::string_view address,
                                           std::chrono::milliseconds timeout) {
  auto received = send_received(client, request, address, timeout);
  if (!received) return std::unexpected(received.error());
  // A member of a local isn't moved on return by itself; without std::move the whole JSON tree
  // would be copied.
  return std::move(received->data);
}

StationResult<nlohmann::json> station_send(const HttpRequest& request, std::string_view address,
                                           std::chrono::milliseconds timeout) {
  // This client has no stop request, so a waiting request ends by its answer, a failure or
  // `timeout`, not by the run's stop.
  HttpClient client;
  return station_send(client, request, address, timeout);
}

StationResult<Received> station_request_received(const core::AppHandle& app, std::string_view operator_id,
                                                 std::string_view method, std::string_view path,
                                                 const std::optional<nlohmann::json>& body,
                                                 std::chrono::milliseconds timeout) {
  const core::StationConfig settings = core::StationConfig::load(app);
  // An unpaired console is refused here, before an address is worked out or a client made.
  if (!settings.auth_code) return std::unexpected(StationError::refused(std::string(kNotConnected)));
  const std::string address = server_address(settings);

  HttpRequest request{.method = std::string(method), .url = address + std::string(path)};
  request.headers.emplace_back("X-Device-Token", *settings.auth_code);
  // An id holding a CR, LF or NUL makes HttpClient::send give none, which reaches the caller as
  // the unreachable error.
  request.headers.emplace_back("X-Operator-Id", std::string(operator_id));
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    // Invalid UTF-8 in a string value is written as U+FFFD, where a strict dump would throw.
    request.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  HttpClient client(app.stop_request());
  return send_received(client, request, address, timeout);
}

StationResult<nlohmann::json> station_request(const core::AppHandle& app, std::string_view operator_id,
                                              std::string_view method, std::string_view path,
                                              const std::optional<nlohmann::json>& body,
                                              std::chrono::milliseconds timeout) {
  auto received = station_request_received(app, operator_id, method, path, body, timeout);
  if (!received) return std::unexpected(received.error());
  return std::move(received->data);
}

}  // namespace station
