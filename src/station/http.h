// File: station/http.h
//
// One HTTP exchange with the organization's server, over libcurl. An `HttpClient` owns one easy
// handle and may send many requests one after another (the heartbeat and an upload run keep one;
// a command makes a new one per request). Redirects are never followed: a 3xx answer is an answer
// like any other. Only http and https are spoken, to a URL written whole: a URL without a scheme is
// never completed by guessing one. A request carrying the device token (`X-Device-Token`) goes only
// over https, or plain http to an address written as loopback (station/address.h: may_carry_token). An answer's body is bounded while it arrives:
// past kMaxAnswerBytes the transfer is stopped and the body counts as one that could not be read.
//
// A client made with the run's stop request (core::AppHandle::stop_request) gives up a request
// once the stop is made, within about a second whatever the request waits on (the connection, the
// server's answer, a slow body): the request then counts as one that got no answer, even when its
// status had come, so its record is kept as it was and sent again later. After the stop nothing
// more is sent.
//
// Thread safety: one client is used by one thread at a time; different clients may run at once.
//
//   station::HttpClient client(app.stop_request());
//   auto answer = client.send({.method = "GET", .url = base + "/api/v1/native/me",
//                              .headers = {{"X-Device-Token", token}}}, 15s);
//   if (!answer) ...   // no HTTP answer came: unreachable
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/stop_request.h"

namespace station {

// The most bytes of an answer's body the console takes from the server.
inline constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

// One part of a multipart/form-data body. A text part has neither a file name nor a type.
struct FormPart {
  std::string name;
  std::string content;                      // the bytes as they are sent
  std::optional<std::string> file_name;     // a file part's file name
  std::optional<std::string> content_type;  // a file part's media type ("image/jpeg")

  bool operator==(const FormPart&) const = default;
};

struct HttpRequest {
  std::string method = "GET";  // GET, POST, PUT, PATCH or DELETE
  std::string url;             // absolute http or https URL
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;                           // none: no body (a POST sends an empty one)
  // Sent instead of `body` as multipart/form-data, parts in this order, with a boundary of the
  // HTTP library's own making.
  std::optional<std::vector<FormPart>> form;
  // The most bytes of the answer's body taken; a longer body is cut off, and the answer then has
  // none (as a body that could not be read). None: no bound.
  std::optional<std::size_t> max_body;
};

struct HttpAnswer {
  long status = 0;                 // the HTTP status code
  std::optional<std::string> body;  // none: the body could not be read to its end, or was too long
};

class HttpClient {
 public:
  // `stop`: the run's stop request, watched while a request waits; none: nothing stops a request
  // but its time.
  explicit HttpClient(std::shared_ptr<const util::StopRequest> stop = nullptr);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends `request` and waits at most `timeout` for the whole exchange (connecting, sending,
  // the status line, the headers and the body). None when no status and headers came back: the
  // server could not be reached, the connection or TLS failed, the time ran out first, the URL
  // could not be used (it has no scheme, or does not parse), the device token may not travel to it,
  // or a header name or value holds a CR, LF or NUL byte (nothing is sent then), or the stop was
  // made before the request or while it waited.
  // A body longer than kMaxAnswerBytes is not read further: the answer comes without a body.
  std::optional<HttpAnswer> send(const HttpRequest& request, std::chrono::milliseconds timeout);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::shared_ptr<const util::StopRequest> stop_;
};

}  // namespace station
