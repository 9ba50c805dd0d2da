/*
 * Picks the server address, shortens it to a host for messages and decides from scheme and host
 * whether a URL may carry the device token. The two token checks share the libcurl parsing and the
 * loopback test below, so they agree on every URL that parses; they differ on one that does not,
 * which may_carry_token rejects and check_secure lets through.
 */
#include "station/address.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "core/product_config.h"
#include "util/url.h"

namespace station {
namespace {

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::optional<Url> parse_url(std::string_view text, unsigned int flags = 0) {
  Url url(curl_url(), &curl_url_cleanup);
  const std::string owned(text);
  // curl_url_set reads a C string and would stop at an embedded NUL, so the checks would judge
  // only the front part of the text. Such a text counts as unparsable.
  if (!url || owned.find('\0') != std::string::npos ||
      curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), flags) != CURLUE_OK)
    return std::nullopt;
  return url;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  // Copied before the release, because libcurl allocated the buffer and it must go back through
  // curl_free.
  std::string text = value;
  curl_free(value);
  return text;
}

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 as curl normalises it: four decimal parts.
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

}  // namespace

std::string server_address(const core::StationConfig& settings) {
  return settings.server ? *settings.server : core::product_config().server.default_url;
}

std::string server_host(std::string_view address) {
  // An empty host (a file URL's) names nothing: the text stays, as for one that is no URL.
  auto url = util::read_url(address);
  if (!url || !url->host || url->host->empty()) return std::string(address);
  return url->host_port();
}

std::string unreachable_message(std::string_view address) {
  return "Couldn't connect to " + server_host(address) +
         ". If your Dravenley runs at a different address, click Change below and enter it.";
}

bool may_carry_token(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return false;
  const std::string scheme = ascii_lower(url_part(parsed->get(), CURLUPART_SCHEME).value_or(""));
  if (scheme == "https") return true;
  // A missing host becomes empty text, which is not loopback, so the answer is false.
  return scheme == "http" && is_loopback_host(ascii_lower(url_part(parsed->get(), CURLUPART_HOST).value_or("")));
}

util::Status check_secure(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return util::ok();
  const std::string scheme = ascii_lower(url_part(parsed->get(), CURLUPART_SCHEME).value_or(""));
  if (scheme != "http") return util::ok();
  if (is_loopback_host(ascii_lower(url_part(parsed->get(), CURLUPART_HOST).value_or("")))) return util::ok();
  return util::fail(std::string(kNeedsHttps));
}

}  // namespace station
