#include "canvas/server.h"

#include <chrono>

#include "core/station_config.h"
#include "station/address.h"
#include "station/answer.h"
#include "station/http.h"
#include "station/request.h"
#include "util/path_segment.h"

namespace canvas {
namespace {

constexpr std::string_view kCanvasApi = "/api/v1/native/refinery/canvas/";

struct Target {
  std::string url;
  std::string token;
};

// The flow's URL under the canvas API and the device token; none without a token or when the
// token may not travel to that address.
std::optional<Target> target(const core::AppHandle& app, std::string_view flow, std::string_view rest) {
  const core::StationConfig settings = core::StationConfig::load(app);
  if (!settings.auth_code) return std::nullopt;
  std::string url = station::server_address(settings) + std::string(kCanvasApi) + util::encode_path_segment(flow);
  url += rest;
  if (!station::check_secure(url)) return std::nullopt;
  return Target{std::move(url), *settings.auth_code};
}

station::HttpRequest request(std::string method, const Target& to, std::string_view operator_id) {
  station::HttpRequest out{.method = std::move(method), .url = to.url};
  out.headers.emplace_back("X-Device-Token", to.token);
  out.headers.emplace_back("X-Operator-Id", std::string(operator_id));
  return out;
}

bool success(const json& body) {
  if (!body.is_object()) return false;
  const auto found = body.find("success");
  return found != body.end() && found->is_boolean() && found->get<bool>();
}

json body_json(const station::HttpAnswer& answer) { return station::answer_json(answer.body); }

}  // namespace

std::optional<FlowDoc> fetch_server_flow(const core::AppHandle& app, std::string_view flow,
                                         std::string_view operator_id) {
  const auto to = target(app, flow, "");
  if (!to) return std::nullopt;
  station::HttpClient client(app.stop_request());
  const auto answer = client.send(request("GET", *to, operator_id), station::request_timeout());
  if (!answer || answer->status < 200 || answer->status > 299 || !answer->body) return std::nullopt;
  const json body = station::answer_json(answer->body);
  if (!success(body)) return std::nullopt;
  return FlowDoc::from_value(body);
}

CanvasResult<json> version_history(const core::AppHandle& app, std::string_view flow, std::string_view method,
                                   std::string_view sub_path, const std::optional<json>& body,
                                   std::string_view operator_id) {
  const auto to = target(app, flow, "/" + std::string(sub_path));
  if (!to) return refuse(503, std::string(kHistoryOffline));
  const std::string verb = method == "PUT" ? "PUT" : method == "POST" ? "POST" : "GET";
  station::HttpRequest sent = request(verb, *to, operator_id);
  if (body) {
    sent.headers.emplace_back("Content-Type", "application/json");
    sent.body = compact(*body);
  }
  station::HttpClient client(app.stop_request());
  const auto answer = client.send(sent, 2 * station::request_timeout());
  if (!answer) return refuse(503, std::string(kHistoryOffline));
  const json read = body_json(*answer);
  if (answer->status >= 200 && answer->status <= 299 && success(read)) return read;
  if (answer->status >= 500) return refuse(503, std::string(kHistoryUnavailable));
  std::string message(kHistoryUnavailable);
  if (read.is_object()) {
    const auto found = read.find("message");
    if (found != read.end() && found->is_string()) message = found->get<std::string>();
  }
  return refuse(static_cast<std::uint16_t>(answer->status), std::move(message));
}

}  // namespace canvas
