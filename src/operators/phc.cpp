/*
 * Turns a PHC string into a PhcHash and checks a PIN against one. parse_phc cuts the text at '$',
 * hands the fields from left to right to the small readers, and returns a value only after
 * check_caps has accepted its cost. pin_matches repeats the computation through libargon2 and
 * compares the results. It does not look at the caps itself, so a PhcHash given to it should come
 * from parse_phc.
 */
#include "operators/phc.h"

#include <argon2.h>
#include <fmt/format.h>
#include <sodium.h>

#include <limits>
#include <optional>

#include "util/base64.h"

namespace operators {
namespace {

constexpr const char* kNotPhc = "The PIN hash is not a PHC string.";

// Keeps empty parts and returns at least one part even for empty text: "a,,b" gives three, ""
// gives one. parse_phc relies on that when it reads parts[0].
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Decimal digits without sign or leading zero, within 32 bits.
std::optional<std::uint32_t> read_decimal(std::string_view text) {
  // The largest 32-bit value, 4294967295, has ten digits. Stopping there keeps the 64-bit sum from
  // overflowing; 4294967296 passes this line and fails the range check after the loop.
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Standard Base64 without padding.
std::optional<std::vector<std::uint8_t>> read_b64(std::string_view text) {
  // Base64 never leaves a single character over after groups of four, so such a length is refused
  // before padding is added.
  if (text.empty() || text.size() % 4 == 1 || text.find('=') != std::string_view::npos) return std::nullopt;
  std::string padded(text);
  // Restores the padding for the decoder: 22 characters get two '=' and decode to 16 bytes, 43 get
  // one and decode to 32. The outer remainder makes it zero for a length that already divides by
  // four.
  padded.append((4 - padded.size() % 4) % 4, '=');
  auto bytes = util::base64_decode(padded);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::optional<Argon2Type> read_type(std::string_view name) {
  if (name == "argon2id") return Argon2Type::argon2id;
  if (name == "argon2i") return Argon2Type::argon2i;
  if (name == "argon2d") return Argon2Type::argon2d;
  return std::nullopt;
}

// "m=..,t=..,p=..": each once, in any order, nothing else.
util::Status read_parameters(std::string_view text, PhcHash& out) {
  std::optional<std::uint32_t> m, t, p;
  for (std::string_view pair : split(text, ',')) {
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) return util::fail(kNotPhc);
    const std::string_view name = pair.substr(0, eq);
    auto value = read_decimal(pair.substr(eq + 1));
    // A null slot means an unknown name and a filled one a repeat, so "m=1,m=2" fails at its
    // second pair. Together with the check after the loop, this leaves exactly one each of m, t
    // and p.
    std::optional<std::uint32_t>* slot = name == "m" ? &m : name == "t" ? &t : name == "p" ? &p : nullptr;
    if (!slot || *slot || !value) return util::fail(kNotPhc);
    *slot = value;
  }
  if (!m || !t || !p) return util::fail(kNotPhc);
  out.memory_kib = *m;
  out.passes = *t;
  out.lanes = *p;
  return {};
}

// A value equal to its cap passes. When several are too high, the sentence names the first in the
// order memory, passes, lanes.
util::Status check_caps(const PhcHash& hash, const Argon2Caps& caps) {
  if (hash.memory_kib > caps.max_memory_kib)
    return util::fail(fmt::format("The PIN hash asks for {} KiB of Argon2 memory; at most {} KiB are allowed.",
                                  hash.memory_kib, caps.max_memory_kib));
  if (hash.passes > caps.max_passes)
    return util::fail(fmt::format("The PIN hash asks for {} Argon2 passes; at most {} are allowed.", hash.passes,
                                  caps.max_passes));
  if (hash.lanes > caps.max_lanes)
    return util::fail(fmt::format("The PIN hash asks for {} Argon2 lanes; at most {} are allowed.", hash.lanes,
                                  caps.max_lanes));
  return {};
}

argon2_type library_type(Argon2Type type) {
  switch (type) {
    case Argon2Type::argon2d: return Argon2_d;
    case Argon2Type::argon2i: return Argon2_i;
    case Argon2Type::argon2id: break;
  }
  return Argon2_id;
}

}  // namespace

util::Result<PhcHash> parse_phc(std::string_view text, const Argon2Caps& caps) {
  if (!text.starts_with('$')) return util::fail(kNotPhc);
  const auto parts = split(text.substr(1), '$');
  PhcHash out;
  auto type = read_type(parts[0]);
  if (!type) return util::fail("The PIN hash does not name an Argon2 algorithm.");
  out.type = *type;

  // Index of the parameter field: it becomes 2 when a version field is present and stays 1
  // otherwise, in which case out.version keeps its default.
  std::size_t next = 1;
  if (next < parts.size() && parts[next].starts_with("v=")) {
    auto version = read_decimal(parts[next].substr(2));
    if (!version) return util::fail(kNotPhc);
    if (*version != ARGON2_VERSION_13 && *version != ARGON2_VERSION_10)
      return util::fail("The PIN hash names an Argon2 version other than 16 or 19.");
    out.version = *version;
    ++next;
  }
  // Parameters, salt and hash must be the last three fields, so there are five parts with a
  // version and four without. The indexes below depend on this check.
  if (parts.size() != next + 3) return util::fail(kNotPhc);
  UTIL_RETURN_IF_ERROR(read_parameters(parts[next], out));
  auto salt = read_b64(parts[next + 1]);
  auto hash = read_b64(parts[next + 2]);
  if (!salt || !hash) return util::fail(kNotPhc);
  if (hash->size() < 10 || hash->size() > 64) return util::fail("The PIN hash must be 10 to 64 bytes long.");
  out.salt = *std::move(salt);
  out.hash = *std::move(hash);
  UTIL_RETURN_IF_ERROR(check_caps(out, caps));
  return out;
}

bool pin_matches(const PhcHash& hash, std::string_view pin) {
  // Argon2 mixes the output length into its computation, so the output must be as long as the
  // stored hash for the two to match.
  std::vector<std::uint8_t> computed(hash.hash.size());
  // The context takes pointers to non-const bytes, hence the copies of PIN and salt.
  std::vector<std::uint8_t> password(pin.begin(), pin.end());
  std::vector<std::uint8_t> salt = hash.salt;
  argon2_context context{};
  context.out = computed.data();
  context.outlen = static_cast<std::uint32_t>(computed.size());
  context.pwd = password.data();
  context.pwdlen = static_cast<std::uint32_t>(password.size());
  context.salt = salt.data();
  context.saltlen = static_cast<std::uint32_t>(salt.size());
  context.t_cost = hash.passes;
  context.m_cost = hash.memory_kib;
  context.lanes = hash.lanes;
  // The lane count changes the result; the thread count only affects how the work is spread.
  context.threads = hash.lanes;
  context.version = hash.version;
  context.flags = ARGON2_DEFAULT_FLAGS;
  const int done = argon2_ctx(&context, library_type(hash.type));
  // When Argon2 reports an error, the comparison is skipped and the answer is false. The result is
  // taken before the buffers are wiped, and the wiping happens on both outcomes.
  const bool equal = done == ARGON2_OK && sodium_memcmp(computed.data(), hash.hash.data(), computed.size()) == 0;
  sodium_memzero(computed.data(), computed.size());
  sodium_memzero(password.data(), password.size());
  return equal;
}

}  // namespace operators

