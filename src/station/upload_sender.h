// File: station/upload_sender.h
//
// How one record upload is sent and how the server's answer decides the record's upload state.
// An upload waits four times the ordinary request timeout (records carry photos and documents) and
// its answer is one of four outcomes: accepted (the envelope's `data`), refused (HTTP 400: the
// record is marked failed for good), failed (any other answer: tried again by a later run) or
// unreachable (no HTTP answer: the run ends).
//
// Also here: `value_text`, how the console reads an id the server sent, and the two rules that keep
// a stored reference from steering an upload elsewhere: an id put into a path is one
// percent-encoded segment, and a server path kept in a record must stay under the console's API.
//
// Thread safety: pure functions; `send_upload` uses the client it is given (one thread at a time).
//
//   station::HttpClient client(app.stop_request());
//   auto outcome = station::send_upload(client, request);
//   if (auto* accepted = std::get_if<station::Accepted>(&outcome)) use(accepted->data);
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "station/http.h"

namespace station {

// The server took the record: the answer's `data` (null when absent).
struct Accepted {
  nlohmann::json data;
  bool operator==(const Accepted&) const = default;
};
// HTTP 400: the server will never take the record as it is.
struct Refused {
  std::string message;
  bool operator==(const Refused&) const = default;
};
// Any other answer: the record waits for a later run.
struct Failed {
  std::optional<std::string> message;
  bool operator==(const Failed&) const = default;
};
// No HTTP answer at all.
struct Unreachable {
  bool operator==(const Unreachable&) const = default;
};

using UploadOutcome = std::variant<Accepted, Refused, Failed, Unreachable>;

// A refusal whose answer carried no message.
inline constexpr std::string_view kNotAcceptedRecord = "Dravenley did not accept this record.";

// The API prefix every upload path begins with.
inline constexpr std::string_view kNativeApi = "/api/v1/native/";

// Four times the product configuration's request timeout (60 s with the built-in 15 s).
std::chrono::milliseconds upload_timeout();

// The message of an answer body: a string `message` (an empty one counts); a `message` of another
// type gives none without looking further; without `message`, a string `error`; none for a body
// that is not a JSON object.
std::optional<std::string> answer_message(const nlohmann::json& body);

// Classifies an HTTP answer (none: no answer came).
UploadOutcome classify_upload_answer(const std::optional<HttpAnswer>& answer);

// Sends `request` on `client` with `timeout` and classifies the answer. Never fails otherwise and
// stores nothing; holds no lock.
UploadOutcome send_upload(HttpClient& client, const HttpRequest& request,
                          std::chrono::milliseconds timeout = upload_timeout());

// An id as text: a number as its JSON text, a string trimmed of Unicode white space (none when
// nothing is left), anything else (absent included) none.
std::optional<std::string> value_text(const nlohmann::json* value);
std::optional<std::string> value_text(const nlohmann::json& value);

// `id` as one path segment: every byte but the unreserved ones (letters, digits, "-", ".", "_",
// "~") percent-encoded, so "/", "?", "#", "@" and "\" can never leave the segment. None for an
// empty id, "." or ".." (they would name another path).
std::optional<std::string> path_segment(std::string_view id);

// Whether a server path kept in a record may be sent: it begins with kNativeApi and holds no
// "@", "\", "..", "?" or "#".
bool is_safe_server_path(std::string_view path);

}  // namespace station
