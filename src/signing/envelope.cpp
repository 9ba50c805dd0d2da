/*
 * Turns console content into a signed JSON export and reads such a file back. Sealing searches the
 * payload for secret keys, builds one canonical message and signs it. Opening parses the file,
 * checks its shape and kind, rebuilds that message from the parsed values and verifies the
 * signature before it hands anything out. Both directions take the message from the same function,
 * so changing its text makes existing exports fail to verify. The member order of the written file
 * is separate from the signed order.
 */
#include "signing/envelope.h"

#include <sodium.h>

#include <array>
#include <utility>
#include <vector>

#include "json/bounded.h"
#include "json/read.h"
#include "json/write.h"
#include "util/hex.h"
#include "util/time_text.h"

namespace signing {
namespace {

constexpr std::string_view kNotAnExport = "This is not a Dravenley console export file.";
constexpr std::string_view kChanged = "This file was changed after it was exported, so it can't be imported.";
constexpr std::string_view kTooManyValues = "This file holds more values than its size allows, so it can't be imported.";

// Entries must be lower-case, because is_forbidden lower-cases the key under test and not the
// entry. Whole keys are compared: "PIN" matches "pin", "pinned" does not.
constexpr std::array<std::string_view, 8> kForbiddenKeys = {
    "pin", "token", "secret", "auth_code", "pin_sealed", "private_key", "device_token", "setup_sealed",
};

bool is_forbidden(std::string_view key) {
  for (std::string_view forbidden : kForbiddenKeys) {
    if (forbidden.size() != key.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i) {
      char c = key[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == forbidden[i];
    }
    if (same) return true;
  }
  return false;
}

// Built as ordered_json because a plain nlohmann::json object would sort the members by key and
// lose the field order. Source and payload are copied, so the envelope itself stays as it was.
nlohmann::ordered_json ordered(const Envelope& envelope) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["format"] = envelope.format;
  out["kind"] = envelope.kind;
  out["exported_at"] = envelope.exported_at;
  out["source"] = nlohmann::ordered_json(envelope.source);
  out["public_key"] = envelope.public_key;
  out["payload"] = nlohmann::ordered_json(envelope.payload);
  out["signature"] = envelope.signature;
  return out;
}

// The text member `name` of `file`, or none when it is missing or not text.
const std::string* text_member(const nlohmann::json& file, const char* name) {
  auto found = file.find(name);
  if (found == file.end() || !found->is_string()) return nullptr;
  // Points into `file`, so the result holds only while that member is neither changed nor removed.
  return found->get_ptr<const std::string*>();
}

std::string shown_kind(std::string kind) {
  for (char& c : kind) {
    if (c == '_') c = ' ';
  }
  return kind;
}

// Both texts are decoded and their lengths checked first, since libsodium takes the key and
// signature as bare pointers and reads a fixed 32 and 64 bytes from them.
bool verifies(std::string_view public_key, std::string_view signature, std::string_view message) {
  std::optional<std::vector<std::uint8_t>> key = util::parse_hex(public_key);
  std::optional<std::vector<std::uint8_t>> sig = util::parse_hex(signature);
  if (!key || key->size() != crypto_sign_PUBLICKEYBYTES) return false;
  if (!sig || sig->size() != crypto_sign_BYTES) return false;
  // Runs once, at the first verification that gets this far; initialisation of a local static is
  // thread-safe. sodium_init gives 0 on success, 1 when the library was already set up and -1 on
  // failure, hence the >= 0.
  static const bool ready = sodium_init() >= 0;
  if (!ready) return false;
  // Refuses keys that are not canonical points or have small order, and non-canonical signatures.
  return crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key->data()) == 0;
}

}  // namespace

std::string Envelope::serialize() const { return json::compact(ordered(*this)); }

std::string Envelope::serialize_pretty() const { return json::pretty(ordered(*this), 2); }

std::string to_hex(std::span<const std::uint8_t> bytes) { return util::hex_lower(bytes.data(), bytes.size()); }

std::optional<std::string> check_no_secrets(const nlohmann::json& value) {
  if (value.is_array()) {
    for (const nlohmann::json& element : value) {
      if (auto hit = check_no_secrets(element)) return hit;
    }
  } else if (value.is_object()) {
    // nlohmann::json keeps its members sorted by key bytes.
    for (const auto& [key, member] : value.items()) {
      if (is_forbidden(key)) return key;
      if (auto hit = check_no_secrets(member)) return hit;
    }
  }
  return std::nullopt;
}

// "payload" comes before "public_key" because 'a' sorts before 'u'. A new member has to be
// inserted at its sorted place, or the text is no longer canonical. The signature is left out, as
// it cannot cover itself.
std::string signed_bytes(std::string_view kind, std::string_view exported_at, const nlohmann::json& source,
                         std::string_view public_key, const nlohmann::json& payload) {
  // Written member by member, keys in byte order, so the payload is not copied into a second tree.
  std::string out = "{\"exported_at\":";
  json::append_string(out, exported_at);
  out += ",\"format\":";
  json::append_string(out, kFormat);
  out += ",\"kind\":";
  json::append_string(out, kind);
  out += ",\"payload\":";
  out += json::canonical(payload);
  out += ",\"public_key\":";
  json::append_string(out, public_key);
  out += ",\"source\":";
  out += json::canonical(source);
  out += '}';
  return out;
}

util::Result<Envelope> seal(const core::ConsoleSigningKey& key, std::string_view kind, nlohmann::json source,
                            nlohmann::json payload, const util::Clock& clock) {
  if (auto hit = check_no_secrets(payload)) {
    return util::fail("The export would contain \"" + *hit + "\", which must never leave the console.");
  }
  Envelope envelope;
  envelope.format = std::string(kFormat);
  envelope.kind = std::string(kind);
  envelope.exported_at = util::rfc3339_seconds(clock.now());
  envelope.public_key = to_hex(key.public_key());
  // Has to come before the moves below: it reads source and payload, which no longer hold their
  // content afterwards.
  const std::string message = signed_bytes(kind, envelope.exported_at, source, envelope.public_key, payload);
  const std::array<std::uint8_t, 64> signature =
      key.sign(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
  envelope.signature = to_hex(signature);
  envelope.source = std::move(source);
  envelope.payload = std::move(payload);
  return envelope;
}

util::Result<Opened> open(std::string_view data, std::string_view expected_kind, std::string_view own_key) {
  // A member named twice is refused here: otherwise one reader could verify one copy and use another.
  // The file is read in one pass, its values bounded by its size: room for an export listing as
  // many files as an import takes, each named by a short path, which holds about 10 bytes of values
  // for each byte of its text.
  util::Result<nlohmann::json> parsed = json::read_bounded(data, json::ValueBudget{.factor = 12});
  if (!parsed && parsed.error() == json::kTooManyValues) return util::fail(std::string(kTooManyValues));
  if (!parsed || !parsed->is_object()) return util::fail(std::string(kNotAnExport));
  nlohmann::json& file = *parsed;
  const std::string* format = text_member(file, "format");
  const std::string* kind = text_member(file, "kind");
  const std::string* exported_at = text_member(file, "exported_at");
  const std::string* public_key = text_member(file, "public_key");
  const std::string* signature = text_member(file, "signature");
  auto source = file.find("source");
  auto payload = file.find("payload");
  // text_member gives null both for a missing member and for one that is not text. Source and
  // payload may be any JSON value, so only their presence is tested. The null tests come before
  // *format is read.
  if (!format || !kind || !exported_at || !public_key || !signature || source == file.end() ||
      payload == file.end() || *format != kFormat) {
    return util::fail(std::string(kNotAnExport));
  }
  if (*kind != expected_kind) {
    return util::fail("This file holds " + shown_kind(*kind) + ", not " + std::string(expected_kind) + ".");
  }
  const std::string message = signed_bytes(*kind, *exported_at, *source, *public_key, *payload);
  if (!verifies(*public_key, *signature, message)) return util::fail(std::string(kChanged));
  // Searched again although seal does the same: a valid signature shows that the holder of some
  // key signed this content, not that seal produced it.
  if (auto hit = check_no_secrets(*payload)) {
    return util::fail("This file contains \"" + *hit + "\" and can't be imported.");
  }
  Opened opened;
  opened.signer = *public_key;
  opened.from_this_console = *public_key == own_key;
  // Moved to spare a copy of the tree. The message and the secret search, which read both values,
  // are done by now.
  opened.payload = std::move(*payload);
  opened.source = std::move(*source);
  return opened;
}

}  // namespace signing
