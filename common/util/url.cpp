/*
 * Turns text into a Url with a state machine that walks the bytes, and writes a Url back as text.
 * read_url first cleans the input through prepared, then fills scheme, userinfo, host, port, path,
 * query and fragment from left to right, because later parts depend on whether the scheme already
 * read is special. A host goes through parse_host, which picks the IPv6, opaque, domain or IPv4
 * form; other text goes through append_encoded with the encode set of its part. The parts are thus
 * stored already encoded, and href only joins them with their delimiters. A refusal at any step
 * gives up the whole URL, so no half-read Url is returned.
 */
#include "util/url.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "util/text.h"

namespace util {
namespace url_reading {  // named, not anonymous: the common layer may be built as one unit

// Bytes are widened through unsigned char to 0 to 255 before they are compared with this, so no
// byte, not even 0xFF, can be taken for the end.
constexpr int kEof = -1;

bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_hex(int c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character that passed is_ascii_hex. The 0x20 bit folds upper case into lower: "B" is
// 0x42, becomes 0x62, and gives 1 + 10 = 11.
int hex_value(int c) { return is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char ascii_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

// The percent-encode sets, from the smallest; each holds the one before it, and every set holds
// the C0 controls and every byte above "~" (so each byte of a non-ASCII code point is encoded).
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// The larger sets test their own additions and then ask the next smaller set, so a byte added to
// query also joins special_query, path and userinfo. "%" is in no set, which keeps escapes already
// present in the input from being encoded twice.
bool in_set(unsigned char b, EncodeSet set) {
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::query:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case EncodeSet::special_query:
      return b == '\'' || in_set(b, EncodeSet::query);
    case EncodeSet::path:
      return b == '?' || b == '^' || b == '`' || b == '{' || b == '}' || in_set(b, EncodeSet::query);
    case EncodeSet::userinfo:
      // The range from "[" to "^" also covers "\" and "]".
      return b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') || b == '|' ||
             in_set(b, EncodeSet::path);
  }
  return true;
}

// Appends one byte, as itself or as "%" and two upper-case digits: 0xC3 in any set becomes "%C3".
// Multi-byte characters need no special care, since each of their bytes is encoded separately.
void append_encoded(std::string& out, unsigned char b, EncodeSet set) {
  if (!in_set(b, set)) {
    out += static_cast<char>(b);
    return;
  }
  constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

std::string encoded(std::string_view text, EncodeSet set) {
  std::string out;
  for (const char c : text) append_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

// Makes a single pass: decoded bytes are not looked at again, so "%2541" gives "%41" and not "A".
// A "%" without two hexadecimal digits after it stays as it is.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) && is_ascii_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Returns at least one part, even for empty text, so callers may use back() unchecked. Empty parts
// are kept: "1.2." gives "1", "2" and "". The parts are views into `text` and must not outlive it.
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// --- Hosts ---------------------------------------------------------------------------------------

bool is_forbidden_host_code_point(unsigned char b) {
  switch (b) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// A "%" here is one that percent-decoding left behind or produced, since the domain has been
// decoded by the time this is asked.
bool is_forbidden_domain_code_point(unsigned char b) {
  return is_forbidden_host_code_point(b) || b < 0x20 || b == '%' || b == 0x7F;
}

// Any value from here on is too large for every IPv4 part; larger numbers are held at it.
constexpr std::uint64_t kIpv4Overflow = std::uint64_t{1} << 32;

// The IPv4 number parser: decimal, "0x"/"0X" hexadecimal, "0" octal; an empty text after the
// prefix is 0.
std::optional<std::uint64_t> ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // The size test leaves a lone "0" to the decimal branch, while "0x" loses its prefix and ends as
  // 0.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : input) {
    // A character that is no hexadecimal digit is given the radix itself, so the one test below
    // refuses both it and digits too large for the radix, such as the 8 in "08".
    const int digit = is_ascii_hex(c) ? hex_value(c) : radix;
    if (digit >= radix) return std::nullopt;
    // Holding the value at 2^32 keeps the next step, at most 2^32 * 16 + 15, far inside 64 bits.
    // The loop still runs to the end, so a bad digit after an overflow is noticed.
    value = std::min(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit), kIpv4Overflow);
  }
  return value;
}

// Decides whether a domain must be read as IPv4. Only the last part counts, and one trailing dot
// is ignored, so "a.b.7." ends in a number.
bool ends_in_a_number(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_ascii_digit(c); })) return true;
  return ipv4_number(last).has_value();
}

// All parts but the last are single bytes, and the last fills whatever bytes remain: "127.1" is
// 127 << 24 plus 1, which is 127.0.0.1.
std::optional<std::uint32_t> ipv4_address(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const auto part : parts) {
    auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // With n parts the last one has 5 - n bytes to fill. For "1.2.3" the limit is 2^16, so the last
  // part may be up to 65535; for a single part it is 2^32, which also refuses a number held at
  // kIpv4Overflow.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string ipv4_text(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

using Ipv6 = std::array<std::uint16_t, 8>;

// Reads the pieces from the left into `address` and notes where "::" stood; the pieces after it
// are moved to the right end once their number is known.
std::optional<Ipv6> ipv6_address(std::string_view input) {
  Ipv6 address{};
  int piece_index = 0;
  std::optional<int> compress;
  std::size_t pointer = 0;
  auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof; };
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    // "::" takes up one piece slot, which stays zero, so `compress` is the index of the first
    // piece after it.
    compress = ++piece_index;
  }
  while (at(pointer) != kEof) {
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      // A second "::" would leave the lengths of both gaps open.
      if (compress) return std::nullopt;
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex(at(pointer))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(at(pointer)));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // The last 32 bits written as an IPv4 address in four decimal parts.
      if (length == 0) return std::nullopt;
      // The digits were consumed as hexadecimal; going back lets the same characters be read again
      // as decimal.
      pointer -= length;
      // The IPv4 form fills two pieces, so it can start at piece 6 at the latest.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) ++pointer;
          else return std::nullopt;
        }
        if (!is_ascii_digit(at(pointer))) return std::nullopt;
        while (is_ascii_digit(at(pointer))) {
          const unsigned number = static_cast<unsigned>(at(pointer) - '0');
          if (!ipv4_piece) ipv4_piece = number;
          else if (*ipv4_piece == 0) return std::nullopt;
          else ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        // Two parts share one piece, high byte first: 192.168 gives 192 and then 192 * 256 + 168 =
        // 0xC0A8. The piece index therefore moves on after the second and fourth parts.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // Refuses text that ends in a single colon, such as "1:". In "1::" the second colon is still
      // ahead and is taken as the compression in the next round.
      if (at(pointer) == kEof) return std::nullopt;
    } else if (at(pointer) != kEof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first. For "1::2", `compress` is 2 and
    // piece_index 3, so one swap takes the 2 from index 2 to index 7 and leaves zeros between.
    int swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string ipv6_text(const Ipv6& address) {
  // The first longest run of zero pieces, when it is longer than one piece, is written "::".
  std::optional<int> compress;
  // Starting at 1 leaves a lone zero piece written as "0", and the strict comparison below keeps
  // the first of two equally long runs.
  int longest = 1;
  for (int i = 0; i < 8;) {
    int run = 0;
    while (i + run < 8 && address[i + run] == 0) ++run;
    if (run > longest) {
      longest = run;
      compress = i;
    }
    i += std::max(run, 1);
  }
  std::string out;
  constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // The piece before the run has already written its own ":", so one more completes the "::";
      // only a run at the very start has to write both.
      out += i == 0 ? "::" : ":";
      i += longest - 1;
      continue;
    }
    std::string piece;
    // Builds the digits from the lowest up, without leading zeros. The test for an empty piece
    // makes zero come out as "0".
    for (unsigned v = address[i]; piece.empty() || v != 0; v >>= 4) piece.insert(piece.begin(), kHex[v & 0xF]);
    out += piece;
    if (i != 7) out += ':';
  }
  return out;
}

std::optional<std::string> opaque_host(std::string_view input) {
  for (const char c : input)
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  return encoded(input, EncodeSet::c0_control);
}

// The host parser; the host as the URL writes it.
std::optional<std::string> parse_host(std::string_view input, bool opaque) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) return std::nullopt;
    auto address = ipv6_address(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return "[" + ipv6_text(*address) + "]";
  }
  if (opaque) return opaque_host(input);
  // UTF-8 decoding without failure: a byte sequence that is not UTF-8 becomes U+FFFD, which the
  // IDNA conversion refuses.
  auto ascii = url_domain_to_ascii(lossy_utf8(percent_decoded(input)));
  if (!ascii) return std::nullopt;
  for (const char c : *ascii)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    auto address = ipv4_address(*ascii);
    if (!address) return std::nullopt;
    return ipv4_text(*address);
  }
  return ascii;
}

// --- Paths ---------------------------------------------------------------------------------------

bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || segment == "%2e" || segment == "%2E";
}

// The path state leaves "%2e" as written, so the escaped spellings of a dot have to be recognised
// here, in either letter case.
bool is_double_dot(std::string_view segment) {
  if (segment == "..") return true;
  std::string lower(segment);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return ascii_lower(c); });
  return lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && url.path[0].size() == 2 && is_ascii_alpha(url.path[0][0]) &&
      url.path[0][1] == ':')
    return;
  if (!url.path.empty()) url.path.pop_back();
}

// Leading and trailing C0 controls and spaces stripped, every tab and newline removed.
std::string prepared(std::string_view raw) {
  std::string text = lossy_utf8(raw);
  const auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  const auto begin = std::find_if_not(text.begin(), text.end(), c0_or_space);
  // The backward search stops at `begin`, so text made only of blanks gives an empty range rather
  // than running past the start.
  const auto end = std::find_if_not(text.rbegin(), std::make_reverse_iterator(begin), c0_or_space).base();
  std::string out;
  for (auto it = begin; it < end; ++it)
    if (*it != '\t' && *it != '\n' && *it != '\r') out += *it;
  return out;
}

enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

}  // namespace url_reading

// "file" gives none although it is special, which is why special() tests for it separately.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const { return default_port(scheme) || scheme == "file"; }

std::string Url::host_port() const {
  if (!host) return "";
  return port ? *host + ":" + std::to_string(*port) : *host;
}

// Expects parts that are already encoded, as read_url leaves them; a Url filled by hand is written
// without further escaping.
std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    // The "@" appears only when there is a user name or password. A password alone is written as
    // ":pw@", and an empty password loses its colon.
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host_port();
  }
  if (opaque_path) {
    out += *opaque_path;
  } else {
    // Without a host, the path segments "" and "x" would be written as "//x" and read back with x
    // as the host. The "/." in front prevents this and disappears as a single-dot segment on
    // reading.
    if (!host && path.size() > 1 && path[0].empty()) out += "/.";
    for (const auto& segment : path) out += "/" + segment;
  }
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> read_url(std::string_view raw) {
  using namespace url_reading;
  const std::string input = prepared(raw);
  const auto size = static_cast<std::ptrdiff_t>(input.size());
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < size ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
  };
  Url url;
  State state = State::scheme_start;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  std::ptrdiff_t pointer = 0;
  const auto start_query = [&] {
    url.query = "";
    state = State::query;
  };
  const auto start_fragment = [&] {
    url.fragment = "";
    state = State::fragment;
  };
  // Each round handles one byte. A state that does not consume its byte steps the pointer back, so
  // that the increment hands the same byte to the next state. A round with kEof follows the last
  // byte, which lets the current state finish its part.
  for (;; ++pointer) {
    const int c = at(pointer);
    // Ends the authority (or the path segment) of a special URL: "\" is a slash there.
    const bool special_slash = url.special() && c == '\\';
    switch (state) {
      case State::scheme_start:
        // With no base URL, a text that does not start with a letter is no URL.
        if (!is_ascii_alpha(c)) return std::nullopt;
        buffer += ascii_lower(c);
        state = State::scheme;
        break;
      case State::scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(c);
        } else if (c == ':') {
          // Besides setting the scheme this empties the buffer, which the authority and path
          // states expect to find empty.
          url.scheme = std::exchange(buffer, {});
          if (url.scheme == "file") {
            state = State::file;
          } else if (url.special()) {
            state = State::special_authority_slashes;
          } else if (at(pointer + 1) == '/') {
            state = State::path_or_authority;
            ++pointer;
          } else {
            url.opaque_path = "";
            state = State::opaque_path;
          }
        } else {
          return std::nullopt;  // no scheme, and no base URL to read it against
        }
        break;
      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && at(pointer + 1) == '/') ++pointer;
        else --pointer;
        break;
      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --pointer;
        }
        break;
      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --pointer;
        }
        break;
      case State::authority:
        if (c == '@') {
          // The last "@" ends the userinfo, and an earlier one becomes part of it: "a@b@h" gives
          // the user name "a%40b" and the host h.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (const char b : buffer) {
            // Only the first colon separates user name and password; later ones are encoded into
            // the password as "%3A".
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(b),
                           EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || special_slash) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // The buffer holds the raw bytes since the last "@", which are really the host and port.
          // For "host/" the pointer goes back 4 + 1, and the loop's increment lands on the "h" to
          // read them again.
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::host:
        // Inside brackets a colon belongs to the IPv6 address and does not start the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto parsed = url_reading::parse_host(buffer, !url.special());
          if (!parsed) return std::nullopt;
          url.host = std::move(parsed);
          buffer.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || special_slash) {
          --pointer;
          if (url.special() && buffer.empty()) return std::nullopt;
          auto parsed = url_reading::parse_host(buffer, !url.special());
          if (!parsed) return std::nullopt;
          url.host = std::move(parsed);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;
      case State::port:
        if (is_ascii_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || special_slash) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (const char digit : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(digit - '0');
              // Testing after each digit keeps the sum from overflowing however many digits
              // follow. Leading zeros do no harm: "00443" is 443.
              if (port > 65535) return std::nullopt;
            }
            if (default_port(url.scheme) == port) url.port.reset();
            else url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::path_start;
          --pointer;
        } else {
          return std::nullopt;
        }
        break;
      case State::file:
      case State::file_slash:
        // "file:" and "file:/": one more slash or backslash leads on to the host; anything else is
        // the path.
        if (state == State::file) url.host = "";
        if (c == '/' || c == '\\') {
          // Only two slashes lead to file_host: "file:x" and "file:/x" both get an empty host and
          // the path "/x".
          state = state == State::file ? State::file_slash : State::file_host;
        } else {
          state = State::path;
          --pointer;
        }
        break;
      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            state = State::path;  // the buffer is read again as the path's first segment
          } else if (buffer.empty()) {
            url.host = "";
            state = State::path_start;
          } else {
            auto parsed = url_reading::parse_host(buffer, false);
            if (!parsed) return std::nullopt;
            if (*parsed == "localhost") parsed = "";
            url.host = std::move(parsed);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::path_start:
        if (url.special()) {
          state = State::path;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --pointer;
        }
        break;
      case State::path: {
        const bool slash = c == '/' || special_slash;
        if (c == kEof || slash || c == '?' || c == '#') {
          if (is_double_dot(buffer)) {
            shorten_path(url);
            // A dot segment at the end of the path leaves an empty segment behind, which keeps the
            // final slash: "/a/b/.." becomes "/a/".
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path.emplace_back();
          } else {
            // The "|" is still there to be found, because the path set does not encode it. Only
            // the first segment of a file path is a drive letter.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::path);
        }
        break;
      }
      case State::opaque_path:
        if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c == ' ') {
          // Only the space directly before "?" or "#" is encoded. Spaces at the very end of the
          // input cannot occur here, since prepared has stripped them.
          const int next = at(pointer + 1);
          *url.opaque_path += next == '?' || next == '#' ? "%20" : " ";
        } else if (c != kEof) {
          append_encoded(*url.opaque_path, static_cast<unsigned char>(c), EncodeSet::c0_control);
        }
        break;
      case State::query:
        // The query is collected raw and encoded once at its end, with "'" encoded only for
        // special schemes. A further "?" is ordinary query text.
        if (c == '#' || c == kEof) {
          *url.query += encoded(buffer, url.special() ? EncodeSet::special_query : EncodeSet::query);
          buffer.clear();
          if (c == '#') {
            start_fragment();
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::fragment:
        // Nothing ends a fragment but the end of the input, so a later "#" is kept as it is.
        if (c != kEof) append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
        break;
    }
    // Leaves the loop only if the state consumed the end marker. A state that stepped back is
    // below `size` again, so the state it chose gets its own round with kEof.
    if (pointer >= size) break;
  }
  return url;
}

}  // namespace util
