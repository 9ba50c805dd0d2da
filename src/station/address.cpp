#include "station/address.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "core/product_config.h"
#include "util/text.h"

namespace station {
namespace {

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::optional<Url> parse_url(std::string_view text, unsigned int flags = 0) {
  Url url(curl_url(), &curl_url_cleanup);
  const std::string owned(text);
  if (!url || owned.find('\0') != std::string::npos ||
      curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), flags) != CURLUE_OK)
    return std::nullopt;
  return url;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string text = value;
  curl_free(value);
  return text;
}

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The URL Standard's special schemes with a host, and their default ports.
std::optional<std::string_view> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return std::nullopt;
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

// An IPv6 host in lower case; any other as curl gives it.
std::string named_host(const std::string& host) { return host.front() == '[' ? ascii_lower(host) : host; }

}  // namespace

std::string server_address(const core::StationConfig& settings) {
  return settings.server ? *settings.server : core::product_config().server.default_url;
}

std::string server_host(std::string_view address) {
  // Any scheme parses, as in the URL Standard; curl gives IPv4 and IPv6 hosts and the port in
  // their short forms already.
  auto url = parse_url(address, CURLU_NON_SUPPORT_SCHEME);
  if (!url) return std::string(address);
  auto host = url_part(url->get(), CURLUPART_HOST);
  if (!host || host->empty()) return std::string(address);
  const std::string scheme = ascii_lower(url_part(url->get(), CURLUPART_SCHEME).value_or(""));
  const auto default_for_scheme = default_port(scheme);
  std::string named = named_host(*host);
  // The host of a special scheme is a domain: its ASCII form, lower case; one that fails that
  // makes the address no URL. Another scheme's host is opaque and kept as written.
  if (default_for_scheme && named.front() != '[') {
    auto ascii = util::url_domain_to_ascii(named);
    if (!ascii) return std::string(address);
    named = *std::move(ascii);
  }
  if (auto port = url_part(url->get(), CURLUPART_PORT); port && port != default_for_scheme) named += ":" + *port;
  return named;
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
