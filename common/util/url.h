// URLs read by the WHATWG URL Standard's basic URL parser (an absolute URL: no base URL, no state
// override) and written back by its serializer.
//
// The reader strips leading and trailing C0 controls and spaces and removes every tab and newline;
// takes a backslash as a slash in the special schemes (http, https, ws, wss, ftp, file); reads the
// userinfo, the host and the port (a port equal to the scheme's default is dropped); parses a
// special scheme's host as a domain (percent-decoded, then "domain to ASCII", the IDNA conversion
// of util/text.h), refusing the forbidden domain code points, and as an IPv4 address when it ends
// in a number (decimal, 0x hexadecimal and 0 octal parts; 1 to 4 parts); parses "[...]" as an IPv6
// address (written back in the shortest form, "::" for the first longest run of zero pieces); and
// keeps another scheme's host opaque. Bytes that are not valid UTF-8 are read as U+FFFD.
//
// Thread safety: pure functions.
//
//   auto url = util::read_url(" https://Bücher.Example:8443/a\\b ");
//   url->host_port();   // "xn--bcher-kva.example:8443"
//   url->href();        // "https://xn--bcher-kva.example:8443/a/b"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace util {

struct Url {
  std::string scheme;  // lower case, without the ":"
  std::string username;
  std::string password;
  // The host as the URL writes it: a domain in its ASCII form, an IPv4 address in dotted decimal, an
  // IPv6 address in square brackets, an opaque host, or empty (a file URL without a host); none
  // when the URL has no authority.
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default port
  std::vector<std::string> path;      // the segments, percent-encoded
  std::optional<std::string> opaque_path;  // "mailto:x": a path that is no list of segments
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The scheme is one of the special schemes.
  bool special() const;
  // The host followed by ":" and the port when the URL carries one: "example.com:8443",
  // "[::1]". Empty when the URL has no host.
  std::string host_port() const;
  // The URL serialised.
  std::string href() const;
};

// The URL `input` denotes, or none when it is no absolute URL.
[[nodiscard]] std::optional<Url> read_url(std::string_view input);

// The default port of a special scheme (http 80, https 443, ws 80, wss 443, ftp 21); none for
// file and for every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace util
