// File: station/address.h
//
// The server's address as the console uses it: which address a request goes to, how the server is
// named in messages, and whether a URL may carry the console's secrets.
//
// The device token (and the auth code that becomes it) identifies the console to its server, so it
// travels only over https. The one exception is a server on this PC's loopback (the test server of
// the demo organization and of the tests): nothing leaves the machine there.
//
// Thread safety: pure functions (server_address reads the product configuration, fixed once).
//
//   const std::string base = station::server_address(settings);
//   if (auto refused = station::check_secure(base + path); !refused) ...  // the sentence
//   station::unreachable_message(base);   // "Couldn't connect to host:8443. ..."
#pragma once

#include <string>
#include <string_view>

#include "core/station_config.h"
#include "util/result.h"

namespace station {

// The station settings' `server`, else the product configuration's `server.default_url`.
std::string server_address(const core::StationConfig& settings);

// The text that names the server in messages: the host of `address` parsed as an absolute URL
// (lower case; an IPv6 address in brackets), followed by ":" and the port when the URL carries a
// port other than its scheme's default. An address that does not parse, or has no host, stays as
// it is. Never fails.
std::string server_host(std::string_view address);

// "Couldn't connect to {server_host}. If your Dravenley runs at a different address, click Change
// below and enter it."
std::string unreachable_message(std::string_view address);

// The sentence of a plain-http address that is not on this PC.
inline constexpr std::string_view kNeedsHttps =
    "The console sends its device token to Dravenley only over https. Change the server address so that it "
    "begins with https://.";

// Passes an https URL, and an http URL whose host is written as a loopback address ("localhost",
// 127.x.x.x, [::1]); refuses any other http URL with kNeedsHttps. Anything else (no scheme, a URL
// that does not parse) passes here: the HTTP client refuses to send it (station/http.h), so the
// request fails as unreachable and nothing leaves the PC.
[[nodiscard]] util::Status check_secure(std::string_view url);

// True only for an absolute https URL, or an http URL whose host is written as a loopback address.
// An address without a scheme, or one that does not parse, is false. The HTTP client sends the
// device token to nothing else.
bool may_carry_token(std::string_view url);

}  // namespace station
