/*
 * Two of the three calls share one path: `send` builds and makes the request, then the caller
 * sorts the outcome in a fixed order, from a failure of `send` itself, through no answer and a
 * status outside 2xx, to the body. The card signing call goes through `station::station_request`
 * instead and only turns its error into a sentence. Ids are made into path segments before any
 * request is built, so a bad id costs no traffic. The functions keep no state between calls.
 */
#include "refinery/online.h"

#include <utility>

#include "core/station_config.h"
#include "refinery/actions.h"
#include "station/address.h"
#include "station/answer.h"
#include "station/http.h"
#include "station/request.h"
#include "station/setups.h"

namespace refinery {

using nlohmann::json;

namespace {

// The address is kept beside the answer because the caller needs it for the unreachable sentence,
// exactly when there is no answer to read.
struct Exchange {
  std::string address;
  std::optional<station::HttpAnswer> answer;  // none: no answer came
};

// Sends `method` to the server address + `path` with the device token and the person, waiting up
// to twice the request timeout. Fails without a device token, or for an address the token may not
// travel to.
util::Result<Exchange> send(const core::AppHandle& app, std::string_view operator_id, std::string_view method,
                            std::string_view path, const std::optional<json>& body) {
  // One load supplies both the address and the token, so a request cannot mix the address of one
  // configuration with the token of another.
  const core::StationConfig settings = core::StationConfig::load(app);
  if (!settings.auth_code) return util::fail(std::string(station::kConnectFirst));
  Exchange exchange{station::server_address(settings), std::nullopt};
  station::HttpRequest request{.method = std::string(method), .url = exchange.address + std::string(path)};
  request.headers.emplace_back("X-Device-Token", *settings.auth_code);
  request.headers.emplace_back("X-Operator-Id", std::string(operator_id));
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    // With the `replace` handler, text that is not valid UTF-8 goes out with replacement
    // characters; the default handler would make `dump` throw.
    request.body = body->dump(-1, ' ', false, json::error_handler_t::replace);
  }
  // The request already carries the token here, so this check must stay ahead of `client.send`; a
  // refused address returns before anything leaves the console.
  UTIL_RETURN_IF_ERROR(station::check_secure(request.url));
  station::HttpClient client(app.stop_request());
  exchange.answer = client.send(request, station::request_timeout() * 2);
  return exchange;
}

json body_of(const station::HttpAnswer& answer) { return station::answer_json(answer.body); }

bool succeeded(const station::HttpAnswer& answer) { return answer.status >= 200 && answer.status <= 299; }

// The refusal of an answer outside 2xx: the body's text `message` as it is, else `otherwise`.
std::string refusal_of(const station::HttpAnswer& answer, std::string_view otherwise) {
  const json body = body_of(answer);
  if (body.is_object()) {
    const auto message = body.find("message");
    if (message != body.end() && message->is_string()) return message->get<std::string>();
  }
  return std::string(otherwise);
}

}  // namespace

util::Result<json> incoming(const core::AppHandle& app, std::string_view operator_id) {
  UTIL_ASSIGN_OR_RETURN(const Exchange exchange,
                        send(app, operator_id, "GET", "/api/v1/native/refinery/incoming", std::nullopt));
  if (!exchange.answer) return util::fail(station::unreachable_message(exchange.address));
  if (!succeeded(*exchange.answer)) return util::fail(refusal_of(*exchange.answer, kListNotLoaded));
  const json body = body_of(*exchange.answer);
  // Only a missing `data` becomes an empty list. A body of {"data": null} comes back as null, so
  // the caller cannot take an array for granted.
  if (!body.is_object()) return json::array();
  const auto data = body.find("data");
  return data == body.end() ? json::array() : *data;
}

util::Status incoming_step(const core::AppHandle& app, std::string_view operator_id, std::string_view store,
                           std::string_view output, std::string_view step, const std::optional<std::string>& reason) {
  const auto output_segment = id_segment(output);
  // `store` and `step` enter the path as they stand, so the exact match is what keeps them to one
  // known segment each. The same test guards the later dereference of `output_segment`.
  if ((step != "accept" && step != "return") || (store != "WAREHOUSE" && store != "VAULT") || !output_segment)
    return util::fail(std::string(kNotAStep));
  const std::string path = "/api/v1/native/refinery/incoming/" + std::string(store) + "/" + *output_segment + "/" +
                           std::string(step);
  // Both branches are wrapped in `json` to give the conditional one type; without a reason the key
  // is still sent, as null.
  const json body = {{"operator_id", std::string(operator_id)}, {"reason", reason ? json(*reason) : json(nullptr)}};
  UTIL_ASSIGN_OR_RETURN(const Exchange exchange, send(app, operator_id, "POST", path, body));
  if (!exchange.answer) return util::fail(station::unreachable_message(exchange.address));
  if (!succeeded(*exchange.answer)) return util::fail(refusal_of(*exchange.answer, kStepNotDone));
  return util::ok();
}

util::Result<json> card_signing(const core::AppHandle& app, std::string_view operator_id, std::string_view lot,
                                std::string_view card, std::string_view label) {
  const auto lot_segment = id_segment(lot);
  // The lot is checked before the card, so when both ids are unusable the operator is asked for
  // the lot.
  if (!lot_segment) return util::fail(choose_first("lot"));
  const auto card_segment = id_segment(card);
  if (!card_segment) return util::fail(choose_first("card"));
  const std::string path = std::string(kRefineryApi) + "lots/" + *lot_segment + "/cards/" + *card_segment + "/signing";
  auto data = station::station_request(app, operator_id, "POST", path, json{{"label", std::string(label)}});
  if (data) return *std::move(data);
  // Only the unreachable case gets a sentence of its own, because the card has to be sent again
  // later; any other error passes its message through unchanged.
  if (data.error().unreachable()) return util::fail(std::string(kCardUnreachable));
  return util::fail(std::move(data).error().message);
}

}  // namespace refinery
