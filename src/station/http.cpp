#include "station/http.h"

#include <curl/curl.h>

#include <strings.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>

#include "station/address.h"

namespace station {
namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where an answer's body goes while it arrives: a body that would grow past the bound stops the
// transfer (curl ends it when fewer bytes are taken than it offered).
struct BodySink {
  std::string text;
  std::size_t limit = kMaxAnswerBytes;
  bool too_long = false;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto& sink = *static_cast<BodySink*>(target);
  const std::size_t bytes = size * count;
  if (bytes > sink.limit - sink.text.size()) {
    sink.too_long = true;
    return 0;
  }
  sink.text.append(data, bytes);
  return bytes;
}

// Called by curl about once a second while a request waits, and as bytes move: a non-zero answer
// abandons the request (CURLE_ABORTED_BY_CALLBACK).
int watch_stop(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const util::StopRequest*>(stop)->made() ? 1 : 0;
}

struct Mime {
  curl_mime* mime = nullptr;
  ~Mime() { curl_mime_free(mime); }
};

// The form as curl's multipart body on `curl`; false when a part could not be made.
bool build_form(CURL* curl, const std::vector<FormPart>& parts, Mime& form) {
  form.mime = curl_mime_init(curl);
  if (form.mime == nullptr) return false;
  for (const FormPart& part : parts) {
    curl_mimepart* added = curl_mime_addpart(form.mime);
    if (added == nullptr || curl_mime_name(added, part.name.c_str()) != CURLE_OK ||
        curl_mime_data(added, part.content.data(), part.content.size()) != CURLE_OK)
      return false;
    if (part.file_name && curl_mime_filename(added, part.file_name->c_str()) != CURLE_OK) return false;
    if (part.content_type && curl_mime_type(added, part.content_type->c_str()) != CURLE_OK) return false;
  }
  return true;
}

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// The URL as curl reads an absolute URL, without guessing a scheme for one that has none.
std::optional<Url> whole_url(const std::string& text) {
  Url url(curl_url(), &curl_url_cleanup);
  if (!url || text.find('\0') != std::string::npos || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  return url;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) return false;
    list = grown;
    return true;
  }
};

}  // namespace

struct HttpClient::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient(std::shared_ptr<const util::StopRequest> stop)
    : handle_(std::make_unique<Handle>()), stop_(std::move(stop)) {
  init_curl_once();
  handle_->curl = curl_easy_init();
}

HttpClient::~HttpClient() = default;

std::optional<HttpAnswer> HttpClient::send(const HttpRequest& request, std::chrono::milliseconds timeout) {
  CURL* curl = handle_->curl;
  if (curl == nullptr || (stop_ && stop_->made())) return std::nullopt;
  curl_easy_reset(curl);

  // curl would take "host:port/path" for http://host:port/path: only a URL written whole is sent.
  auto url = whole_url(request.url);
  if (!url) return std::nullopt;
  const bool carries_token = std::any_of(request.headers.begin(), request.headers.end(), [](const auto& header) {
    return strcasecmp(header.first.c_str(), "X-Device-Token") == 0;
  });
  if (carries_token && !may_carry_token(request.url)) return std::nullopt;

  HeaderList headers;
  for (const auto& [name, value] : request.headers) {
    // A line break in a header (an id or token sent by someone else) would add headers of its own:
    // such a request cannot be formed.
    if ((name + value).find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return std::nullopt;
    // "Name;" is curl's way of sending a header with an empty value.
    if (!headers.add(value.empty() ? name + ";" : name + ": " + value)) return std::nullopt;
  }
  // No "Expect: 100-continue" round trip before a body.
  if (!headers.add("Expect:")) return std::nullopt;
  // A POST without a content type of its own goes without one (curl would name a form).
  const bool typed = std::any_of(request.headers.begin(), request.headers.end(), [](const auto& header) {
    return strcasecmp(header.first.c_str(), "Content-Type") == 0;
  });
  if (!typed && !request.form && !headers.add("Content-Type:")) return std::nullopt;

  BodySink body;
  if (request.max_body) body.limit = std::min(body.limit, *request.max_body);
  // curl reads the body during perform, from the request itself (no copy).
  static const std::string kNoBody;
  const std::string& sent = request.body ? *request.body : kNoBody;
  curl_easy_setopt(curl, CURLOPT_CURLU, url->get());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  // A declared length past the bound ends the transfer before any of the body is read.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
  if (stop_) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watch_stop);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<util::StopRequest*>(stop_.get()));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  Mime form;
  if (request.form) {
    // A part's name or file name ends at a NUL byte in curl: such a form cannot be formed.
    for (const FormPart& part : *request.form) {
      if (part.name.find('\0') != std::string::npos ||
          (part.file_name && part.file_name->find('\0') != std::string::npos) ||
          (part.content_type && part.content_type->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos))
        return std::nullopt;
    }
    if (!build_form(curl, *request.form, form)) return std::nullopt;
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form.mime);
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, sent.data());
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode done = curl_easy_perform(curl);
  // Abandoned by the stop: whatever had come is no answer.
  if (done == CURLE_ABORTED_BY_CALLBACK) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The status line and headers came when curl knows a status; a failure after that is a body
  // that could not be read.
  if (status == 0) return std::nullopt;
  HttpAnswer answer{.status = status};
  if (done == CURLE_OK && !body.too_long) answer.body = std::move(body.text);
  return answer;
}

}  // namespace station
