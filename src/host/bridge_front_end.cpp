/*
 * Serves the compiled-in pages over HTTP and puts the shim's script tag into the index page on its
 * way out. The reveal route asks authorised before it parses anything; the two GET routes ask for
 * no token. A page request goes from its raw target through assets::serve and, for the index page,
 * with_bridge_shim, then leaves through send.
 */
#include "host/bridge_front_end.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

#include "host/asset_table.h"
#include "host/reveal.h"
#include "json/read.h"
#include "json/write.h"

namespace host {
namespace {

// Answers with `body` at a fixed length: the server does not compress it on the fly.
void send(httplib::Response& res, std::string media_type, std::string body) {
  // The provider runs after the handler has returned, so the lambda shares ownership of the text
  // to keep it alive until then.
  auto shared = std::make_shared<std::string>(std::move(body));
  res.set_content_provider(shared->size(), media_type,
                           [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(shared->data() + offset, std::min(length, shared->size() - offset));
                           });
}

void answer_json(httplib::Response& res, int status, const nlohmann::json& value) {
  res.status = status;
  res.set_content(json::canonical(value), "application/json");
}

}  // namespace

std::string with_bridge_shim(std::string_view html) {
  const std::string tag = "<script src=\"" + std::string(kBridgeShimPath) + "\"></script>";
  // The search runs on a lower-cased copy of the same length, so an offset found in it is valid in
  // html too.
  std::string lower(html);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Stays 0 when no complete head tag is found, which puts the script before the whole page. For
  // "<head><title>" it becomes 6, ahead of anything the page's own head loads.
  std::size_t at = 0;
  for (std::size_t head = lower.find("<head"); head != std::string::npos; head = lower.find("<head", head + 1)) {
    const char after = head + 5 < lower.size() ? lower[head + 5] : '\0';
    if (after != '>' && !std::isspace(static_cast<unsigned char>(after))) continue;  // <header> is not <head>
    const std::size_t close = lower.find('>', head);
    if (close != std::string::npos) at = close + 1;
    break;
  }
  std::string out(html);
  out.insert(at, tag);
  return out;
}

void mount_front_end(httplib::Server& http, std::function<bool(const httplib::Request&)> authorised,
                     std::function<void(httplib::Response&)> refuse) {
  http.Post("/reveal", [authorised, refuse](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req)) return refuse(res);
    auto body = json::parse_value(req.body);
    // The order matters: the key is looked up only in an object, and read as a string only once it
    // is known to be one.
    if (!body || !body->is_object() || !body->contains("path") || !(*body)["path"].is_string())
      return answer_json(res, 400, "The file to show was not named.");
    auto shown = reveal_item_in_dir((*body)["path"].get<std::string>());
    if (!shown) return answer_json(res, 400, shown.error());
    answer_json(res, 200, nullptr);
  });

  http.Get(std::string(kBridgeShimPath), [](const httplib::Request&, httplib::Response& res) {
    send(res, "text/javascript", std::string(assets::bridge_shim_js()));
  });

  // Everything else is the page's: /events stays the bridge's even if registered later.
  http.Get(R"(/(?!events$).*)", [](const httplib::Request& req, httplib::Response& res) {
    // The path as sent: the table's rules decode it once.
    std::string raw = req.target.empty() ? req.path : req.target;
    // The query is no part of the table's key: "/a.js?v=2" is looked up as "/a.js".
    if (const auto query = raw.find('?'); query != std::string::npos) raw.erase(query);
    auto served = assets::serve(raw);
    if (!served) {
      res.status = 404;
      return;
    }
    if (served->key == "/index.html") served->body = with_bridge_shim(served->body);
    send(res, std::move(served->media_type), std::move(served->body));
  });
}

}  // namespace host
