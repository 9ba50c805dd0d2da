/*
 * Builds the exact bytes an audit entry is hashed over and turns bytes into a hex digest. A writer
 * appends the content member by member to a caller's string, with the names and punctuation held
 * as ready-made literals, so no JSON tree is built. JSON values arrive as text already in
 * canonical form, which canonical_stored_value supplies for stored columns. Hashing goes through a
 * reusable context, and sha256_hex wraps that for a single text.
 */
#include "audit/content.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "json/canonical_form.h"
#include "json/write.h"

namespace audit::internal {
namespace {

void append_member(std::string& out, std::string_view name_and_colon, std::string_view text) {
  out += name_and_colon;
  json::append_string(out, text);
}

void append_member(std::string& out, std::string_view name_and_colon, const std::optional<std::string_view>& text) {
  out += name_and_colon;
  if (text) {
    json::append_string(out, *text);
  } else {
    out += "null";
  }
}

// Writes the text as it stands, without quoting, so it must already be canonical JSON: {"a":1}
// becomes ,"new_value":{"a":1} and not a quoted string.
void append_value_member(std::string& out, std::string_view name_and_colon,
                         const std::optional<std::string_view>& json_text) {
  out += name_and_colon;
  out += json_text ? *json_text : std::string_view("null");
}

// SHA-256, fetched once: an implicit fetch on every digest costs a lock and a lookup.
const EVP_MD* sha256() {
  // The static is initialised once even when several threads arrive together, and the digest is
  // kept until the process ends.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

}  // namespace

// The first literal opens the object and the later ones bring their own comma. Order, spacing and
// punctuation are all hashed, so altering any of them would make existing entries fail their
// check.
void append_canonical_content(std::string& out, const ContentParts& parts) {
  // The member names in byte order.
  append_member(out, "{\"action\":", parts.action);
  append_member(out, ",\"actor_id\":", parts.actor_id);
  append_member(out, ",\"actor_role\":", parts.actor_role);
  append_member(out, ",\"app_version\":", parts.app_version);
  append_member(out, ",\"approver_id\":", parts.approver_id);
  append_member(out, ",\"at\":", parts.at);
  append_member(out, ",\"id\":", parts.id);
  append_value_member(out, ",\"new_value\":", parts.new_value_json);
  append_value_member(out, ",\"old_value\":", parts.old_value_json);
  append_member(out, ",\"reason\":", parts.reason);
  append_member(out, ",\"target\":", parts.target);
  out += '}';
}

// Both texts must outlive the answer, and scratch must not be changed while the answer is in use.
std::string_view canonical_stored_value(std::string_view stored, std::string& scratch) {
  if (json::is_canonical_text(stored)) return stored;
  const nlohmann::json value = nlohmann::json::parse(stored.begin(), stored.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return "null";
  scratch = json::canonical(value);
  return scratch;
}

bool sha256_hex(std::string_view bytes, std::array<char, 64>& hex) {
  Sha256 hasher;
  return hasher.hex(bytes, hex);
}

struct Sha256::Context {
  // May be null when allocation fails; hex tests for it, so the constructor reports nothing.
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
};

Sha256::Sha256() : context_(new Context) {}

Sha256::~Sha256() {
  EVP_MD_CTX_free(context_->digest);
  delete context_;
}

bool Sha256::hex(std::string_view bytes, std::array<char, 64>& hex) {
  static constexpr char kDigits[] = "0123456789abcdef";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const EVP_MD* md = sha256();
  EVP_MD_CTX* ctx = context_->digest;
  // The init call restarts the context, which lets one object hash text after text. On failure the
  // function returns before hex is written.
  if (md == nullptr || ctx == nullptr || EVP_DigestInit_ex2(ctx, md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) != 1 || EVP_DigestFinal_ex(ctx, digest, &size) != 1 ||
      size != 32)
    return false;
  for (unsigned int k = 0; k < 32; ++k) {
    // High half first: the byte 0xAF at k = 1 puts 'a' in hex[2] and 'f' in hex[3].
    hex[2 * k] = kDigits[digest[k] >> 4];
    hex[2 * k + 1] = kDigits[digest[k] & 0xF];
  }
  return true;
}

}  // namespace audit::internal
