/*
 * Turns the server's reply to an upload into an outcome, and turns stored ids and paths into text
 * fit for a request. send_upload hands the client's answer straight to classify_upload_answer,
 * which parses the body and takes the wording from answer_message. The id and path helpers stand
 * apart from that flow, and nothing here keeps state between calls.
 */
#include "station/upload_sender.h"

#include "station/answer.h"
#include "station/request.h"
#include "util/text.h"

namespace station {

std::chrono::milliseconds upload_timeout() { return request_timeout() * 4; }

std::optional<std::string> answer_message(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  if (const auto message = body.find("message"); message != body.end()) {
    if (message->is_string()) return message->get<std::string>();
    return std::nullopt;
  }
  if (const auto error = body.find("error"); error != body.end() && error->is_string())
    return error->get<std::string>();
  return std::nullopt;
}

UploadOutcome classify_upload_answer(const std::optional<HttpAnswer>& answer) {
  if (!answer) return Unreachable{};
  nlohmann::json body = answer_json(answer->body);
  // A 2xx status is not enough: the body must also hold the boolean true under success. A 200 with
  // "success": "true" as a string falls through and ends as Failed.
  if (answer->status >= 200 && answer->status <= 299 && body.is_object()) {
    const auto success = body.find("success");
    if (success != body.end() && success->is_boolean() && success->get<bool>()) {
      const auto data = body.find("data");
      return Accepted{data == body.end() ? nlohmann::json(nullptr) : std::move(*data)};
    }
  }
  auto message = answer_message(body);
  // value_or replaces only an absent message, so an empty string sent by the server stays empty.
  if (answer->status == 400) return Refused{message.value_or(std::string(kNotAcceptedRecord))};
  return Failed{std::move(message)};
}

UploadOutcome send_upload(HttpClient& client, const HttpRequest& request, std::chrono::milliseconds timeout) {
  return classify_upload_answer(client.send(request, timeout));
}

std::optional<std::string> value_text(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  // dump keeps the number's JSON form, so 7 gives "7" but 7.0 gives "7.0".
  if (value->is_number()) return value->dump();
  if (value->is_string()) {
    const std::string_view trimmed = util::trim_white_space(value->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  return std::nullopt;
}

std::optional<std::string> value_text(const nlohmann::json& value) { return value_text(&value); }

std::optional<std::string> path_segment(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string segment;
  segment.reserve(id.size());
  for (const char c : id) {
    // char may be signed; without the cast a byte such as 0xC3 could be negative and index outside
    // kHex. As unsigned it splits into 12 and 3 and gives %C3.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      segment += c;
    } else {
      segment += '%';
      segment += kHex[byte >> 4];
      segment += kHex[byte & 0x0F];
    }
  }
  return segment;
}

bool is_safe_server_path(std::string_view path) {
  if (!path.starts_with(kNativeApi)) return false;
  for (const std::string_view banned : {"@", "\\", "..", "?", "#"})
    if (path.find(banned) != std::string_view::npos) return false;
  return true;
}

}  // namespace station
